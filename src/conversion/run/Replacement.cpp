#include "run/Replacement.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "conversion/AsciiCase.h"
#include "files/FileError.h"
#include "run/HandoverPlan.h"
#include "run/OldFile.h"
#include "system/FileSystem.h"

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

// The old file `name`, which could be neither moved nor deleted, readied to be written over:
// only a regular file this process may write, and only once its bytes are in the trash.
ReadiedFolder KeepBeforeWritingOver(const SystemCalls& calls, const std::string& name,
                                    const CopyToTrash& copyToTrash,
                                    const std::function<bool()>& goOn) {
    // A folder, a pipe or a device of that name stays where it is, and its open fails.
    if (IsLink(calls, name)) {
        if (system::CurrentFolderIsReadOnly(calls)) {
            return {OldFileState::Refused,
                    {},
                    FileError("open", name, std::generic_category().message(EROFS)).what()};
        }
        return {OldFileState::Refused,
                {},
                "Cannot replace " + name +
                    ": it is a link that could be neither moved to the trash nor deleted, and "
                    "nothing is written through a link. Nothing was changed."};
    }
    if (!IsRegularFile(calls, name)) return {OldFileState::WrittenOver};
    // Asked first, so that a run ending meanwhile starts no copy, and one going on waits for it.
    if (!goOn()) return {OldFileState::Refused, {}, "The run ended."};
    std::optional<KeptFile> kept;
    try {
        system::OpenFile file =
            system::OpenForWriting(calls, name, system::Existing::WrittenOver, name);
        // Gone meanwhile: the name is free, and nothing of the old file is left to keep.
        if (file.created) {
            file.handle = Handle();
            system::RemoveEntry(calls, name);
            return {OldFileState::None};
        }
        kept = KeptFile{file.identity, file.size, file.changed};
    } catch (const FileError& e) {
        return {OldFileState::Refused, {}, e.what()};
    }
    if (!copyToTrash || !copyToTrash(name, goOn)) {
        return {OldFileState::Refused,
                {},
                "Cannot replace " + name +
                    ": it could be neither moved to the trash nor deleted, and no copy of it "
                    "could be kept in the trash before it is written over. Nothing was "
                    "changed."};
    }
    return {OldFileState::WrittenOver, kept};
}

}  // namespace

