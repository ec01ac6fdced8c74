#include "conversion/DesktopTrash.h"

#include "trash/RecycleBin.h"

namespace conversion {

// The Recycle Bin can only take a file away: the run gives the old file its second name
// beside it, and the bin takes that. A folder whose path the shell cannot take ends the run
// before anything moves.
void GiveDesktopTrash(RunFiles& files) {
    files.moveToTrash = [](const std::string& name) { return MoveToRecycleBin(name); };
    files.trashRefusal = [] { return RecycleBinRefusal(); };
}

}  // namespace conversion
