/*
 * Supplies the tests with their POSIX side: which system call stands for a step of the program,
 * which rules make that call fail, and which error text should follow. A Fault becomes a list of
 * CallFault rules in OwnCallFaults; the small predicates look at descriptor, flags or offset, so
 * one call can fail on a folder and still work on a file. CannotInject says beforehand when the
 * current folder's file system cannot carry a fault. RunIsolated restricts the folder or the
 * process, forks, and rebuilds the child's list of calls from a pipe.
 */
#include <fcntl.h>
#include <grp.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "FaultTable.h"
#include "Platform.h"
#include "conversion/SystemCalls.h"

namespace platform {
namespace fs = std::filesystem;
using conversion::SystemCalls;

namespace {

// O_RDONLY is zero on Linux, so it cannot be tested as a bit: the access mode is masked out and
// compared. Opens with O_DIRECTORY are left out, or a fault meant for a file would hit a folder's
// open too.
bool OpensForReading(const char*, int flags, mode_t) {
    return (flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY);
}

// fsync serves files and folders alike, so the descriptor itself is asked. If fstat fails the
// answer is false and the sync goes through unfaulted.
bool SyncsAFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

bool ReachesFaultOffset(int, void*, std::size_t size, off_t offset) {
    // The end of the read is exclusive: 4096 bytes starting 4096 before the fault offset stop just
    // short of it and pass, while the same read one byte later matches.
    return static_cast<std::uint64_t>(offset) + size > ReadBackFaultOffset;
}

bool Direct(int fd) { return (::fcntl(fd, F_GETFL) & O_DIRECT) != 0; }

bool ReadsPastTheCache(int fd, void*, std::size_t, off_t) { return Direct(fd); }

// Matches just the F_SETFL that turns O_DIRECT on; one that clears it again is let through.
bool SwitchesPastTheCache(int, int command, int argument) {
    return command == F_SETFL && (argument & O_DIRECT);
}

// A read past the cache from a device of 16 KiB blocks, in smaller ones.
bool ReadsPastTheCacheInSmallBlocks(int fd, void* out, std::size_t size, off_t offset) {
    constexpr std::uintptr_t Block = 16 * 1024;
    // One misaligned value out of size, offset and buffer address is enough to match: 4096 bytes
    // at offset 0 leave a remainder of 4096 and match, while 16384 bytes at 32768 into a buffer
    // aligned to 16384 do not.
    return Direct(fd) &&
           (size % Block || offset % Block || reinterpret_cast<std::uintptr_t>(out) % Block);
}

void EveryPageCached(int& result, void*, std::size_t length, unsigned char* pages) {
    // Rounds up to whole pages of 4096, one byte of the vector for each: a length of 4097 gives
    // 8193 / 4096 = 2. The value 1 sets the low bit, which mincore uses for a resident page.
    std::fill_n(pages, (length + 4095) / 4096, 1);
    result = 0;
}

void OnADevice(int&, int, struct statfs* fs) { fs->f_type = EXT4_SUPER_MAGIC; }

// A cache that keeps the file's pages, however asked to drop them, on a file system with a
// device behind it, whatever the folder of the test lies on; and then `more`.
std::vector<CallFault> CacheKept(std::vector<CallFault> more = {}) {
    std::vector<CallFault> faults{Every("posix_fadvise", Ignored{}),
                                  Every("mincore", After{EveryPageCached}),
                                  Every("fstatfs", After{OnADevice})};
    faults.insert(faults.end(), more.begin(), more.end());
    return faults;
}

}  // namespace

const PlatformCalls& ThisPlatform() {
    // The designated initializers must keep the order in which PlatformCalls declares its fields.
    // No readingBack predicate is given, because pread already differs by name from the read used
    // for the source.
    static const PlatformCalls calls{.open = "open",
                                     .rename = "renameat2",
                                     .remove = "unlinkat",
                                     .forReading = OpensForReading,
                                     .read = "read",
                                     .write = "write",
                                     .dataSync = "fdatasync",
                                     .sync = "fsync",
                                     .setLength = "ftruncate",
                                     .readBack = "pread",
                                     .pastFaultOffset = ReachesFaultOffset,
                                     .io = EIO,
                                     .accessDenied = EACCES,
                                     .lengthRefused = EPERM};
    return calls;
}

// Syncs of the data during the run and of the whole file at its end are calls of their own,
// and folders are synced; reads past the cache are a switch of the descriptor's mode.
std::vector<CallFault> OwnCallFaults(Fault fault, const Counters& n) {
    switch (fault) {
        case Fault::FailingDataSync:
            return {Every("fdatasync", Fail{EIO})};
        case Fault::SyncsFailAfterTheFirst:
            // The first fdatasync passes and those from the second on fail, counted in n.syncs.
            // fsync is a separate call with no count, so it fails each time.
            return {From(2, "fdatasync", Fail{EIO}, {}, n.syncs), Every("fsync", Fail{EIO})};
        case Fault::FolderSyncUnsupported:
            return {Every("fsync", Fail{EINVAL}, SyncsAFolder)};
        case Fault::FailingFolderSync:
            return {Every("fsync", Fail{EIO}, SyncsAFolder)};
        case Fault::CacheKept:
            return CacheKept();
        case Fault::CacheKeptAndBypassRefused:
            // Here the switch to O_DIRECT itself is refused. In the next case the switch succeeds
            // and the reads after it fail; in the one after that, reads aligned to 16 KiB still
            // work.
            return CacheKept({Every("fcntl", Fail{EINVAL}, SwitchesPastTheCache)});
        case Fault::CacheKeptAndBypassReadsRefused:
            return CacheKept({Every("pread", Fail{EINVAL}, ReadsPastTheCache)});
        case Fault::CacheKeptAndLargeBlocks:
            return CacheKept({Every("pread", Fail{EINVAL}, ReadsPastTheCacheInSmallBlocks)});
        case Fault::DeviceDiffersFromCache:
            return CacheKept({Every("pread", ReadGives{Data::FlippedByte, DeviceDifferenceOffset},
                                    ReadsPastTheCache)});
        default:
            return {};  // the same as on Windows (Platform.cpp)
    }
}

std::string Reason(Error error) {
    // These are the C library's untranslated messages for the matching errno values, so a fault's
    // code and its text here must change together: InjectedIo goes with EIO, BypassRefused with
    // EINVAL.
    switch (error) {
        case Error::TargetIsAFolder:
            return "Is a directory";
        case Error::AccessDenied:
            return "Permission denied";
        case Error::FileTooLarge:
            return "File too large";
        case Error::InjectedIo:
            return "Input/output error";
        case Error::LengthRefused:
            return "Operation not permitted";
        case Error::BypassRefused:
            return "Invalid argument";
    }
    return {};
}

std::optional<std::string> CannotIsolate(const Isolation&) { return std::nullopt; }

// Reads past the cache that must work need a file system with a device behind its cache.
std::optional<std::string> CannotInject(Fault fault) {
    // Faults that refuse the bypass can run anywhere, since no direct read has to succeed for
    // them.
    if (fault != Fault::CacheKept && fault != Fault::CacheKeptAndLargeBlocks &&
        fault != Fault::DeviceDiffersFromCache) {
        return std::nullopt;
    }
    struct statfs fs {};
    if (::statfs(".", &fs) == 0 && (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)) {
        return "the test's folder lies in memory (tmpfs), where nothing can be read past the "
               "cache";
    }
    return std::nullopt;
}

std::optional<std::string> CannotMake(Special) { return std::nullopt; }

// ASSERT_EQ needs a function returning void and leaves just this helper; the calling test goes on
// after a failure.
void MakePipe(const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); }

