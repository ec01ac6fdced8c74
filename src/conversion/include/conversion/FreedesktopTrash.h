#pragma once

// The desktop's trash on Linux, laid out as the freedesktop.org Trash standard says and as
// file managers read it: the home trash for a file on the home's own mount, otherwise the
// trash at the top of the file's own mount, or the home trash where that one cannot be had or
// cannot take the file. The mount, not the device, decides, as a bind mount of a folder of the
// home's disk shares its device but can neither link nor rename into the home: the system
// answers EXDEV across mounts. Where the trash lies on another device than the file (the home
// trash a link to another disk), the file reaches it as a copy, synced. Every folder the trash
// needs is opened one name at a time without following a link, and a shared volume's trash is taken
// only where it is the user's own, so that nobody else's link can receive the file. Its calls go
// through the table it is handed, so that a test's faults reach them.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "conversion/SystemCallsFwd.h"

namespace conversion {

// A mount of a volume: its device, and the mount's own id where the system tells it (0 where
// it does not, and then the device alone tells mounts apart).
struct Mount {
    std::uint64_t device = 0;
    std::uint64_t id = 0;
    bool operator==(const Mount&) const = default;
};

// The mount that `path` (a link followed) lies on; none where it cannot be looked at.
std::optional<Mount> MountOf(const SystemCalls& calls, const std::string& path);

// Where the trash for the current folder's entries may lie.
struct TrashRoots {
    std::string folder;     // the current folder, absolute, in the system's bytes
    std::string homeTrash;  // $XDG_DATA_HOME/Trash
    // The mount of the folder that holds the home trash; none where there is no home.
    std::optional<Mount> homeMount;
    std::string topdir;  // where the current folder's volume is mounted
    unsigned uid = 0;    // the user's id, which names a volume's trash
};

// The roots as the desktop has them: XDG_DATA_HOME (or ~/.local/share, made where missing, as
// file managers make it), the process's user, the current folder and its volume. Nothing
// where the current folder cannot be had.
std::optional<TrashRoots> DesktopTrashRoots(const SystemCalls& calls);

// How an entry reaches the trash: moved there, or given a second name there while it stays
// in place (a hard link, or where the file system has none and `LinkOrCopy` allows it, a copy,
// synced), so that it is never without a name between a crash's two directory entries; or,
// for a file that is to be written over where it is, a copy of its bytes, synced (`Copy`), as
// no second name would keep them. Where the trash lies on another device, every way copies,
// where the trash's volume has room for the file (TrashLeavesRoom), and a move removes the
// entry only once its copy is durable.
enum class TrashWay { Move, Link, LinkOrCopy, Copy };

// Puts the entry `name` of the current folder, a link as the link, into the trash the roots
// lead to, beside an info file that says where it came from. False, with no info file left
// behind, where that trash cannot be had or cannot take it as asked. A copy is given up, and
// removed, once `goOn` says no (a run ending).
bool PutInFreedesktopTrash(const SystemCalls& calls, const TrashRoots& roots,
                           const std::string& name, TrashWay way = TrashWay::Move,
                           const std::function<bool()>& goOn = {});

}  // namespace conversion
