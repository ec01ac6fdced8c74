#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cerrno>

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

int readsSoFar = 0;
ssize_t ReadEndingAfterOneBlock(int fd, void* out, std::size_t size) {
    return ++readsSoFar == 1 ? ::read(fd, out, size) : 0;
}

}  // namespace

void InstallFault(Fault fault) {
    if (fault == Fault::FailingSync) Calls().fsync = FailingSync;
    if (fault == Fault::FailingDataSync) Calls().fdatasync = FailingSync;
    if (fault == Fault::SourceEndsEarly) {
        readsSoFar = 0;
        Calls().read = ReadEndingAfterOneBlock;
    }
}

void RemoveFaults() {
    Calls().fsync = ::fsync;
    Calls().fdatasync = ::fdatasync;
    Calls().read = ::read;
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
    }
    return {};
}

std::optional<std::string> CannotIsolate(const Isolation&) { return std::nullopt; }

bool ReadOnlyFileCanBeDeleted() { return true; }

// The run goes in a child process with its own limits, or as an unprivileged user in a
// folder whose entries it cannot change; it hands its calls back through a pipe.
HostCalls RunIsolated(const Isolation& isolation, const std::string& targetName,
                      const std::function<HostCalls()>& run) {
    if (!isolation.undeletableTarget && !isolation.fileSizeLimit) return run();

    const fs::path folder = fs::current_path();
    if (isolation.undeletableTarget) {
        fs::permissions(folder, fs::perms(0755));
        fs::permissions(folder / targetName, fs::perms(0666));
        fs::permissions(folder, fs::perms(0555));
    }
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        if (isolation.undeletableTarget && ::geteuid() == 0) {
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