std::string DeviceTakingEveryByte() { return "/dev/null"; }

void WaitsPassAtOnce(conversion::SystemCalls&) {}

void IsolateCalls(const Isolation&, conversion::SystemCalls&) {}

// flock locks belong to the open file description, so this one conflicts with another open of the
// file even within the same process. The returned pointer is null, yet its deleter still runs and
// closes the descriptor, which frees the lock: keep the pointer alive, and don't test it for null.
std::shared_ptr<void> HoldAsARunWritingIt(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << name;
    return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
}

void FailRemovalOf(conversion::SystemCalls& calls, const std::string& name) {
    // The name is captured by value because the rule outlives this function. The entry must be
    // spelled exactly as it is passed to unlinkat.
    fixtures::Inject(calls, Every("unlinkat", Fail{EIO},
                                  [name](int, const char* entry, int) { return entry == name; }));
}

void ForecastThrows(conversion::SystemCalls& calls) {
    fixtures::Inject(calls, Every("faccessat", OutOfMemory{}));
}

void ForecastNoRemoval(conversion::SystemCalls& calls) {
    fixtures::Inject(calls, Every("faccessat", Fail{EACCES}));
}

// The run goes in a child process with its own limits, or as an unprivileged user in a
// folder whose entries it cannot change; it hands its calls back through a pipe.
HostCalls RunIsolated(const Isolation& isolation, const std::string& targetName,
                      const std::function<HostCalls()>& run) {
    const bool unprivileged = isolation.undeletableTarget || isolation.unlistableFolder;
    if (!unprivileged && !isolation.fileSizeLimit) return run();

    const fs::path folder = fs::current_path();
    if (isolation.undeletableTarget) {
        // Removing an entry depends on write permission on the folder, not on the file. The folder
        // is therefore opened up first, the target made writable for the other user, and the
        // folder's write permission taken away last.
        fs::permissions(folder, fs::perms(0755));
        // Through a link to a device the test does not own, this may fail; the device is open.
        std::error_code ec;
        fs::permissions(folder / targetName, fs::perms(0666), ec);
        fs::permissions(folder, fs::perms(0555));
    }
    // Others may write to and search the folder but not read it, so entries can be made and
    // reached by name while opening the folder for reading is refused.
    if (isolation.unlistableFolder) fs::permissions(folder, fs::perms(0733));
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        // The order matters: once setuid has given up root, setgroups and setgid would be refused.
        if (unprivileged && ::geteuid() == 0) {
            // Root ignores folder permissions; nobody does not.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(3);
            }
        }
        // Ignoring SIGXFSZ lets a write past the limit fail with EFBIG instead of killing the
        // process. Both settings are made after the fork, so the test program keeps its own.
        if (isolation.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*isolation.fileSizeLimit, *isolation.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
        }
        std::string out;
        // A zero byte ends each call, so the text of a call may hold spaces or line breaks.
        for (const std::string& call : run()) out += call + '\0';
        const bool sent =
            ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(sent ? 0 : 5);
    }
    ::close(fds[1]);
    std::string in;
    char chunk[4096];
    // The loop ends when no write end is left open, which is why the parent closes its own first.
    // Reading comes before waitpid because a child with more output than the pipe holds would
    // block, and both would wait forever.
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        in.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Gives the owner full rights back without touching the other bits: 0555 becomes 0755. Without
    // this the folder's entries could not be cleared by an ordinary owner.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the isolated run could not be set up (status " << status << ")";
    HostCalls calls;
    // "a\0bc\0" yields "a" from 0 to 1 and "bc" from 2 to 4; the search from 5 finds nothing and
    // stops. Text without a closing zero byte is dropped.
    for (std::size_t start = 0, end; (end = in.find('\0', start)) != std::string::npos;
         start = end + 1) {
        calls.push_back(in.substr(start, end - start));
    }
    return calls;
}

}  // namespace platform
