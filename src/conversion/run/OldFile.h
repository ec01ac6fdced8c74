#pragma once

// Where an existing new-format file goes before a run writes a new one: to the desktop's
// trash, from where the user can get it back, wherever the desktop keeps one for its volume
// and keeping it there leaves room for the new file; deleted otherwise, as the run never
// fails for want of a trash. A link goes as the link, never what it leads to.

#include <cstdint>
#include <functional>
#include <string>

#include "conversion/RunConversion.h"
#include "conversion/SystemCallsFwd.h"

namespace conversion {

// What a volume has free for an unprivileged program, and the unit its files take it in.
struct VolumeSpace {
    std::uint64_t available = 0;
    std::uint64_t blockSize = 0;
};

// Beyond the new file's blocks, what the trash takes (the info file, and the trash's three
// folders where they are new), a block each, and room for the file system's own records.
inline constexpr std::uint64_t TrashFolderBlocks = 4;
inline constexpr std::uint64_t TrashRoomMargin = 64 * 1024;

// Whether keeping the old file in the volume's trash still leaves room for a new file of
// `newFileBytes`: its size rounded up to whole blocks, TrashFolderBlocks and TrashRoomMargin.
bool TrashLeavesRoom(const VolumeSpace& space, std::uint64_t newFileBytes);

enum class PutAside {
    Trashed,  // the entry is in the trash
    Deleted,  // the entry is gone for good
    Kept,     // the entry is still there: it is no file, or could be neither moved nor deleted
};

// Puts the entry `name` of the current folder aside for a new file of `newFileBytes`: to the
// trash through `moveToTrash` (none: no trash), or deleted through `calls`. `mayDelete` is
// asked before a deletion: false where the run ended meanwhile, and the entry is kept.
PutAside PutAsideOldFile(const SystemCalls& calls, const std::string& name,
                         std::uint64_t newFileBytes, const MoveToTrash& moveToTrash,
                         const std::function<bool()>& mayDelete);

}  // namespace conversion
