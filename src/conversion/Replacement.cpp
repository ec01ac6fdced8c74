#include "Replacement.h"

#include <stdexcept>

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

OldEntry ReadyFolder(const SystemCalls& calls, const std::optional<std::string>& old,
                     std::uint64_t newFileBytes, const MoveToTrash& moveToTrash,
                     const std::function<bool()>& mayDelete) {
    // One that a run under way holds stays (system::RemoveUnusedFile).
    for (const std::string& name : EntriesOfCurrentFolder(calls)) {
        if (IsPartialName(name) && IsFileOrLink(calls, name)) system::RemoveUnusedFile(calls, name);
    }
    if (!old) return OldEntry::None;
    // A folder of that name stays where it is, and the run fails to write the file.
    if (IsFolder(calls, *old)) return OldEntry::WrittenOver;
    // The old file keeps its space for the whole run: where what is free would not hold the
    // new file as well, it goes first. Where the volume cannot tell, it stays.
    const auto space = system::SpaceOfCurrentFolder(calls);
    if ((!space || TrashLeavesRoom(*space, newFileBytes)) && system::MayRemoveEntry(calls, *old)) {
        return OldEntry::StaysToEnd;
    }
    return PutAsideOldTarget(calls, *old, newFileBytes, moveToTrash, mayDelete) == PutAside::Kept
               ? OldEntry::WrittenOver
               : OldEntry::None;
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
            throw std::runtime_error(std::string(e.what()) + ". The new file is kept as " +
                                     partial + ".");
        }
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
        const bool trashed = trash.move && room && trash.move(*old);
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
