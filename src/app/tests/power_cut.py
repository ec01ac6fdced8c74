#!/usr/bin/python3
"""Replays a recording disk's log (recording_disk.c) into the disks that a power cut may
leave, recovers each as the next boot would, and checks what its folder holds.

A cut leaves every write that a flush (or its own FUA) made durable, and any subset of the
writes since the last flush, one of them maybe torn at 512-byte sectors, as fstests'
dm-log-writes and CrashMonkey model it. Images are made at every flush point from START on,
and at SEEDED random subsets between two flushes: COUNT in all, half of them at most at
flushes (a seeded choice where there are more), half of the rest before one of the run's last
flushes, where the old file goes to the trash and the new one takes the name, and one more at
the end of the log. A
file system that sends the disk no flush (FAT32 through fusefat) gets cuts in the order the
disk took its writes instead: every write before the cut, none after, at COUNT seeded points
from START on, and at the end.

Usage: power_cut.py LOG SIZE START COMPLETED LEAST FS FOLDER SOURCE OLD REFERENCE COUNT SEED WORK

  START      the log's length when the run began: cuts are made from there on
  COMPLETED  the log's length when the completion box showed (-1: it never did)
  LEAST      the records a new pellamor.ntr holds at least: all of them for a run that
             completed, those written before Cancel for one that Cancel ended
  FS         ext4, xfs, btrfs, exfat or fat32
  FOLDER     the run's folder, relative to the file system's top ("." for the top)
  SOURCE     the source's bytes; OLD the old pellamor.ntr's bytes
  REFERENCE  the reference tool, which checks a target against its source

Prints a line per kind of outcome with its count, and one per image that breaks a promise;
exits with 1 when any does.
"""
import collections
import os
import random
import subprocess
import sys
import tempfile

SECTOR = 512
ENDING_FLUSHES = 8
TWO_STEP_RENAMES = ("exfat", "fat32")


def read_log(path):
    entries = []
    with open(path, "rb") as log:
        data = log.read()
    at = 0
    while at + 13 <= len(data):
        kind = chr(data[at])
        offset = int.from_bytes(data[at + 1 : at + 9], "little")
        count = int.from_bytes(data[at + 9 : at + 13], "little")
        start = at
        at += 13
        payload = None
        if kind in "WU":
            if at + count > len(data):
                break
            payload = data[at : at + count]
            at += count
        entries.append((start, kind, offset, count, payload))
    return entries


def apply(image, entry, torn_sectors=None):
    _, kind, offset, count, payload = entry
    if kind in "WU":
        if torn_sectors is None:
            image[offset : offset + count] = payload
        else:
            for s in torn_sectors:
                image[offset + s * SECTOR : offset + (s + 1) * SECTOR] = payload[
                    s * SECTOR : (s + 1) * SECTOR
                ]
    elif kind in "ZV":
        image[offset : offset + count] = bytes(count)


def in_order_images(entries, size, start, count, seed):
    """Yields (label, log position, image) for cuts after a seeded choice of writes."""
    rng = random.Random(seed)
    writes = [i for i, e in enumerate(entries) if e[0] >= start and e[1] != "F"]
    chosen = set(rng.sample(writes, min(count, len(writes))))
    image = bytearray(size)
    for i, entry in enumerate(entries):
        apply(image, entry)
        if i in chosen:
            yield ("in order", entry[0], bytearray(image))
    yield ("at the end", entries[-1][0] if entries else 0, image)


