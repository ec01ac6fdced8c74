#include "conversion/FreedesktopTrash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <utility>
#include <vector>

#include "conversion/Handle.h"
#include "conversion/SystemCalls.h"
#include "run/OldFile.h"
#include "trash/TrashInfo.h"

namespace conversion {
namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::optional<Handle> OpenFolder(const SystemCalls& calls, int parent, const char* name) {
    const int fd = calls.openat(parent, name, FolderFlags, 0);
    if (fd < 0) return std::nullopt;
    return Handle(calls, fd);
}

std::optional<struct stat> StatusOf(const SystemCalls& calls, int fd) {
    struct stat st {};
    if (calls.fstat(fd, &st) != 0) return std::nullopt;
    return st;
}

// The folder `name` in `parent`, made for the user alone where it is missing; only a real
// folder (never a link) that the user owns is taken.
std::optional<Handle> OwnFolder(const SystemCalls& calls, int parent, const char* name,
                                unsigned uid) {
    if (calls.mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return std::nullopt;
    auto folder = OpenFolder(calls, parent, name);
    if (!folder) return std::nullopt;
    const auto st = StatusOf(calls, folder->Get());
    if (!st || !S_ISDIR(st->st_mode) || st->st_uid != uid) return std::nullopt;
    return folder;
}

// A trash's two folders: the trashed files and their info files.
struct TrashFolders {
    Handle files;
    Handle info;
};

std::optional<TrashFolders> FoldersOf(const SystemCalls& calls, const Handle& trash, unsigned uid) {
    auto files = OwnFolder(calls, trash.Get(), "files", uid);
    auto info = OwnFolder(calls, trash.Get(), "info", uid);
    if (!files || !info) return std::nullopt;
    return TrashFolders{std::move(*files), std::move(*info)};
}

// The home trash, its folders made where missing.
std::optional<TrashFolders> HomeTrash(const SystemCalls& calls, const TrashRoots& roots) {
    const auto slash = roots.homeTrash.rfind('/');
    if (slash == std::string::npos) return std::nullopt;
    const std::string parent = slash == 0 ? "/" : roots.homeTrash.substr(0, slash);
    const int parentFd =
        calls.openat(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (parentFd < 0) return std::nullopt;
    const Handle parentFolder(calls, parentFd);
    // The home is the user's own: a Trash that is a link to another of the user's folders
    // (on a disk with more room, say) is followed, as file managers follow it.
    const char* name = roots.homeTrash.c_str() + slash + 1;
    if (calls.mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST) return std::nullopt;
    const int trashFd = calls.openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (trashFd < 0) return std::nullopt;
    const Handle trash(calls, trashFd);
    const auto st = StatusOf(calls, trashFd);
    if (!st || st->st_uid != roots.uid) return std::nullopt;
    return FoldersOf(calls, trash, roots.uid);
}

// A volume's trash: $topdir/.Trash/$uid where .Trash is a real, sticky folder, otherwise
// $topdir/.Trash-$uid.
std::optional<TrashFolders> VolumeTrash(const SystemCalls& calls, const TrashRoots& roots) {
    const int topFd =
        calls.openat(AT_FDCWD, roots.topdir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (topFd < 0) return std::nullopt;
    const Handle top(calls, topFd);
    const std::string uid = std::to_string(roots.uid);
    if (const auto shared = OpenFolder(calls, topFd, ".Trash")) {
        const auto st = StatusOf(calls, shared->Get());
        if (st && S_ISDIR(st->st_mode) && (st->st_mode & S_ISVTX)) {
            if (const auto own = OwnFolder(calls, shared->Get(), uid.c_str(), roots.uid)) {
                if (auto folders = FoldersOf(calls, *own, roots.uid)) return folders;
            }
        }
    }
    const auto own = OwnFolder(calls, topFd, (".Trash-" + uid).c_str(), roots.uid);
    if (!own) return std::nullopt;
    return FoldersOf(calls, *own, roots.uid);
}

std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[32] = "";
    if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

enum class Info { Written, NameTaken, Failed };

// The info file, written whole and synced; where it is not, nothing is left.
Info WriteInfo(const SystemCalls& calls, int infoFolder, const std::string& infoName,
               const std::string& text) {
    bool written = true;
    const int fd = calls.openat(infoFolder, infoName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? Info::NameTaken : Info::Failed;
    for (std::size_t done = 0; written && done < text.size();) {
        const ssize_t n = calls.write(fd, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            written = false;
        }
    }
    written = calls.fsync(fd) == 0 && written;
    written = calls.close(fd) == 0 && written;
    if (written) return Info::Written;
    calls.unlinkat(infoFolder, infoName.c_str(), 0);
    return Info::Failed;
}

// Renames without taking another entry's name; where the file system cannot be asked so, the
// name is looked at first.
int RenameWithoutReplacing(const SystemCalls& calls, const std::string& name, int filesFolder,
                           const std::string& trashed) {
    if (calls.renameat2(AT_FDCWD, name.c_str(), filesFolder, trashed.c_str(), RENAME_NOREPLACE) ==
        0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    const int there =
        calls.openat(filesFolder, trashed.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (there >= 0) {
        calls.close(there);
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return calls.renameat2(AT_FDCWD, name.c_str(), filesFolder, trashed.c_str(), 0);
}

bool SyncFolderQuietly(const SystemCalls& calls, int fd) { return calls.fsync(fd) == 0; }

// Copies the regular file `name` into the trash as `trashed`, synced, its holes kept as holes,
// where the trash's volume has room for it; where it fails, or `goOn` says no before it is
// done, no copy is left. `copied` is the file that was copied.
bool CopyInto(const SystemCalls& calls, const std::string& name, int filesFolder,
              const std::string& trashed, struct stat& copied,
              const std::function<bool()>& goOn = nullptr) {
    const int from = calls.openat(AT_FDCWD, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (from < 0) return false;
    const Handle source(calls, from);
    const auto st = StatusOf(calls, from);
    if (!st || !S_ISREG(st->st_mode)) return false;
    copied = *st;
    struct statfs volume {};
    if (calls.fstatfs(filesFolder, &volume) != 0) return false;
    const std::uint64_t unit = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
    // A volume of no blocks cannot tell what is free: the copy finds out, and leaves nothing
    // where it finds no room.
    if (volume.f_blocks != 0 &&
        !TrashLeavesRoom({static_cast<std::uint64_t>(volume.f_bavail) * unit, unit},
                         static_cast<std::uint64_t>(st->st_size))) {
        return false;
    }
    const int to = calls.openat(filesFolder, trashed.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) return false;
    bool whole = true;
    std::vector<char> buffer(1024 * 1024);
    off_t length = 0;
    bool endsInHole = false;
    for (;;) {
        if (goOn && !goOn()) {
            whole = false;
            break;
        }
        const ssize_t got = calls.read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            whole = got == 0;
            break;
        }
        length += got;
        endsInHole =
            std::all_of(buffer.begin(), buffer.begin() + got, [](char c) { return c == 0; });
        if (endsInHole) {
            whole = calls.lseek(to, got, SEEK_CUR) >= 0;
            if (!whole) break;
            continue;
        }
        for (ssize_t done = 0; whole && done < got;) {
            const ssize_t put =
                calls.write(to, buffer.data() + done, static_cast<std::size_t>(got - done));
            if (put > 0) {
                done += put;
            } else if (!(put < 0 && errno == EINTR)) {
                whole = false;
            }
        }
        if (!whole) break;
    }
    // A file that ends in a hole has its length only once it is set.
    if (endsInHole) whole = whole && calls.ftruncate(to, length) == 0;
    whole = calls.fsync(to) == 0 && whole;
    whole = calls.close(to) == 0 && whole;
    if (!whole) calls.unlinkat(filesFolder, trashed.c_str(), 0);
    return whole;
}

// A move across devices: the copy, and its entry, durable before the entry here goes, as the
// two volumes keep no order between them; only the file that was copied goes.
int CopyThenRemove(const SystemCalls& calls, const std::string& name, int filesFolder,
                   const std::string& trashed) {
    struct stat copied {};
    if (!CopyInto(calls, name, filesFolder, trashed, copied) || calls.fsync(filesFolder) != 0) {
        calls.unlinkat(filesFolder, trashed.c_str(), 0);
        errno = EIO;
        return -1;
    }
    struct stat now {};
    if (calls.fstatat(AT_FDCWD, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == copied.st_dev && now.st_ino == copied.st_ino &&
        calls.unlinkat(AT_FDCWD, name.c_str(), 0) == 0) {
        return 0;
    }
    calls.unlinkat(filesFolder, trashed.c_str(), 0);
    errno = EIO;
    return -1;
}

// Gives the entry its name in the trash as asked; 0, or -1 with errno.
int PutInto(const SystemCalls& calls, const std::string& name, int filesFolder,
            const std::string& trashed, TrashWay way, const std::function<bool()>& goOn) {
    if (way == TrashWay::Copy) {
        struct stat copied {};
        if (CopyInto(calls, name, filesFolder, trashed, copied, goOn)) return 0;
        errno = EIO;
        return -1;
    }
    if (way == TrashWay::Move) {
        if (RenameWithoutReplacing(calls, name, filesFolder, trashed) == 0) return 0;
        if (errno != EXDEV) return -1;
        return CopyThenRemove(calls, name, filesFolder, trashed);
    }
    if (calls.linkat(AT_FDCWD, name.c_str(), filesFolder, trashed.c_str(), 0) == 0) return 0;
    // FAT and exFAT have no hard links; a trash on another device takes none from here.
    const int error = errno;
    const bool noLinks = error == EPERM || error == EOPNOTSUPP || error == EMLINK;
    if (error == EXDEV || (way == TrashWay::LinkOrCopy && noLinks)) {
        struct stat copied {};
        if (CopyInto(calls, name, filesFolder, trashed, copied)) return 0;
        errno = EIO;
        return -1;
    }
    errno = error;
    return -1;
}

// The mount of what `name` in `folder` is, by statx's flags.
std::optional<Mount> MountAt(const SystemCalls& calls, int folder, const char* name, int flags) {
    struct statx st {};
    if (calls.statx(folder, name, flags, STATX_MNT_ID, &st) != 0) return std::nullopt;
    return Mount{(std::uint64_t{st.stx_dev_major} << 32) | st.stx_dev_minor,
                 (st.stx_mask & STATX_MNT_ID) ? std::uint64_t{st.stx_mnt_id} : 0};
}

// Puts the entry into the trash of `folders` beside an info file that names `path`, under the
// first of its names that is free there.
bool IntoTrash(const SystemCalls& calls, const TrashFolders& folders, const std::string& name,
               const std::string& path, TrashWay way, const std::function<bool()>& goOn) {
    const std::string text = TrashInfoText(path, Now());
    for (int attempt = 1; attempt <= TrashNameAttempts; ++attempt) {
        const std::string trashed = TrashedName(name, attempt);
        const std::string infoName = trashed + ".trashinfo";
        const Info info = WriteInfo(calls, folders.info.Get(), infoName, text);
        if (info == Info::NameTaken) continue;
        if (info == Info::Failed) return false;
        // The info file's entry durable before the file moves, so that a trashed file never
        // comes back from a crash without it.
        SyncFolderQuietly(calls, folders.info.Get());
        if (PutInto(calls, name, folders.files.Get(), trashed, way, goOn) == 0) {
            // The move made durable: the file's new entry, then the folder it left. A folder
            // that cannot be synced leaves it to the system, as every other program does.
            SyncFolderQuietly(calls, folders.files.Get());
            if (way != TrashWay::Move) return true;
            if (const auto here = OpenFolder(calls, AT_FDCWD, "."))
                SyncFolderQuietly(calls, here->Get());
            return true;
        }
        const int error = errno;
        calls.unlinkat(folders.info.Get(), infoName.c_str(), 0);
        if (error != EEXIST) return false;
    }
    return false;
}

// The home trash, with Path= absolute; never for a file inside it.
bool IntoHomeTrash(const SystemCalls& calls, const TrashRoots& roots, const std::string& name,
                   const std::string& path, TrashWay way, const std::function<bool()>& goOn) {
    if (path.starts_with(roots.homeTrash + "/")) return false;
    const auto folders = HomeTrash(calls, roots);
    return folders && IntoTrash(calls, *folders, name, path, way, goOn);
}

}  // namespace

std::optional<TrashRoots> DesktopTrashRoots(const SystemCalls& calls) {
    TrashRoots roots;
    std::vector<char> buffer(4096);
    while (!calls.getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
    roots.folder = buffer.data();
    roots.uid = ::getuid();

    std::string data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (xdg && xdg[0] == '/') {
        data = xdg;
    } else if (home && home[0] == '/') {
        data = std::string(home) + "/.local/share";
    }
    while (data.size() > 1 && data.back() == '/') data.pop_back();
    if (!data.empty()) {
        // Each missing folder on the way, for the user alone.
        for (std::size_t at = data.find('/', 1);; at = data.find('/', at + 1)) {
            calls.mkdirat(AT_FDCWD, data.substr(0, at).c_str(), 0700);
            if (at == std::string::npos) break;
        }
        struct stat st {};
        if (calls.fstatat(AT_FDCWD, data.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode)) {
            roots.homeMount = MountOf(calls, data);
        }
        roots.homeTrash = data + "/Trash";
    }

    // The volume's top: the last folder up from here on the same mount. A bind mount of a
    // volume's folder shares the volume's device, but not its mount.
    const auto here = MountOf(calls, roots.folder);
    if (!here) return std::nullopt;
    roots.topdir = roots.folder;
    while (roots.topdir != "/") {
        const auto slash = roots.topdir.rfind('/');
        const std::string parent = slash == 0 ? "/" : roots.topdir.substr(0, slash);
        if (MountOf(calls, parent) != here) break;
        roots.topdir = parent;
    }
    return roots;
}

std::optional<Mount> MountOf(const SystemCalls& calls, const std::string& path) {
    return MountAt(calls, AT_FDCWD, path.c_str(), 0);
}

bool PutInFreedesktopTrash(const SystemCalls& calls, const TrashRoots& roots,
                           const std::string& name, TrashWay way,
                           const std::function<bool()>& goOn) {
    const int entry = calls.openat(AT_FDCWD, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (entry < 0) return false;
    const Handle entryHandle(calls, entry);
    const auto st = StatusOf(calls, entry);
    // Only a file or a link goes: a folder of the old file's name is the user's, not the
    // old file, whatever an earlier look at it could not tell.
    if (!st || S_ISDIR(st->st_mode)) return false;
    const auto mount = MountAt(calls, entry, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    const std::string path = roots.folder == "/" ? "/" + name : roots.folder + "/" + name;
    if (roots.homeMount && mount == roots.homeMount) {
        return IntoHomeTrash(calls, roots, name, path, way, goOn);
    }

    // Path= is absolute in the home trash and relative to the volume's top in a volume's own,
    // so that a stick's trash still knows its files when it is mounted elsewhere.
    const std::string top = roots.topdir == "/" ? "/" : roots.topdir + "/";
    if (path.compare(0, top.size(), top) != 0) return false;
    const std::string fromTop = path.substr(top.size());
    // A file inside a trash is not trashed into it, where it would take another's info.
    if (fromTop.starts_with(".Trash/") || fromTop.starts_with(".Trash-")) return false;
    if (const auto folders = VolumeTrash(calls, roots)) {
        if (IntoTrash(calls, *folders, name, fromTop, way, goOn)) return true;
    }
    // A volume whose trash cannot be had or cannot take the file (a top the user may not
    // write, as a bind mount's may be) leaves the home trash, as the standard allows.
    return roots.homeMount && IntoHomeTrash(calls, roots, name, path, way, goOn);
}

}  // namespace conversion
