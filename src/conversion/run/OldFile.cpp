#include "run/OldFile.h"

#include "system/FileSystem.h"

namespace conversion {

bool TrashLeavesRoom(const VolumeSpace& space, std::uint64_t newFileBytes) {
    const std::uint64_t block = space.blockSize == 0 ? 1 : space.blockSize;
    const std::uint64_t needed =
        (newFileBytes / block + (newFileBytes % block != 0) + TrashFolderBlocks) * block +
        TrashRoomMargin;
    return space.available >= needed;
}

PutAside PutAsideOldFile(const SystemCalls& calls, const std::string& name,
                         std::uint64_t newFileBytes, const MoveToTrash& moveToTrash,
                         const std::function<bool()>& mayDelete) {
    // A folder of that name stays where it is, and the run fails to write the file.
    if (IsFolder(calls, name)) return PutAside::Kept;
    // A trash on the file's volume keeps the old file's space taken: where what is free would
    // not hold the new file, the old one is deleted, so that the run can still complete.
    const auto space = system::SpaceOfCurrentFolder(calls);
    if (moveToTrash && (!space || TrashLeavesRoom(*space, newFileBytes)) &&
        system::WaitingOutHolds(calls, name, [&] { return moveToTrash(name); })) {
        return PutAside::Trashed;
    }
    if (!mayDelete()) return PutAside::Kept;
    return system::RemoveEntry(calls, name) ? PutAside::Deleted : PutAside::Kept;
}

}  // namespace conversion
