#pragma once

#include <string>

namespace win32 {

// Moves the entry of the current folder with this name to the Recycle Bin through the shell's
// own file operation, as Explorer does, without any dialog or progress window; a link goes as
// the link. Where its volume has no Recycle Bin (a network share, some sticks) the shell
// deletes it instead. Returns whether the entry is gone.
bool MoveToRecycleBin(const std::string& name);

}  // namespace win32
