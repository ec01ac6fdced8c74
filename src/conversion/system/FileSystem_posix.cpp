// The file layer's POSIX side: the system's calls, and the system's ways of telling a
// regular file, a file's identity and what is in its cache.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "conversion/SystemCalls.h"
#include "files/FileError.h"
#include "run/OldFile.h"
#include "system/FileSystem.h"

// The one use of ioctl that the file layer makes, the row ioctl_getflags: a file's flags.
static int ioctl_getflags(int fd, unsigned long request, int* flags) {
    return ::ioctl(fd, request, flags);
}

namespace conversion {

// Each row's system function, called with the arguments the row's type gives it, so that
// one of several overloads or a variadic one (open, openat, fcntl) is called as C calls it.
SystemCallsPtr RealSystemCalls() {
    static const SystemCallsPtr calls = std::make_shared<const SystemCalls>(SystemCalls{
#define PELLAMOR_CALL(name, type) .name = [](auto... arguments) { return ::name(arguments...); },
#include PELLAMOR_SYSTEM_CALL_ROWS
#undef PELLAMOR_CALL
    });
    return calls;
}

namespace {

std::string Reason(int error) { return std::generic_category().message(error); }

[[noreturn]] void Fail(const char* operation, const std::string& name, int error = errno) {
    throw FileError(operation, name, Reason(error));
}

// Opens without blocking, so that a pipe with no writer or a device cannot hang the open. A
// file it creates is the user's alone (0600) until it is given the access it keeps
// (GiveAccess), so that nobody reads a new file that is more open than the old one.
int OpenNonBlocking(const SystemCalls& calls, const std::string& name, int flags) {
    for (;;) {
        const int fd = calls.open(name.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Keeps an open file only when it is a regular one, switched back to blocking I/O.
system::OpenFile KeepRegular(const SystemCalls& calls, int fd, const std::string& name) {
    if (fd < 0) Fail("open", name);
    system::OpenFile file{Handle(calls, fd)};
    struct stat st {};
    if (calls.fstat(fd, &st) != 0) Fail("open", name);
    if (S_ISDIR(st.st_mode)) Fail("open", name, EISDIR);
    if (!S_ISREG(st.st_mode)) throw FileError("open", name, "Not a regular file");
    const int status = calls.fcntl(fd, F_GETFL, 0);
    if (status < 0 || calls.fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) Fail("open", name);
    file.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    file.size = static_cast<std::uint64_t>(st.st_size);
    file.changed = static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1'000'000'000u +
                   static_cast<std::uint64_t>(st.st_ctim.tv_nsec);
    return file;
}

}  // namespace

void Handle::CloseQuietly() noexcept {
    if (std::exchange(open_, false)) calls_->close(native_);
}

// An inode number is never unknown: the status of the name tells it.
std::optional<FileIdentity> IdentityOf(const SystemCalls& calls, const std::string& name) {
    struct stat st {};
    if (calls.fstatat(AT_FDCWD, name.c_str(), &st, 0) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

namespace system {

OpenFile OpenForReading(const SystemCalls& calls, const std::string& name) {
    OpenFile file = KeepRegular(calls, OpenNonBlocking(calls, name, O_RDONLY), name);
#ifdef POSIX_FADV_SEQUENTIAL
    // Only a hint: a larger read-ahead for a file read once from start to end.
    calls.posix_fadvise(file.handle.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return file;
}

OpenFile OpenForWriting(const SystemCalls& calls, const std::string& name, Existing existing,
                        const std::string& shownName) {
    bool created = existing != Existing::Only;
    int fd = created ? OpenNonBlocking(calls, name, O_RDWR | O_CREAT | O_EXCL) : -1;
    if ((fd < 0 && errno == EEXIST && existing == Existing::WrittenOver) ||
        existing == Existing::Only) {
        created = false;
        // Never through a link: another user of a shared folder may have planted one that
        // leads to a file of this user's.
        fd = OpenNonBlocking(calls, name, O_RDWR | O_NOFOLLOW);
    }
    OpenFile file = KeepCreatedOrRemove(calls, name, created && fd >= 0,
                                        [&] { return KeepRegular(calls, fd, shownName); });
    file.created = created;
    // Advisory: a file system without locks leaves the file as unheld as before.
    calls.flock(file.handle.Get(), LOCK_EX | LOCK_NB);
    return file;
}

std::size_t ReadSome(const SystemCalls& calls, Handle::Native handle, const std::string& name,
                     std::uint8_t* out, std::size_t size) {
    for (;;) {
        const ssize_t got = calls.read(handle, out, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) Fail("read", name);
    }
}

std::size_t WriteSome(const SystemCalls& calls, Handle::Native handle, const std::string& name,
                      const std::uint8_t* bytes, std::size_t size, std::uint64_t) {
    for (;;) {
        const ssize_t put = calls.write(handle, bytes, size);
        if (put > 0) return static_cast<std::size_t>(put);
        if (put < 0 && errno == EINTR) continue;
        Fail("write", name, put < 0 ? errno : EIO);
    }
}

void StartWriteOut(const SystemCalls& calls, Handle::Native handle, std::uint64_t offset,
                   std::size_t size) noexcept {
    // Its result is not needed: a failure shows again at the next sync.
    calls.sync_file_range(handle, static_cast<off_t>(offset), static_cast<off_t>(size),
                          SYNC_FILE_RANGE_WRITE);
}

void SyncData(const SystemCalls& calls, Handle::Native handle, const std::string& name) {
    while (calls.fdatasync(handle) != 0) {
        if (errno != EINTR) Fail("sync", name);
    }
}

void Sync(const SystemCalls& calls, Handle::Native handle, const std::string& name) {
    while (calls.fsync(handle) != 0) {
        if (errno != EINTR) Fail("sync", name);
    }
}

std::uint64_t SizeOf(const SystemCalls& calls, Handle::Native handle, const std::string& name) {
    struct stat st {};
    if (calls.fstat(handle, &st) != 0) Fail("find the length of", name);
    return static_cast<std::uint64_t>(st.st_size);
}

void SetLength(const SystemCalls& calls, Handle::Native handle, const std::string& name,
               std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        Fail("set the length of", name, EFBIG);
    }
    while (calls.ftruncate(handle, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) Fail("set the length of", name);
    }
}

std::optional<VolumeSpace> SpaceOfCurrentFolder(const SystemCalls& calls) {
    struct statvfs st {};
    if (calls.statvfs(".", &st) != 0) return std::nullopt;
    // A volume of no blocks tells nothing (FAT32 through fusefat says so of every stick).
    if (st.f_blocks == 0) return std::nullopt;
    return VolumeSpace{static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize,
                       static_cast<std::uint64_t>(st.f_frsize)};
}

std::optional<FileSizeLimit> FileSizeLimitOfCurrentFolder(const SystemCalls& calls) {
    const int fd = calls.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const Handle folder(calls, fd);
    struct statfs fs {};
    if (calls.fstatfs(fd, &fs) != 0) return std::nullopt;
#ifdef __linux__
    // Linux's vfat driver serves FAT12, FAT16 and FAT32 alike, whose sizes are 32-bit.
    if (fs.f_type == MSDOS_SUPER_MAGIC) return FileSizeLimit{"FAT32", 0xFFFF'FFFFull};
#endif
    return std::nullopt;
}

bool RemoveEntry(const SystemCalls& calls, const std::string& name) {
    // unlinkat removes a link itself and refuses a folder.
    return calls.unlinkat(AT_FDCWD, name.c_str(), 0) == 0;
}

bool RemoveUnusedFile(const SystemCalls& calls, const std::string& name) {
    const int fd = OpenNonBlocking(calls, name, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    const Handle held(calls, fd);
    if (calls.flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    return calls.unlinkat(AT_FDCWD, name.c_str(), 0) == 0;
}

bool KeepUnderSecondName(const SystemCalls&, const std::string&, const std::string&, bool) {
    return false;
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

bool WaitingOutHolds(const SystemCalls&, const std::string&, const std::function<bool()>& attempt) {
    return attempt();
}

SystemCallsPtr EndingWaitsWhen(const SystemCallsPtr& calls, std::function<bool()>) { return calls; }

SystemCallsPtr NotWaiting(const SystemCallsPtr& calls) { return calls; }

namespace {

// Whether a regular file is marked immutable or append-only (chattr +i, +a), which no one may
// remove or rename, whatever the folder allows. False where its flags cannot be read.
bool MarkedUnremovable(const SystemCalls& calls, const std::string& name) {
#ifdef FS_IOC_GETFLAGS
    const int fd = calls.open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return false;
    const Handle file(calls, fd);
    int flags = 0;
    return calls.ioctl_getflags(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
#else
    (void)calls;
    (void)name;
    return false;
#endif
}

}  // namespace

bool MayRemoveEntry(const SystemCalls& calls, const std::string& name) {
    struct stat folder {
    }, entry{};
    if (calls.fstatat(AT_FDCWD, ".", &folder, 0) != 0 ||
        calls.fstatat(AT_FDCWD, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        return true;
    }
    if (S_ISREG(entry.st_mode) && MarkedUnremovable(calls, name)) return false;
    if (calls.faccessat(AT_FDCWD, ".", W_OK | X_OK, AT_EACCESS) != 0) {
        return errno != EACCES && errno != EPERM && errno != EROFS;
    }
    // In a folder with the sticky bit (a shared one, /tmp-like) only the owner of the entry
    // or of the folder may remove it.
    const uid_t self = ::geteuid();
    return !(folder.st_mode & S_ISVTX) || self == 0 || entry.st_uid == self ||
           folder.st_uid == self;
}

bool CurrentFolderIsReadOnly(const SystemCalls& calls) {
    struct statvfs st {};
    return calls.statvfs(".", &st) == 0 && (st.f_flag & ST_RDONLY);
}

FolderHold HoldCurrentFolder(const SystemCalls& calls, Handle& held) {
    const int fd = calls.open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return FolderHold::Unavailable;
    Handle folder(calls, fd);
    if (calls.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? FolderHold::HeldByAnother : FolderHold::Unavailable;
    }
    held = std::move(folder);
    return FolderHold::Taken;
}

namespace {

// The umask, which the system tells only by setting it: set to the narrowest for a moment,
// so that a file another thread creates meanwhile is only ever the more private for it.
mode_t CurrentUmask() {
    const mode_t mask = ::umask(077);
    ::umask(mask);
    return mask;
}

bool IsOwnAttribute(std::string_view attribute) {
    // The access list, which holds the rights of named users and groups, and the user's own
    // attributes. Others (security.*, trusted.*) are the system's or an administrator's.
    return attribute == "system.posix_acl_access" || attribute.starts_with("user.");
}

}  // namespace

std::optional<FileAccess> AccessOf(const SystemCalls& calls, const std::string& name) {
    struct stat st {};
    if (calls.fstatat(AT_FDCWD, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    FileAccess access{st.st_mode & 0777u, st.st_gid, {}};
    // Its attributes are read from the file itself; one the user may not read keeps them.
    const int fd = calls.open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0) return access;
    const Handle file(calls, fd);
    struct stat opened {};
    if (calls.fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        return access;
    }
    std::vector<char> names(4096);
    ssize_t listed;
    while ((listed = calls.flistxattr(fd, names.data(), names.size())) < 0 && errno == ERANGE &&
           names.size() < 1024 * 1024) {
        names.resize(names.size() * 4);
    }
    std::vector<char> value(64 * 1024);
    for (ssize_t at = 0; at < listed;) {
        const std::string attribute(names.data() + at);
        at += static_cast<ssize_t>(attribute.size()) + 1;
        if (!IsOwnAttribute(attribute)) continue;
        const ssize_t size = calls.fgetxattr(fd, attribute.c_str(), value.data(), value.size());
        if (size >= 0) {
            access.attributes.emplace_back(attribute,
                                           std::vector<char>(value.begin(), value.begin() + size));
        }
    }
    return access;
}

std::optional<FileAccess> AccessNoWiderThan(const SystemCalls& calls, const std::string& source) {
    struct stat st {};
    if (calls.fstatat(AT_FDCWD, source.c_str(), &st, 0) != 0) return std::nullopt;
    return FileAccess{st.st_mode & 0666u & ~static_cast<std::uint32_t>(CurrentUmask()), {}, {}};
}

void GiveAccess(const SystemCalls& calls, const FileAccess& access, Handle::Native to) {
    // Each is given where it can be, and otherwise left as the file was made, for the user
    // alone. None of them fails the run, which must not be lost for a right the user did not
    // ask for.
    bool grouped = true;
    if (access.group) {
        struct stat st {};
        grouped = calls.fchown(to, static_cast<uid_t>(-1), *access.group) == 0 ||
                  (calls.fstat(to, &st) == 0 && st.st_gid == *access.group);
    }
    // Rights meant for the old file's group are not given to another one.
    calls.fchmod(to, grouped ? access.mode : access.mode & ~070u);
    for (const auto& [attribute, value] : access.attributes) {
        if (!grouped && attribute == "system.posix_acl_access") continue;
        calls.fsetxattr(to, attribute.c_str(), value.data(), value.size(), 0);
    }
}

void Rename(const SystemCalls& calls, const std::string& from, const std::string& to,
            Replace replace) {
    const unsigned flags = replace == Replace::Yes ? 0 : RENAME_NOREPLACE;
    if (calls.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0) return;
    // A file system without RENAME_NOREPLACE (some FUSE ones): the name is checked first,
    // which leaves a moment for another program to take it.
    if ((errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) && flags != 0) {
        struct stat st {};
        if (calls.fstatat(AT_FDCWD, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            Fail("give the new file the name", to, EEXIST);
        }
        if (calls.renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return;
    }
    Fail("give the new file the name", to);
}

void SyncFolder(const SystemCalls& calls, const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(name).parent_path();
    const char* path = folder.empty() ? "." : folder.c_str();
    int fd;
    do {
        fd = calls.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    // A folder the user may enter and write but not list cannot be opened for its sync; its
    // entry is then left to the system, as it would be without the sync.
    if (fd < 0 && (errno == EACCES || errno == EPERM)) return;
    if (fd < 0) Fail("sync the folder of", name);
    const Handle folderHandle(calls, fd);
    if (calls.fsync(fd) == 0) return;
    // Some network and FUSE file systems cannot sync a folder at all.
    if (errno == EINVAL || errno == EBADF) return;
    Fail("sync the folder of", name);
}

namespace {

// Each read past the cache waits for the device, which a larger read keeps busy with more at
// once: on a fast disk a read that took less than QuickRead doubles the next, up to
// LargestReadBack, and one that took more than SlowRead halves it, so that on a slow stick the
// read in flight, which Cancel waits for, stays at ReadBackBlock, a tenth of a second there.
// Two buffers of the largest (8 MiB): one is checked while the other is read into.
constexpr std::size_t ReadBackBlock = 1024 * 1024;
constexpr std::size_t LargestReadBack = 4 * ReadBackBlock;
constexpr double QuickRead = 0.01, SlowRead = 0.05;  // seconds
constexpr std::size_t LargePage = 2 * 1024 * 1024;   // on x86-64 and most others
// What reads past the cache (O_DIRECT) ask of offsets, sizes and buffers: the file system's
// own figure where the system tells it, 4 KiB otherwise; a refusal doubles it, up to this.
constexpr std::size_t DefaultDirectAlignment = 4096;
constexpr std::size_t MostDirectAlignment = 64 * 1024;
static_assert(ReadBackBlock % MostDirectAlignment == 0);
static_assert(LargestReadBack % ReadBackBlock == 0 && LargestReadBack % LargePage == 0);

// Whether any page of the file's first `length` bytes is in the system's cache; true when
// that cannot be told.
bool AnyPageCached(const SystemCalls& calls, int fd, std::uint64_t length) {
    if (length == 0) return false;
    void* const map = calls.mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return true;
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t pages = (length + page - 1) / page;
    std::vector<unsigned char> resident(
        static_cast<std::size_t>(std::min<std::uint64_t>(pages, 65536)));
    bool cached = false;
    for (std::uint64_t first = 0; first < pages && !cached; first += resident.size()) {
        const std::uint64_t count = std::min<std::uint64_t>(resident.size(), pages - first);
        auto* const start = static_cast<unsigned char*>(map) + first * page;
        if (calls.mincore(start, count * page, resident.data()) != 0) {
            cached = true;
            break;
        }
        cached =
            std::any_of(resident.begin(), resident.begin() + static_cast<std::ptrdiff_t>(count),
                        [](unsigned char p) { return p & 1; });
    }
    calls.munmap(map, length);
    return cached;
}

// Whether the file's pages stand for a device's blocks; a file system in memory (tmpfs,
// ramfs) has none, and its cache is all there is to read.
bool DeviceBehindCache(const SystemCalls& calls, int fd) {
    struct statfs fs {};
    if (calls.fstatfs(fd, &fs) != 0) return true;
#ifdef __linux__
    return fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC;
#else
    return true;
#endif
}

// The alignment reads past the cache ask for, where the kernel tells it (Linux 6.1 on).
std::size_t DirectAlignment(const SystemCalls& calls, int fd) {
#ifdef STATX_DIOALIGN
    struct statx st {};
    if (calls.statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &st) == 0 &&
        (st.stx_mask & STATX_DIOALIGN) && st.stx_dio_offset_align > 0) {
        const std::size_t align = std::max(st.stx_dio_mem_align, st.stx_dio_offset_align);
        if (align <= MostDirectAlignment) return align;
    }
#endif
    (void)calls;
    (void)fd;
    return DefaultDirectAlignment;
}

[[noreturn]] void CannotCheck(const std::string& name, int error) {
    throw FileError(
        "check", name,
        "it could not be read from the disk past the system's cache (" + Reason(error) + ")");
}

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// Reads the first `length` bytes of the file, past the cache (`direct`) at `alignment` or a
// larger one where the device refuses it, or through the cache, handing each piece to `take`
// until it declines one. Tells the bytes delivered and the error that ended the reads early.
struct Reading {
    std::uint64_t delivered = 0;
    int error = 0;
};

// One read at a time, made on a thread of its own, so that the caller checks the piece read
// before while the device is busy with the next: the read-back then costs the device's time,
// not that and the checking's. Only one read is ever in flight, and it is waited for before
// the reads end. Where no thread can be had, each read is made at once, on the caller's.
class ReadInTurn {
  public:
    struct Result {
        ssize_t got = 0;
        int error = 0;
        double took = 0;            // seconds
        std::exception_ptr thrown;  // by the call, carried over to the caller's thread
    };

    ReadInTurn(const SystemCalls& calls, int handle) : calls_(calls), handle_(handle) {
        try {
            thread_ = std::thread([this] { Serve(); });
        } catch (const std::system_error&) {
        }
    }
    ReadInTurn(const ReadInTurn&) = delete;
    ReadInTurn& operator=(const ReadInTurn&) = delete;
    ~ReadInTurn() {
        if (!thread_.joinable()) return;
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void Start(std::uint8_t* buffer, std::size_t want, std::uint64_t offset) {
        if (!thread_.joinable()) {
            result_ = Read({buffer, want, offset});
            return;
        }
        {
            const std::lock_guard lock(mutex_);
            job_ = {buffer, want, offset};
            asked_ = true;
        }
        changed_.notify_all();
    }

    // The read started last, once it has returned.
    Result Wait() {
        if (!thread_.joinable()) return result_;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !asked_ && done_; });
        done_ = false;
        if (result_.thrown) std::rethrow_exception(std::exchange(result_.thrown, nullptr));
        return result_;
    }

  private:
    struct Job {
        std::uint8_t* buffer = nullptr;
        std::size_t want = 0;
        std::uint64_t offset = 0;
    };

    Result Read(const Job& job) const {
        const auto start = std::chrono::steady_clock::now();
        Result result;
        result.got = calls_.pread(handle_, job.buffer, job.want, static_cast<off_t>(job.offset));
        result.error = result.got < 0 ? errno : 0;
        result.took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result;
    }

    void Serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return asked_ || stopping_; });
            if (!asked_) return;
            const Job job = job_;
            lock.unlock();
            Result result;
            try {
                result = Read(job);
            } catch (...) {
                result.thrown = std::current_exception();
            }
            lock.lock();
            result_ = result;
            asked_ = false;
            done_ = true;
            changed_.notify_all();
        }
    }

    const SystemCalls& calls_;
    const int handle_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Job job_;
    Result result_;
    bool asked_ = false;  // a read waits to be made, or is being made
    bool done_ = false;   // a read has returned and its result not yet taken
    bool stopping_ = false;
    std::thread thread_;  // last: it starts once everything above is ready
};

// `buffers` are two of LargestReadBack: the piece read last is checked in one while the next
// is read into the other. Before each read `take` is asked, with no bytes, whether the reads
// are still wanted, so that a read-back given up (Cancel) starts no further read.
Reading ReadPieces(const SystemCalls& calls, int handle, std::uint64_t length, bool direct,
                   std::size_t alignment, std::array<std::uint8_t*, 2> buffers,
                   const std::function<bool(std::span<const std::uint8_t>)>& take) {
    Reading reading;
    if (length == 0 || !take({})) return reading;
    std::size_t block = ReadBackBlock;
    const auto wantAt = [&](std::uint64_t offset) {
        std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(block, length - offset));
        if (direct) want = (want + alignment - 1) / alignment * alignment;
        return want;
    };
    ReadInTurn reads(calls, handle);
    std::size_t slot = 0;
    std::uint64_t offset = 0;  // of the read in flight
    reads.Start(buffers[slot], wantAt(offset), offset);
    for (;;) {
        const ReadInTurn::Result result = reads.Wait();
        if (direct && result.got > 0) {
            if (result.took < QuickRead) block = std::min(2 * block, LargestReadBack);
            if (result.took > SlowRead) block = std::max(block / 2, ReadBackBlock);
        }
        if (result.error == EINTR) {
            reads.Start(buffers[slot], wantAt(offset), offset);
            continue;
        }
        if (direct && result.error == EINVAL) {
            // A device of larger blocks than the alignment tried: a larger one, or none works.
            if (alignment * 2 > MostDirectAlignment) {
                reading.error = EINVAL;
                break;
            }
            alignment = std::max(alignment * 2, DefaultDirectAlignment);
            reads.Start(buffers[slot], wantAt(offset), offset);
            continue;
        }
        if (result.error != 0) {
            reading.error = result.error;
            break;
        }
        if (result.got == 0) break;
        const auto useful = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(result.got), length - offset));
        const std::span<const std::uint8_t> piece(buffers[slot], useful);
        offset += useful;
        reading.delivered = offset;
        // The next read goes out before this piece is checked.
        const bool next = offset < length && take({});
        if (next) reads.Start(buffers[1 - slot], wantAt(offset), offset);
        const bool taken = take(piece);
        if (!next) break;
        if (!taken) {
            reads.Wait();  // the one read in flight, whose buffer is about to go
            break;
        }
        slot = 1 - slot;
    }
    return reading;
}

}  // namespace

// Read past the cache (O_DIRECT) from the start, at the file system's alignment or a larger
// one: the device's blocks land in one buffer of the program's, and the cache makes no page for
// them. A read through the cache, its pages dropped first, would have the system find, clear
// and fill a page for every 4 KiB of the file once more, at a cost that varies with what the
// machine's memory went through before (freed pages handed back to a virtual machine's host,
// say): runs that took twice as long, all of it in the kernel. Only where the device cannot be
// read so are the file's pages dropped, once more where some stay, and read through the cache
// where none does; where some still stay, the file cannot be checked, which is a failure. Only
// a file system with no device behind its cache (tmpfs) is read as it is.
std::uint64_t ReadBack(const SystemCalls& calls, Handle::Native handle, const std::string& name,
                       std::uint64_t length,
                       const std::function<bool(std::span<const std::uint8_t>)>& take) {
    const std::unique_ptr<void, FreeDeleter> memory(
        std::aligned_alloc(LargePage, 2 * LargestReadBack));
    if (!memory) Fail("read back", name, ENOMEM);
#ifdef MADV_HUGEPAGE
    // Only a hint: a large read in small pages is split into several requests, in large ones
    // it is one. Asked before the buffer's first byte is touched.
    calls.madvise(memory.get(), 2 * LargestReadBack, MADV_HUGEPAGE);
#endif
    auto* const first = static_cast<std::uint8_t*>(memory.get());
    const std::array<std::uint8_t*, 2> buffer{first, first + LargestReadBack};
    const bool device = DeviceBehindCache(calls, handle);
    int refused = EINVAL;
    if (device) {
        const int flags = calls.fcntl(handle, F_GETFL, 0);
        if (flags >= 0 && calls.fcntl(handle, F_SETFL, flags | O_DIRECT) == 0) {
            const Reading reading = ReadPieces(calls, handle, length, true,
                                               DirectAlignment(calls, handle), buffer, take);
            calls.fcntl(handle, F_SETFL, flags);
            // Refused from the first read on: the cache is dropped and read through instead.
            if (reading.error != EINVAL || reading.delivered > 0) {
                if (reading.error == EINVAL) CannotCheck(name, EINVAL);
                if (reading.error != 0) Fail("read back", name, reading.error);
                return reading.delivered;
            }
        } else {
            refused = errno;
        }
    }
    calls.posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
    if (device && AnyPageCached(calls, handle, length)) {
        // Pages still being written out when they were first dropped may go now.
        calls.posix_fadvise(handle, 0, 0, POSIX_FADV_DONTNEED);
        if (AnyPageCached(calls, handle, length)) CannotCheck(name, refused);
    }
    calls.posix_fadvise(handle, 0, 0, POSIX_FADV_SEQUENTIAL);  // a larger read-ahead
    const Reading reading = ReadPieces(calls, handle, length, false, 1, buffer, take);
    if (reading.error != 0) Fail("read back", name, reading.error);
    return reading.delivered;
}

void Close(const SystemCalls& calls, Handle& handle, const std::string& name) {
    // POSIX leaves the descriptor's state unspecified after EINTR; Linux has closed it, so
    // it is never closed again.
    if (handle.Open() && calls.close(handle.Release()) != 0) Fail("close", name);
}

}  // namespace system
}  // namespace conversion