def cut_images(entries, size, start, count, seed):
    """Yields (label, log position, image) for each cut."""
    rng = random.Random(seed)
    flush_points = []
    intervals = []  # the flushes from START on with writes pending before them
    pending = 0
    for position, kind, *_ in entries:
        if kind == "F":
            if position >= start:
                flush_points.append(position)
                if pending:
                    intervals.append(position)
            pending = 0
        else:
            pending += 1
    print(f"{len(flush_points)} flushes from the run's start on")
    chosen_flushes = set(flush_points)
    if len(chosen_flushes) > count // 2:
        chosen_flushes = set(rng.sample(flush_points, count // 2))
    random_cuts = count - len(chosen_flushes)
    # Half of them where the run ends: the last few flushes close the new file's sync, the
    # trash's info file, copy and folders and the rename, each a step of its own.
    ending = intervals[-ENDING_FLUSHES:]
    chosen_intervals = collections.Counter(
        rng.choice(ending if i % 2 else intervals) for i in range(random_cuts)
    ) if intervals else {}

    durable = bytearray(size)
    pending = []
    last_position = 0
    for entry in entries:
        position, kind = entry[0], entry[1]
        if kind == "F":
            for _ in range(chosen_intervals.get(position, 0)):
                # A write with FUA is durable once done, so it stays with all before it
                # that the subset keeps; every other write is kept or lost at random.
                image = bytearray(durable)
                optional = [i for i, e in enumerate(pending) if e[1] in "WZ"]
                keep = {i for i in optional if rng.random() < 0.5}
                torn = rng.choice(optional) if optional and rng.random() < 0.5 else None
                for i, e in enumerate(pending):
                    if e[1] in "UV" or i in keep:
                        apply(image, e)
                    elif i == torn and e[1] == "W" and e[3] > SECTOR:
                        sectors = range(e[3] // SECTOR)
                        apply(image, e, rng.sample(sectors, rng.randrange(1, len(sectors))))
                yield ("between flushes", last_position, image)
            for e in pending:
                apply(durable, e)
            pending = []
            if position in chosen_flushes:
                yield ("at a flush", position, bytearray(durable))
            last_position = position
        else:
            pending.append(entry)
    # The end of the log: everything the disk took, as if the power went after it all.
    for e in pending:
        apply(durable, e)
    yield ("at the end", entries[-1][0] if entries else 0, durable)


def recover(fs, image_path, mountpoint):
    if fs in ("xfs", "btrfs"):
        # Their logs are replayed when they are mounted to be written, as at a boot.
        loop = subprocess.run(
            ["losetup", "--find", "--show", image_path], capture_output=True, text=True
        )
        if loop.returncode != 0:
            return False
        device = loop.stdout.strip()
        mounted = subprocess.run(["mount", "-t", fs, device, mountpoint], capture_output=True)
        if mounted.returncode == 0:
            subprocess.run(["umount", mountpoint], capture_output=True)
        subprocess.run(["losetup", "-d", device], capture_output=True)
        return mounted.returncode == 0
    command = {
        "ext4": ["e2fsck", "-fy"],
        "exfat": ["fsck.exfat", "-y"],
        "fat32": ["fsck.vfat", "-a", "-w"],
    }[fs]
    result = subprocess.run(command + [image_path], capture_output=True)
    return result.returncode < (2 if fs == "fat32" else 4)


def mount(fs, image_path, mountpoint):
    """Mounts the image read-only; returns its loop device, or None."""
    loop = subprocess.run(
        ["losetup", "--read-only", "--find", "--show", image_path], capture_output=True, text=True
    )
    if loop.returncode != 0:
        return None
    device = loop.stdout.strip()
    if fs == "exfat":
        command = ["mount.exfat-fuse", "-o", "ro", device, mountpoint]
    elif fs == "fat32":
        command = ["fusefat", "-o", "ro", device, mountpoint]
    else:
        command = ["mount", "-t", fs, "-o", "ro", device, mountpoint]
    if subprocess.run(command, capture_output=True).returncode != 0:
        subprocess.run(["losetup", "-d", device], capture_output=True)
        return None
    return device


def unmount(mountpoint, device):
    subprocess.run(["umount", mountpoint], capture_output=True)
    subprocess.run(["losetup", "-d", device], capture_output=True)


def check_target(reference, source_path, target_path, mode):
    result = subprocess.run(
        [reference, "check", source_path, target_path, mode], capture_output=True, text=True
    )
    return result.returncode == 0, result.stdout.strip()


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def trashed_copies(top):
    found = []
    for name in os.listdir(top):
        if name == ".Trash" or name.startswith(".Trash-"):
            for folder, _, files in os.walk(os.path.join(top, name)):
                if os.path.basename(folder) == "files":
                    found += [os.path.join(folder, f) for f in files]
    return found


def main():
    (log, size, start, completed, least, fs, folder, source, old, reference, count, seed, work) = sys.argv[1:]
    size, start, completed, least = int(size), int(start), int(completed), int(least)
    count, seed = int(count), int(seed)
    source_bytes = open(source, "rb").read()
    old_bytes = open(old, "rb").read()
    entries = read_log(log)
    outcomes = collections.Counter()
    broken = []
    image_path = os.path.join(work, "image")
    mountpoint = os.path.join(work, "mnt")
    os.makedirs(mountpoint, exist_ok=True)
    images = 0
    cuts = in_order_images if fs == "fat32" else cut_images
    for label, position, image in cuts(entries, size, start, count, seed):
        images += 1
        with open(image_path, "wb") as f:
            f.write(image)
        where = f"{label} at log byte {position}"
        # A file system that its own check cannot mend is the file system's fault, not the
        # program's: it is counted apart, and its files are still checked where it mounts.
        if not recover(fs, image_path, mountpoint):
            outcomes["the file system's own check failed"] += 1
        device = mount(fs, image_path, mountpoint)
        if not device:
            outcomes["the file system does not mount"] += 1
            continue
        try:
            here = os.path.join(mountpoint, folder)
            problems = []
            if read_or_none(os.path.join(here, "pellamor.gvl")) != source_bytes:
                problems.append("pellamor.gvl changed")
            # The name in any case, as a file system that ignores case finds it.
            names = [n for n in os.listdir(here) if n.lower() == "pellamor.ntr"]
            if len(names) > 1:
                problems.append(f"more than one pellamor.ntr: {names}")
            target = os.path.join(here, names[0] if names else "pellamor.ntr")
            target_bytes = read_or_none(target)
            old_kept = target_bytes == old_bytes or any(
                read_or_none(p) == old_bytes for p in trashed_copies(mountpoint)
            )
            if target_bytes is None and fs in TWO_STEP_RENAMES and label != "at a flush" and old_kept:
                # The README says it: FAT and exFAT write the new file's rename over the old
                # one as two entries with no flush between, the old file already in the trash.
                kind = "no pellamor.ntr, the old file in the trash (a cut inside the rename)"
            elif target_bytes is None:
                kind = "no pellamor.ntr"
                problems.append("no pellamor.ntr")
            elif target_bytes == old_bytes:
                kind = "the old pellamor.ntr"
            else:
                whole, records = check_target(reference, source, target, "prefix")
                if not whole:
                    kind = "a torn pellamor.ntr"
                    problems.append(f"pellamor.ntr is not whole, correct records: {records}")
                elif len(target_bytes) == len(source_bytes) // 64 * 84:
                    kind = "the complete new pellamor.ntr"
                else:
                    kind = "a new pellamor.ntr of whole records, not all"
                if whole and len(target_bytes) // 84 < least:
                    problems.append(
                        f"pellamor.ntr holds {len(target_bytes) // 84} records, fewer than the "
                        f"{least} written before the run ended"
                    )
            if not old_kept:
                problems.append("the old file's bytes are neither at its name nor in the trash")
            if 0 <= completed <= position and kind != "the complete new pellamor.ntr":
                problems.append(f"{kind} after the completion box")
            outcomes[kind] += 1
            if problems:
                broken.append(f"{where}: " + "; ".join(problems))
        finally:
            unmount(mountpoint, device)
    for kind, n in sorted(outcomes.items()):
        print(f"{n} images: {kind}")
    for line in broken:
        print(f"BROKEN {line}")
    print(f"{fs}: {images} images checked, {len(broken)} break a promise")
    sys.exit(1 if broken else 0)


if __name__ == "__main__":
    main()
