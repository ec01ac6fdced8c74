#include "OldTarget.h"

#include "FolderEntries.h"

namespace conversion {

bool PutAsideOldTarget(const std::string& name, std::uint64_t newFileBytes,
                       const MoveToTrash& moveToTrash) {
    // A folder of that name stays where it is, and the run fails to write the file.
    if (!IsFileOrLink(name)) return false;
    // A trash on the file's volume keeps the old file's space taken: where what is free would
    // not hold the new file, the old one is deleted, so that the run can still complete.
    const auto room = FreeSpaceOfCurrentFolder();
    if (moveToTrash && room && *room >= newFileBytes && moveToTrash(name)) return true;
    return RemoveFileOrLink(name);
}

}  // namespace conversion
