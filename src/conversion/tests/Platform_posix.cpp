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

#include "Platform.h"
#include "conversion/SystemCalls.h"

namespace platform {
namespace fs = std::filesystem;
using conversion::SystemCalls;

namespace {

int FailWith(int error) {
    errno = error;
    return -1;
}

bool IsFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// What the target gives back when it is read back, as a failing or counterfeit stick does.
ssize_t FaultyReadBack(Fault fault, int fd, void* out, std::size_t size, off_t offset) {
    const auto at = static_cast<std::uint64_t>(offset);
    const auto from = ReadBackFaultOffset;
    if (fault == Fault::ReadBackFails && at + size > from) return FailWith(EIO);
    if (fault == Fault::ReadBackEndsEarly) {
        if (at >= from) return 0;
        size = std::min<std::size_t>(size, from - at);
    }
    const ssize_t got = ::pread(fd, out, size, offset);
    if (got <= 0) return got;
    auto* const bytes = static_cast<std::uint8_t*>(out);
    const std::uint64_t end = at + static_cast<std::uint64_t>(got);
    if (fault == Fault::ReadBackZeros && end > from) {
        const std::uint64_t first = std::max(at, from) - at;
        std::fill(bytes + first, bytes + got, 0);
    }
    if (fault == Fault::ReadBackFlippedByte && at <= from && from < end) {
        bytes[from - at] ^= 0xFF;
    }
    return got;
}

bool Direct(int fd) { return (::fcntl(fd, F_GETFL) & O_DIRECT) != 0; }

// A cache that keeps the file's pages, on a file system with a device behind it, whatever
// the folder of the test lies on; and what reads past it do.
void KeepCache(SystemCalls& calls, Fault fault) {
    calls.posix_fadvise = [](int, off_t, off_t, int) { return 0; };
    calls.mincore = [](void*, std::size_t length, unsigned char* pages) {
        std::fill_n(pages, (length + 4095) / 4096, 1);
        return 0;
    };
    calls.fstatfs = [](int fd, struct statfs* fs) {
        const int result = ::fstatfs(fd, fs);
        fs->f_type = EXT4_SUPER_MAGIC;
        return result;
    };
    if (fault == Fault::CacheKeptAndBypassRefused) {
        calls.fcntl = [](int fd, int command, int argument) {
            if (command == F_SETFL && (argument & O_DIRECT)) return FailWith(EINVAL);
            return ::fcntl(fd, command, argument);
        };
    }
    if (fault == Fault::CacheKeptAndBypassReadsRefused) {
        calls.pread = [](int fd, void* out, std::size_t size, off_t offset) -> ssize_t {
            if (Direct(fd)) return FailWith(EINVAL);
            return ::pread(fd, out, size, offset);
        };
    }
    if (fault == Fault::CacheKeptAndLargeBlocks) {
        calls.pread = [](int fd, void* out, std::size_t size, off_t offset) -> ssize_t {
            constexpr std::uintptr_t Block = 16 * 1024;
            if (Direct(fd) &&
                (size % Block || offset % Block || reinterpret_cast<std::uintptr_t>(out) % Block)) {
                return FailWith(EINVAL);
            }
            return ::pread(fd, out, size, offset);
        };
    }
    if (fault == Fault::DeviceDiffersFromCache) {
        calls.pread = [](int fd, void* out, std::size_t size, off_t offset) {
            const ssize_t got = ::pread(fd, out, size, offset);
            const auto at = static_cast<std::uint64_t>(offset);
            if (Direct(fd) && got > 0 && at <= DeviceDifferenceOffset &&
                DeviceDifferenceOffset < at + static_cast<std::uint64_t>(got)) {
                static_cast<std::uint8_t*>(out)[DeviceDifferenceOffset - at] ^= 0xFF;
            }
            return got;
        };
    }
}

}  // namespace

// Each fault replaces the calls it needs.
void InjectInto(SystemCalls& calls, Fault fault, FaultCounts& n) {
    switch (fault) {
        case Fault::None:
            break;
        case Fault::SourceOpenFailsAfterPresenceCheck:
            calls.open = [&n](const char* name, int flags, mode_t mode) {
                const bool reading = (flags & O_ACCMODE) == O_RDONLY && !(flags & O_DIRECTORY);
                if (reading && ++n.opens > 1) return FailWith(EACCES);
                return ::open(name, flags, mode);
            };
            break;
        case Fault::FailingSync:
            calls.fsync = [](int) { return FailWith(EIO); };
            break;
        case Fault::FailingDataSync:
            calls.fdatasync = [](int) { return FailWith(EIO); };
            break;
        case Fault::FailingSyncs:
            calls.fdatasync = [](int) { return FailWith(EIO); };
            calls.fsync = [](int) { return FailWith(EIO); };
            break;
        case Fault::SyncsFailAfterTheFirst:
            calls.fdatasync = [&n](int fd) {
                return ++n.syncs == 1 ? ::fdatasync(fd) : FailWith(EIO);
            };
            calls.fsync = [](int) { return FailWith(EIO); };
            break;
        case Fault::SourceEndsEarly:
            calls.read = [&n](int fd, void* out, std::size_t size) -> ssize_t {
                return ++n.reads == 1 ? ::read(fd, out, size) : 0;
            };
            break;
        case Fault::SlowDataSync:
            calls.fdatasync = [](int fd) {
                ::usleep(100'000);
                return ::fdatasync(fd);
            };
            break;
        case Fault::FolderSyncUnsupported:
            calls.fsync = [](int fd) { return IsFolder(fd) ? FailWith(EINVAL) : ::fsync(fd); };
            break;
        case Fault::FailingFolderSync:
            calls.fsync = [](int fd) { return IsFolder(fd) ? FailWith(EIO) : ::fsync(fd); };
            break;
        case Fault::LengthRefused:
            calls.ftruncate = [](int, off_t) { return FailWith(EPERM); };
            break;
        case Fault::SyncPaceDropsAndRecovers:
            calls.fdatasync = [&n](int fd) {
                ::usleep(PaceDrop(++n.syncs));
                return ::fdatasync(fd);
            };
            break;
        case Fault::ReadPaceDropsAndRecovers:
            calls.read = [&n](int fd, void* out, std::size_t size) {
                ::usleep(PaceDrop(++n.reads));
                return ::read(fd, out, size);
            };
            break;
        case Fault::RandomPace:
            calls.fdatasync = [&n](int fd) {
                ::usleep(n.syncDelay.Next());
                return ::fdatasync(fd);
            };
            calls.read = [&n](int fd, void* out, std::size_t size) {
                ::usleep(n.readDelay.Next());
                return ::read(fd, out, size);
            };
            break;
        case Fault::ReadBackZeros:
        case Fault::ReadBackFlippedByte:
        case Fault::ReadBackEndsEarly:
        case Fault::ReadBackFails:
            calls.pread = [fault](int fd, void* out, std::size_t size, off_t offset) {
                return FaultyReadBack(fault, fd, out, size, offset);
            };
            break;
        case Fault::CacheKept:
        case Fault::CacheKeptAndBypassRefused:
        case Fault::CacheKeptAndBypassReadsRefused:
        case Fault::CacheKeptAndLargeBlocks:
        case Fault::DeviceDiffersFromCache:
            KeepCache(calls, fault);
            break;
        case Fault::OutOfMemoryWhileWriting:
            calls.write = [&n](int fd, const void* bytes, std::size_t size) {
                if (++n.writes >= 3) throw std::bad_alloc();
                return ::write(fd, bytes, size);
            };
            break;
        case Fault::SlowReadBack:
            calls.pread = [&n](int fd, void* out, std::size_t size, off_t offset) {
                ++n.readBacks;
                ::usleep(100'000);
                return ::pread(fd, out, size, offset);
            };
            break;
    }
}

std::string Reason(Error error) {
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

void MakePipe(const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); }

std::string DeviceTakingEveryByte() { return "/dev/null"; }

bool ReadOnlyFileCanBeDeleted() { return true; }

std::shared_ptr<void> HoldAsARunWritingIt(const std::string& name) {
    const int fd = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << name;
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << name;
    return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
}

void FailRenames(conversion::SystemCalls& calls) {
    calls.renameat2 = [](int, const char*, int, const char*, unsigned) {
        errno = EIO;
        return -1;
    };
}

void FailRemovalOf(conversion::SystemCalls& calls, const std::string& name) {
    calls.unlinkat = [name, real = calls.unlinkat](int folder, const char* entry, int flags) {
        if (entry != name) return real(folder, entry, flags);
        errno = EIO;
        return -1;
    };
}

void ForecastThrows(conversion::SystemCalls& calls) {
    calls.faccessat = [](int, const char*, int, int) -> int { throw std::bad_alloc(); };
}

void ForecastNoRemoval(conversion::SystemCalls& calls) {
    calls.faccessat = [](int, const char*, int, int) {
        errno = EACCES;
        return -1;
    };
}

// The run goes in a child process with its own limits, or as an unprivileged user in a
// folder whose entries it cannot change; it hands its calls back through a pipe.
HostCalls RunIsolated(const Isolation& isolation, const std::string& targetName,
                      const std::function<HostCalls()>& run) {
    const bool unprivileged = isolation.undeletableTarget || isolation.unlistableFolder;
    if (!unprivileged && !isolation.fileSizeLimit) return run();

    const fs::path folder = fs::current_path();
    if (isolation.undeletableTarget) {
        fs::permissions(folder, fs::perms(0755));
        // Through a link to a device the test does not own, this may fail; the device is open.
        std::error_code ec;
        fs::permissions(folder / targetName, fs::perms(0666), ec);
        fs::permissions(folder, fs::perms(0555));
    }
    if (isolation.unlistableFolder) fs::permissions(folder, fs::perms(0733));
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (unprivileged && ::geteuid() == 0) {
            // Root ignores folder permissions; nobody does not.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(3);
            }
        }
        if (isolation.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*isolation.fileSizeLimit, *isolation.fileSizeLimit};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
        }
        std::string out;
        for (const std::string& call : run()) out += call + '\0';
        const bool sent =
            ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
        ::_exit(sent ? 0 : 5);
    }
    ::close(fds[1]);
    std::string in;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        in.append(chunk, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the isolated run could not be set up (status " << status << ")";
    HostCalls calls;
    for (std::size_t start = 0, end; (end = in.find('\0', start)) != std::string::npos;
         start = end + 1) {
        calls.push_back(in.substr(start, end - start));
    }
    return calls;
}

}  // namespace platform
