#pragma once

// The desktop's trash, where an old pellamor.ntr goes, handed to a run as its hooks: on Linux
// the freedesktop.org trash (the home's, or the one of the file's own volume), as file
// managers keep it; on Windows the Recycle Bin, as Explorer's Delete sends a file there. Both
// front ends hand the run this one trash, and the tests that drive the run as the window does.

#include "conversion/RunConversion.h"

namespace conversion {

// Sets the trash hooks of `files` (moveToTrash, keepInTrash, copyToTrash, trashRefusal), as
// far as the platform's trash offers them. They use `files.calls`, and `files` must outlive
// them.
void GiveDesktopTrash(RunFiles& files);

}  // namespace conversion
