#pragma once

// Where an existing new-format file goes before a run writes a new one: to the desktop's
// trash, from where the user can get it back, wherever the desktop keeps one for its volume
// and keeping it there leaves room for the new file; deleted otherwise, as the run never
// fails for want of a trash. A link goes as the link, never what it leads to.

#include <cstdint>
#include <string>

#include "conversion/RunConversion.h"

namespace conversion {

// Puts the entry `name` of the current folder aside for a new file of `newFileBytes`: to the
// trash through `moveToTrash` (none: no trash), or deleted. Returns whether the entry is gone;
// one that could be neither moved nor deleted is left to be written over.
bool PutAsideOldTarget(const std::string& name, std::uint64_t newFileBytes,
                       const MoveToTrash& moveToTrash);

}  // namespace conversion
