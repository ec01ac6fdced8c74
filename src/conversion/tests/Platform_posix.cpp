#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include <type_traits>

#include "Platform.h"
#include "conversion/SystemCalls.h"

namespace platform {
namespace fs = std::filesystem;
using conversion::posix::Calls;

namespace {

int FailingSync(int) {
    errno = EIO;
    return -1;
}

int SlowDataSync(int fd) {
    ::usleep(100'000);
    return ::fdatasync(fd);
}

bool IsFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

int FolderSyncUnsupported(int fd) {
    if (!IsFolder(fd)) return ::fsync(fd);
    errno = EINVAL;
    return -1;
}

int FailingFolderSync(int fd) { return IsFolder(fd) ? FailingSync(fd) : ::fsync(fd); }

int readsSoFar = 0;
ssize_t ReadEndingAfterOneBlock(int fd, void* out, std::size_t size) {
    return ++readsSoFar == 1 ? ::read(fd, out, size) : 0;
}

int RefusedLength(int, off_t) {
    errno = EPERM;
    return -1;
}

// Each counter is used by one thread only: syncs by the target's, reads by the source's.
int syncsSoFar = 0;
int SyncWithDroppingPace(int fd) {
    ::usleep(PaceDrop(++syncsSoFar));
    return ::fdatasync(fd);
}

ssize_t ReadWithDroppingPace(int fd, void* out, std::size_t size) {
    ::usleep(PaceDrop(++readsSoFar));
    return ::read(fd, out, size);
}

RandomDelay syncDelay(1), readDelay(2);
int SyncWithRandomPace(int fd) {
    ::usleep(syncDelay.Next());
    return ::fdatasync(fd);
}

ssize_t ReadWithRandomPace(int fd, void* out, std::size_t size) {
    ::usleep(readDelay.Next());
    return ::read(fd, out, size);
}

Fault readBackFault = Fault::None;
ssize_t FaultyReadBack(int fd, void* out, std::size_t size, off_t offset) {
    const auto at = static_cast<std::uint64_t>(offset);
    const auto from = ReadBackFaultOffset;
    if (readBackFault == Fault::ReadBackFails && at + size > from) {
        errno = EIO;
        return -1;
    }
    if (readBackFault == Fault::ReadBackEndsEarly) {
        if (at >= from) return 0;
        size = std::min<std::size_t>(size, from - at);
    }
    const ssize_t got = ::pread(fd, out, size, offset);
    if (got <= 0) return got;
    auto* const bytes = static_cast<std::uint8_t*>(out);
    const std::uint64_t end = at + static_cast<std::uint64_t>(got);
    if (readBackFault == Fault::ReadBackZeros && end > from) {
        const std::uint64_t first = std::max(at, from) - at;
        std::fill(bytes + first, bytes + got, 0);
    }
    if (readBackFault == Fault::ReadBackFlippedByte && at <= from && from < end) {
        bytes[from - at] ^= 0xFF;
    }
    return got;
}

int slowReadBackReads = 0;
ssize_t SlowReadBack(int fd, void* out, std::size_t size, off_t offset) {
    ++slowReadBackReads;
    ::usleep(100'000);
    return ::pread(fd, out, size, offset);
}

}  // namespace

int SlowReadBackReads() { return slowReadBackReads; }

void InstallFault(Fault fault) {
    if (fault == Fault::SlowReadBack) {
        slowReadBackReads = 0;
        Calls().pread = SlowReadBack;
    }
    if (fault == Fault::ReadBackZeros || fault == Fault::ReadBackFlippedByte ||
        fault == Fault::ReadBackEndsEarly || fault == Fault::ReadBackFails) {
        readBackFault = fault;
        Calls().pread = FaultyReadBack;
    }
    if (fault == Fault::FailingSync) Calls().fsync = FailingSync;
    if (fault == Fault::FailingDataSync) Calls().fdatasync = FailingSync;
    if (fault == Fault::SlowDataSync) Calls().fdatasync = SlowDataSync;
    if (fault == Fault::FolderSyncUnsupported) Calls().fsync = FolderSyncUnsupported;
    if (fault == Fault::FailingFolderSync) Calls().fsync = FailingFolderSync;
    if (fault == Fault::SourceEndsEarly) {
        readsSoFar = 0;
        Calls().read = ReadEndingAfterOneBlock;
    }
    if (fault == Fault::LengthRefused) Calls().ftruncate = RefusedLength;
    if (fault == Fault::SyncPaceDropsAndRecovers) {
        syncsSoFar = 0;
        Calls().fdatasync = SyncWithDroppingPace;
    }
    if (fault == Fault::ReadPaceDropsAndRecovers) {
        readsSoFar = 0;
        Calls().read = ReadWithDroppingPace;
    }
    if (fault == Fault::RandomPace) {
        syncDelay = RandomDelay(1);
        readDelay = RandomDelay(2);
        Calls().fdatasync = SyncWithRandomPace;
        Calls().read = ReadWithRandomPace;
    }
}

// Only what differs is written back: a source's thread that a run let go in the middle of a
// read may still be reading the table.
template <typename Call>
void Restore(Call& call, std::type_identity_t<Call> original) {
    if (call != original) call = original;
}

void RemoveFaults() {
    Restore(Calls().fsync, &::fsync);
    Restore(Calls().fdatasync, &::fdatasync);
    Restore(Calls().read, &::read);
    Restore(Calls().pread, &::pread);
    Restore(Calls().ftruncate, &::ftruncate);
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
    }
    return {};
}

std::optional<std::string> CannotIsolate(const Isolation&) { return std::nullopt; }

std::optional<std::string> CannotInject(Fault) { return std::nullopt; }

std::optional<std::string> CannotMake(Special) { return std::nullopt; }

void MakePipe(const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0); }

std::string DeviceTakingEveryByte() { return "/dev/null"; }

bool ReadOnlyFileCanBeDeleted() { return true; }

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
