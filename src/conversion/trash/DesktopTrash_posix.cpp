#include "conversion/DesktopTrash.h"

#include "conversion/FreedesktopTrash.h"

namespace conversion {

// The old file is moved into the trash, given a second name there (a link, or a copy where
// the volume has room and no links), or copied in before it is written over.
void GiveDesktopTrash(RunFiles& files) {
    files.moveToTrash = [&files](const std::string& name) {
        const auto roots = DesktopTrashRoots(*files.calls);
        return roots && PutInFreedesktopTrash(*files.calls, *roots, name);
    };
    files.keepInTrash = [&files](const std::string& name, bool mayCopy) {
        const auto roots = DesktopTrashRoots(*files.calls);
        return roots && PutInFreedesktopTrash(*files.calls, *roots, name,
                                              mayCopy ? TrashWay::LinkOrCopy : TrashWay::Link);
    };
    files.copyToTrash = [&files](const std::string& name, const std::function<bool()>& goOn) {
        const auto roots = DesktopTrashRoots(*files.calls);
        return roots && PutInFreedesktopTrash(*files.calls, *roots, name, TrashWay::Copy, goOn);
    };
}

}  // namespace conversion
