#include "Replacement.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "FileError.h"
#include "FileSystem.h"
#include "FolderEntries.h"
#include "OldTarget.h"
#include "conversion/AsciiCase.h"

namespace conversion {

std::string NewPartialName() {
    return std::string(PartialPrefix) + std::to_string(system::ProcessId());
}

bool IsPartialName(std::string_view name) {
    if (name.size() <= PartialPrefix.size() ||
        !EqualIgnoringAsciiCase(name.substr(0, PartialPrefix.size()), PartialPrefix)) {
        return false;
    }
    const std::string_view id = name.substr(PartialPrefix.size());
    return id.find_first_not_of("0123456789") == std::string_view::npos;
}

namespace {

// The old entry `name`, which could be neither moved nor deleted, readied to be written over:
// only a regular file this process may write, and only once its bytes are in the trash.
ReadiedFolder KeepBeforeWritingOver(const SystemCalls& calls, const std::string& name,
                                    const CopyToTrash& copyToTrash,
                                    const std::function<bool()>& goOn) {
    // A folder, a pipe or a device of that name stays where it is, and its open fails.
    if (IsLink(calls, name)) {
        if (system::CurrentFolderIsReadOnly(calls)) {
            return {OldEntry::Refused,
                    {},
                    FileError("open", name, std::generic_category().message(EROFS)).what()};
        }
        return {OldEntry::Refused,
                {},
                "Cannot replace " + name +
                    ": it is a link that could be neither moved to the trash nor deleted, and "
                    "nothing is written through a link. Nothing was changed."};
    }
    if (!IsRegularFile(calls, name)) return {OldEntry::WrittenOver};
    // Asked first, so that a run ending meanwhile starts no copy, and one going on waits for it.
    if (!goOn()) return {OldEntry::Refused, {}, "The run ended."};
    std::optional<KeptFile> kept;
    try {
        system::OpenFile file =
            system::OpenForWriting(calls, name, system::Existing::WrittenOver, name);
        // Gone meanwhile: the name is free, and nothing of the old file is left to keep.
        if (file.created) {
            file.handle = Handle();
            system::RemoveEntry(calls, name);
            return {OldEntry::None};
        }
        kept = KeptFile{file.identity, file.size, file.changed};
    } catch (const FileError& e) {
        return {OldEntry::Refused, {}, e.what()};
    }
    if (!copyToTrash || !copyToTrash(name, goOn)) {
        return {OldEntry::Refused,
                {},
                "Cannot replace " + name +
                    ": it could be neither moved to the trash nor deleted, and no copy of it "
                    "could be kept in the trash before it is written over. Nothing was "
                    "changed."};
    }
    return {OldEntry::WrittenOver, kept};
}

}  // namespace

namespace {

ReadiedFolder ReadyOldEntry(const SystemCalls& calls, const std::optional<std::string>& old,
                            std::uint64_t newFileBytes, const MoveToTrash& moveToTrash,
                            const CopyToTrash& copyToTrash, const std::function<bool()>& mayDelete,
                            const std::function<bool()>& goOn) {
    // One that a run under way holds stays (system::RemoveUnusedFile).
    for (const std::string& name : EntriesOfCurrentFolder(calls)) {
        if (IsPartialName(name) && IsFileOrLink(calls, name)) system::RemoveUnusedFile(calls, name);
    }
    if (!old) return {OldEntry::None};
    // A folder of that name stays where it is, and the run fails to write the file.
    if (IsFolder(calls, *old)) return {OldEntry::WrittenOver};
    // The old file keeps its space for the whole run: where what is free would not hold the
    // new file as well, it goes first. Where the volume cannot tell, it stays.
    const auto space = system::SpaceOfCurrentFolder(calls);
    if ((!space || TrashLeavesRoom(*space, newFileBytes)) && system::MayRemoveEntry(calls, *old)) {
        return {OldEntry::StaysToEnd};
    }
    // A forecast that the run's ending cut short moves nothing.
    if (!goOn()) return {OldEntry::Refused, {}, "The run ended."};
    if (PutAsideOldTarget(calls, *old, newFileBytes, moveToTrash, mayDelete) != PutAside::Kept) {
        return {OldEntry::None};
    }
    return KeepBeforeWritingOver(calls, *old, copyToTrash, goOn);
}

}  // namespace

ReadiedFolder ReadyFolder(const SystemCalls& calls, const std::optional<std::string>& old,
                          std::uint64_t newFileBytes, const MoveToTrash& moveToTrash,
                          const CopyToTrash& copyToTrash, const std::function<bool()>& mayDelete,
                          const std::function<bool()>& goOn) {
    // Read before the old file can be put aside, and never again from its name, where another
    // user of the folder may have put a file of theirs by the end.
    const auto access = old ? system::AccessOf(calls, *old) : std::nullopt;
    ReadiedFolder readied =
        ReadyOldEntry(calls, old, newFileBytes, moveToTrash, copyToTrash, mayDelete, goOn);
    readied.access = access;
    return readied;
}

namespace {

// Writes the bytes of `source` over `target` from its start, its length set first, synced and
// read back from the device against `from` read once more.
void WriteOver(const SystemCalls& calls, system::OpenFile& source, system::OpenFile& target,
               const std::string& from, bool& touched) {
    const Handle::Native in = source.handle.Get(), out = target.handle.Get();
    const std::uint64_t length = source.size;
    system::SetLength(calls, out, TargetFileName, length);
    touched = true;
    std::vector<std::uint8_t> buffer(1024 * 1024);
    for (std::uint64_t at = 0; at < length;) {
        const std::size_t got = system::ReadSome(calls, in, from, buffer.data(), buffer.size());
        if (got == 0) throw FileError("read", from, "it ended before its length");
        for (std::size_t done = 0; done < got;) {
            done += system::WriteSome(calls, out, TargetFileName, buffer.data() + done, got - done,
                                      at + done);
        }
        at += got;
    }
    system::Sync(calls, out, TargetFileName);
    system::OpenFile again = system::OpenForReading(calls, from);
    std::vector<std::uint8_t> expected(buffer.size());
    bool same = true;
    const std::uint64_t readBack = system::ReadBack(
        calls, out, TargetFileName, length, [&](std::span<const std::uint8_t> bytes) {
            for (std::size_t have = 0; same && have < bytes.size();) {
                const std::size_t got =
                    system::ReadSome(calls, again.handle.Get(), from, expected.data(),
                                     std::min(expected.size(), bytes.size() - have));
                same = got > 0 &&
                       std::equal(expected.begin(), expected.begin() + got, bytes.begin() + have);
                have += got;
            }
            return same;
        });
    if (!same || readBack != length) {
        throw std::runtime_error(
            "The new Pellamor.ntr file could not be read back as it was "
            "written over the old one. The disk may be failing.");
    }
    system::Close(calls, target.handle, TargetFileName);
}

}  // namespace

void CopyOver(const SystemCalls& calls, const std::string& from, const std::string& to,
              const KeptFile& expected) {
    bool touched = false;
    try {
        system::OpenFile source = system::OpenForReading(calls, from);
        std::optional<system::OpenFile> target;
        try {
            target = system::OpenForWriting(calls, to, system::Existing::Only, TargetFileName);
        } catch (const FileError&) {
            if (HasEntry(calls, to)) throw;
            // Gone during the run (its owner removed it): the name is free for the new file.
            source.handle = Handle();
            touched = true;  // a failure of the rename keeps the new file, which is all there is
            system::Rename(calls, from, TargetFileName, system::Replace::No);
            system::SyncFolder(calls, TargetFileName);
            return;
        }
        if (target->identity != expected.identity) {
            throw std::runtime_error("Cannot replace " + to +
                                     ": another file took its place during the run");
        }
        // Its bytes in the trash are those it had at the start: an edit since would be lost.
        if (target->size != expected.size || target->changed != expected.changed) {
            throw std::runtime_error("Cannot replace " + to +
                                     ": it was changed during the run, and the new file would "
                                     "undo that");
        }
        WriteOver(calls, source, *target, from, touched);
    } catch (const std::exception& e) {
        // Its handles closed by now, so that Windows lets the new file go.
        if (!touched && system::RemoveEntry(calls, from)) {
            throw std::runtime_error(AsSentence(e.what()) + " It is unchanged.");
        }
        throw std::runtime_error(AsSentence(e.what()) +
                                 " Its earlier contents are in the trash; "
                                 "the new file is kept as " +
                                 from + ".");
    }
    system::RemoveEntry(calls, from);
}

void CompleteReplacement(const SystemCalls& calls, const Replacement& replacement,
                         const WriterEnding& ending, const Trash& trash) {
    const std::string& partial = replacement.partial;
    if (!ending.whole) {
        if (!system::RemoveEntry(calls, partial)) {
            throw std::runtime_error("The unfinished file " + partial + " could not be removed.");
        }
        return;
    }
    if (replacement.writtenOver) {
        // A copy takes as long as the file is large: a run that Cancel, a signal or a failure
        // ended leaves the old file as it was instead. Its bytes are in the trash; where the
        // copy fails half way, the whole new file stays beside it, and is said.
        if (!ending.completed) {
            system::RemoveEntry(calls, partial);
            return;
        }
        CopyOver(calls, partial, *replacement.old, *replacement.writtenOver);
        return;
    }
    // A new file that cannot take the name is removed while the old one is still in place;
    // it is kept, and said, once it is the only one, or where it cannot be removed.
    bool oldInPlace = false, named = false;
    const auto giveName = [&](system::Replace replace) {
        try {
            system::Rename(calls, partial, TargetFileName, replace);
        } catch (const FileError& e) {
            if ((oldInPlace && system::RemoveEntry(calls, partial)) ||
                !IsFileOrLink(calls, partial)) {
                throw;
            }
            throw std::runtime_error(AsSentence(e.what()) + " The new file is kept as " + partial +
                                     ".");
        }
        named = true;
        system::SyncFolder(calls, TargetFileName);
    };
    if (const auto& old = replacement.old) {
        // The new file has its room already; the trash takes only a few blocks more, or a
        // copy of the old file where the file system has no links. Where the volume cannot
        // tell what is free, the trash is still asked, as the old file was let stay for the
        // run then too.
        const auto space = system::SpaceOfCurrentFolder(calls);
        const bool room = !space || TrashLeavesRoom(*space, 0);
        // A copy wherever there may be room for it, after Cancel too, however long it takes:
        // on a volume without links (FAT, exFAT) the only other way is a rename across
        // folders, which such a volume writes as two entries, the deletion first, with no
        // flush between. A copy that finds no room fails, and leaves nothing.
        const auto mayCopy = [&] {
            return !space || TrashLeavesRoom(*space, SizeOfFile(calls, *old).value_or(0));
        };
        // The old entry under another case of the name, where the name itself leads to an
        // entry too, is that entry on a file system that ignores case (FAT, exFAT): it is
        // replaced as that one.
        const auto takeOldName = [&] {
            if (*old == TargetFileName || IsFileOrLink(calls, TargetFileName)) {
                giveName(system::Replace::Yes);
            } else {
                giveName(system::Replace::No);
                // Kept under its second name already; where it stays here too, nothing is lost.
                system::RemoveEntry(calls, *old);
            }
        };
        if (trash.keep && room && trash.keep(*old, mayCopy())) {
            oldInPlace = true;
            takeOldName();
            return;
        }
        // A trash that can only take a file away (the Recycle Bin): the old file gets its
        // second name beside it, which goes to the trash once the new file has the name. A
        // new file refused the name is kept, and said, the old one in place.
        const std::string aside = std::string(AsidePrefix) + std::to_string(system::ProcessId());
        bool keptAside = false;
        try {
            keptAside =
                trash.move && room && system::KeepUnderSecondName(calls, *old, aside, mayCopy());
        } catch (...) {
            system::RemoveEntry(calls, partial);  // the old file is in place, as it was
            throw;
        }
        if (keptAside) {
            const auto putAside = [&] {
                return system::WaitingOutHolds(calls, aside, [&] { return trash.move(aside); });
            };
            try {
                takeOldName();
            } catch (...) {
                if (named) {
                    putAside();
                } else {
                    system::RemoveEntry(calls, aside);
                }
                throw;
            }
            if (!putAside()) system::RemoveEntry(calls, aside);
            return;
        }
        const bool trashed = trash.move && room &&
                             system::WaitingOutHolds(calls, *old, [&] { return trash.move(*old); });
        if (!trashed && *old == TargetFileName) {
            // Replaced in one step: the name never goes without a file.
            oldInPlace = true;
            giveName(system::Replace::Yes);
            return;
        }
        if (!trashed && !system::RemoveEntry(calls, *old)) {
            std::string text = "Cannot replace " + *old +
                               ": it could be neither moved to the trash nor deleted. It is "
                               "unchanged.";
            if (!system::RemoveEntry(calls, partial))
                text += " The new file is kept as " + partial + ".";
            throw std::runtime_error(text);
        }
    }
    giveName(system::Replace::No);
}

}  // namespace conversion