namespace {

ReadiedFolder ReadyOldFile(const SystemCalls& calls, const std::optional<std::string>& old,
                           std::uint64_t newFileBytes, const MoveToTrash& moveToTrash,
                           const CopyToTrash& copyToTrash, const std::function<bool()>& mayDelete,
                           const std::function<bool()>& goOn) {
    // One that a run under way holds stays (system::RemoveUnusedFile).
    for (const std::string& name : EntriesOfCurrentFolder(calls)) {
        if (IsPartialName(name) && IsFileOrLink(calls, name)) system::RemoveUnusedFile(calls, name);
    }
    if (!old) return {OldFileState::None};
    // A folder of that name stays where it is, and the run fails to write the file.
    if (IsFolder(calls, *old)) return {OldFileState::WrittenOver};
    // The old file keeps its space for the whole run: where what is free would not hold the
    // new file as well, it goes first. Where the volume cannot tell, it stays.
    const auto space = system::SpaceOfCurrentFolder(calls);
    if ((!space || TrashLeavesRoom(*space, newFileBytes)) && system::MayRemoveEntry(calls, *old)) {
        return {OldFileState::StaysToEnd};
    }
    // A forecast that the run's ending cut short moves nothing.
    if (!goOn()) return {OldFileState::Refused, {}, "The run ended."};
    if (PutAsideOldFile(calls, *old, newFileBytes, moveToTrash, mayDelete) != PutAside::Kept) {
        return {OldFileState::None};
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
        ReadyOldFile(calls, old, newFileBytes, moveToTrash, copyToTrash, mayDelete, goOn);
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
    // The name holds the new bytes now; the file they were copied from, where it cannot go, is
    // left beside it, and said, as any file a run leaves.
    if (!system::RemoveEntry(calls, from)) {
        throw std::runtime_error("The new file was written over " + to +
                                 ", whose earlier contents are in the trash, but the file it was "
                                 "copied from could not be removed: it is kept as " +
                                 from + ".");
    }
}

namespace {

// One run's handing over of the name, carried out a way at a time (HandoverPlan.h). A way
// returns whether it took the name over; one that returns false has changed nothing.
class NameHandover {
  public:
    NameHandover(const SystemCalls& calls, const Replacement& replacement, const Trash& trash)
        : calls_(calls), partial_(replacement.partial), replacement_(replacement), trash_(trash) {}

    HandoverInputs Inputs(const WriterEnding& ending) {
        const auto& old = replacement_.old;
        // Asked only where an old file waits to be put aside.
        if (ending.whole && old && !replacement_.writtenOver) {
            space_ = system::SpaceOfCurrentFolder(calls_);
        }
        return {.whole = ending.whole,
                .completed = ending.completed,
                .writtenOver = replacement_.writtenOver.has_value(),
                .oldFile = old.has_value(),
                .oldIsTheName = old && *old == TargetFileName,
                // The new file has its room already; the trash takes only a few blocks more,
                // or a copy of the old file where the file system has no links. Where the
                // volume cannot tell what is free, the trash is still asked, as the old file
                // was let stay for the run then too.
                .trashHasRoom = !space_ || TrashLeavesRoom(*space_, 0),
                .trashKeeps = static_cast<bool>(trash_.keep),
                .trashMoves = static_cast<bool>(trash_.move)};
    }

    bool Take(Handover way) {
        switch (way) {
            case Handover::RemoveUnfinished:
                return RemoveUnfinished();
            case Handover::GiveUpCopy:
                system::RemoveEntry(calls_, partial_);
                return true;
            case Handover::CopyOver:
                CopyOver(calls_, partial_, Old(), *replacement_.writtenOver);
                return true;
            case Handover::TakeFreeName:
                GiveName(system::Replace::No, false);
                return true;
            case Handover::SecondNameInTrash:
                return SecondNameInTrash();
            case Handover::SecondNameAside:
                return SecondNameAside();
            case Handover::OldToTrash:
                return OldToTrash();
            case Handover::ReplaceInOneStep:
                GiveName(system::Replace::Yes, true);
                return true;
            case Handover::DeleteOld:
                return DeleteOld();
        }
        return false;
    }

    // Every way refused: the old file stays, and the new one goes where it can.
    [[noreturn]] void Refuse() const {
        std::string text = "Cannot replace " + Old() +
                           ": it could be neither moved to the trash nor deleted. It is "
                           "unchanged.";
        if (!system::RemoveEntry(calls_, partial_)) {
            text += " The new file is kept as " + partial_ + ".";
        }
        throw std::runtime_error(text);
    }

  private:
    const std::string& Old() const { return *replacement_.old; }

    bool RemoveUnfinished() const {
        if (!system::RemoveEntry(calls_, partial_)) {
            throw std::runtime_error("The unfinished file " + partial_ + " could not be removed.");
        }
        return true;
    }

    // A new file that cannot take the name is removed while the old one is still in place
    // (`oldInPlace`); it is kept, and said, once it is the only one, or where it cannot be
    // removed.
    void GiveName(system::Replace replace, bool oldInPlace) {
        try {
            system::Rename(calls_, partial_, TargetFileName, replace);
        } catch (const FileError& e) {
            if ((oldInPlace && system::RemoveEntry(calls_, partial_)) ||
                !IsFileOrLink(calls_, partial_)) {
                throw;
            }
            throw std::runtime_error(AsSentence(e.what()) + " The new file is kept as " + partial_ +
                                     ".");
        }
        named_ = true;
        system::SyncFolder(calls_, TargetFileName);
    }

    bool SecondNameInTrash() {
        // A copy wherever there may be room for it, after Cancel too, however long it takes:
        // on a volume without links (FAT, exFAT) the only other way is a rename across
        // folders, which such a volume writes as two entries, the deletion first, with no
        // flush between. A copy that finds no room fails, and leaves nothing.
        if (!trash_.keep(Old(), MayCopy())) return false;
        TakeOldName(true);
        return true;
    }

    // A trash that can only take a file away (the Recycle Bin): the old file gets its second
    // name beside it, which goes to the trash once the new file has the name. A new file
    // refused the name is kept, and said, the old one in place.
    bool SecondNameAside() {
        const std::string aside = std::string(AsidePrefix) + std::to_string(system::ProcessId());
        bool kept = false;
        try {
            kept = system::KeepUnderSecondName(calls_, Old(), aside, MayCopy());
        } catch (...) {
            system::RemoveEntry(calls_, partial_);  // the old file is in place, as it was
            throw;
        }
        if (!kept) return false;
        const auto putAside = [&] {
            return system::WaitingOutHolds(calls_, aside, [&] { return trash_.move(aside); });
        };
        try {
            TakeOldName(false);
        } catch (...) {
            if (named_) {
                putAside();
            } else {
                system::RemoveEntry(calls_, aside);
            }
            throw;
        }
        if (!putAside()) system::RemoveEntry(calls_, aside);
        return true;
    }

    bool MayCopy() const {
        return !space_ || TrashLeavesRoom(*space_, SizeOfFile(calls_, Old()).value_or(0));
    }

    // The name taken from the old file, which keeps a second name elsewhere. The old file
    // under another case of the name, where the name itself leads to an entry too, is that
    // entry on a file system that ignores case (FAT, exFAT): it is replaced as that one.
    // `removeRefused` as GiveName's `oldInPlace`: whether a new file refused the name goes.
    void TakeOldName(bool removeRefused) {
        if (Old() == TargetFileName || IsFileOrLink(calls_, TargetFileName)) {
            GiveName(system::Replace::Yes, removeRefused);
        } else {
            GiveName(system::Replace::No, removeRefused);
            // Kept under its second name already; where it stays here too, nothing is lost.
            system::RemoveEntry(calls_, Old());
        }
    }

    bool OldToTrash() {
        if (!system::WaitingOutHolds(calls_, Old(), [&] { return trash_.move(Old()); })) {
            return false;
        }
        GiveName(system::Replace::No, false);
        return true;
    }

    bool DeleteOld() {
        if (!system::RemoveEntry(calls_, Old())) return false;
        GiveName(system::Replace::No, false);
        return true;
    }

    const SystemCalls& calls_;
    const std::string& partial_;
    const Replacement& replacement_;
    const Trash& trash_;
    std::optional<VolumeSpace> space_;
    bool named_ = false;  // the new file has the name, whatever followed
};

}  // namespace

void CompleteReplacement(const SystemCalls& calls, const Replacement& replacement,
                         const WriterEnding& ending, const Trash& trash) {
    NameHandover handover(calls, replacement, trash);
    for (const Handover way : PlanHandover(handover.Inputs(ending))) {
        if (handover.Take(way)) return;
    }
    handover.Refuse();
}

}  // namespace conversion
