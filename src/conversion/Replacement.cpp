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
    std::optional<FileIdentity> identity;
    try {
        system::OpenFile file =
            system::OpenForWriting(calls, name, system::Existing::WrittenOver, name);
        // Gone meanwhile: the name is free, and nothing of the old file is left to keep.
        if (file.created) {
            file.handle = Handle();
            system::RemoveEntry(calls, name);
            return {OldEntry::None};
        }
        identity = file.identity;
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
    return {OldEntry::WrittenOver, identity};
}

}  // namespace

ReadiedFolder ReadyFolder(const SystemCalls& calls, const std::optional<std::string>& old,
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
    if (PutAsideOldTarget(calls, *old, newFileBytes, moveToTrash, mayDelete) != PutAside::Kept) {
        return {OldEntry::None};
    }
    return KeepBeforeWritingOver(calls, *old, copyToTrash, goOn);
}

void CopyOver(const SystemCalls& calls, const std::string& from, const std::string& to,
              const FileIdentity& expected) {
    system::OpenFile source = system::OpenForReading(calls, from);
    system::OpenFile target =
        system::OpenForWriting(calls, to, system::Existing::WrittenOver, TargetFileName);
    if (target.created || target.identity != expected) {
        throw std::runtime_error("Cannot replace " + to +
                                 ": it was changed during the run. Its earlier contents are in "
                                 "the trash.");
    }
    std::vector<std::uint8_t> buffer(1024 * 1024);
    std::uint64_t length = 0;
    while (const std::size_t got =
               system::ReadSome(calls, source.handle.Get(), from, buffer.data(), buffer.size())) {
        for (std::size_t done = 0; done < got;) {
            done += system::WriteSome(calls, target.handle.Get(), TargetFileName,
                                      buffer.data() + done, got - done, length + done);
        }
        length += got;
    }
    system::SetLength(calls, target.handle.Get(), TargetFileName, length);
    system::Sync(calls, target.handle.Get(), TargetFileName);
    // Read back from the device and compared with the new file, read once more.
    system::OpenFile again = system::OpenForReading(calls, from);
    std::vector<std::uint8_t> expectedBytes(buffer.size());
    bool same = true;
    const std::uint64_t readBack = system::ReadBack(
        calls, target.handle.Get(), TargetFileName, length,
        [&](std::span<const std::uint8_t> bytes) {
            std::size_t have = 0;
            while (same && have < bytes.size()) {
                const std::size_t got =
                    system::ReadSome(calls, again.handle.Get(), from, expectedBytes.data(),
                                     std::min(expectedBytes.size(), bytes.size() - have));
                same = got > 0 && std::equal(expectedBytes.begin(), expectedBytes.begin() + got,
                                             bytes.begin() + have);
                have += got;
            }
            return same;
        });
    if (!same || readBack != length) {
        throw std::runtime_error(
            "The new Pellamor.ntr file could not be read back as it was "
            "written over the old one. The disk may be failing. Keep your "
            "Pellamor.gvl file.");
    }
    system::Close(calls, target.handle, TargetFileName);
    // Its own reads let go first: Windows removes no file that is open without delete sharing.
    source.handle = Handle();
    again.handle = Handle();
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
        try {
            CopyOver(calls, partial, *replacement.old, *replacement.writtenOver);
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string(e.what()) + " The new file is kept as " + partial +
                                     ".");
        }
        return;
    }
    // A new file that cannot take the name is removed while the old one is still in place;
    // it is kept, and said, once it is the only one, or where it cannot be removed.
    bool oldInPlace = false;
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
        system::SyncFolder(calls, TargetFileName);
    };
    if (const auto& old = replacement.old) {
        // The new file has its room already; the trash takes only a few blocks more, or a
        // copy of the old file where the file system has no links. Where the volume cannot
        // tell what is free, the trash is still asked, as the old file was let stay for the
        // run then too; only a copy waits for the room to be known.
        const auto space = system::SpaceOfCurrentFolder(calls);
        const bool room = !space || TrashLeavesRoom(*space, 0);
        // A copy takes as long as the old file is large: for a run that Cancel or a signal is
        // ending, only where it is small.
        const auto mayCopy = [&] {
            if (!space) return false;
            const std::uint64_t oldBytes = SizeOfFile(calls, *old).value_or(0);
            return TrashLeavesRoom(*space, oldBytes) &&
                   (ending.completed || oldBytes <= QuickCopyBytes);
        };
        if (trash.keep && room && trash.keep(*old, mayCopy())) {
            oldInPlace = true;
            // The old entry under another case of the name, where the name itself leads to an
            // entry too, is that entry on a file system that ignores case (FAT, exFAT): it is
            // replaced as that one.
            if (*old == TargetFileName || IsFileOrLink(calls, TargetFileName)) {
                giveName(system::Replace::Yes);
            } else {
                giveName(system::Replace::No);
                // In the trash already; where it stays here too, nothing is lost.
                system::RemoveEntry(calls, *old);
            }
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
