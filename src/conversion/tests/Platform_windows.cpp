#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "FaultTable.h"
#include "Platform.h"
#include "conversion/SystemCalls.h"
#include "windows/Utf16.h"

namespace platform {
using conversion::SystemCalls;

namespace {

// The code an injected fault reports: the one Windows gives for a failing device.
constexpr DWORD InjectedError = ERROR_IO_DEVICE;

bool OpensForReading(LPCWSTR, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition, DWORD,
                     HANDLE) {
    // Both are compared for equality, not by bits: an open for GENERIC_READ | GENERIC_WRITE does
    // not count, nor does one that may create the file.
    return access == GENERIC_READ && disposition == OPEN_EXISTING;
}

// The read-back reads at an offset of its own (an OVERLAPPED); the source's reads take none.
bool ReadsBack(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED at) { return at != nullptr; }

// The flush of a folder's handle, as the rename's folder is flushed after it.
bool FlushesAFolder(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ReachesFaultOffset(HANDLE, LPVOID, DWORD size, LPDWORD, LPOVERLAPPED at) {
    // The offset comes in two 32-bit halves; the high one is widened before the shift, as shifting
    // a DWORD by 32 is undefined. OffsetHigh 1 with Offset 0 gives 4,294,967,296. The comparison
    // is strict because a read that ends exactly at the fault offset touches only bytes before it.
    // It goes by the size asked for, not the bytes delivered.
    return at && (at->Offset | static_cast<std::uint64_t>(at->OffsetHigh) << 32) + size >
                     ReadBackFaultOffset;
}

// The forecast of an entry's removal is an open of it for its deletion alone.
bool OpensForDeletion(LPCWSTR, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    return access == DELETE;
}

}  // namespace

const PlatformCalls& ThisPlatform() {
    static const PlatformCalls calls{.open = "CreateFileW",
                                     .rename = "MoveFileExW",
                                     .remove = "DeleteFileW",
                                     .forReading = OpensForReading,
                                     .read = "ReadFile",
                                     .write = "WriteFile",
                                     .dataSync = "FlushFileBuffers",
                                     .sync = "FlushFileBuffers",
                                     .setLength = "SetEndOfFile",
                                     .readBack = "ReadFile",
                                     .readingBack = ReadsBack,
                                     .pastFaultOffset = ReachesFaultOffset,
                                     .io = InjectedError,
                                     .accessDenied = ERROR_ACCESS_DENIED,
                                     .lengthRefused = ERROR_ACCESS_DENIED};
    return calls;
}

// Both syncs, during the run and at its end, are FlushFileBuffers here; the first one a long
// run makes is the one during it. The read-back always reads past the cache, through a second
// handle (ReOpenFile), and has no alignment to try again with (CannotInject).
std::vector<CallFault> OwnCallFaults(Fault fault, const Counters& n) {
    switch (fault) {
        case Fault::FailingDataSync:
            return {Once(1, "FlushFileBuffers", Fail{InjectedError}, {}, n.syncs)};
        case Fault::SyncsFailAfterTheFirst:
            return {From(2, "FlushFileBuffers", Fail{InjectedError}, {}, n.syncs)};
        case Fault::CacheKeptAndBypassRefused:
            return {Every("ReOpenFile", Fail{ERROR_INVALID_PARAMETER})};
        // A file system that refuses a folder's flush (FAT, a share), and a failing disk.
        case Fault::FolderSyncUnsupported:
            return {Every("FlushFileBuffers", Fail{ERROR_INVALID_FUNCTION}, FlushesAFolder)};
        case Fault::FailingFolderSync:
            return {Every("FlushFileBuffers", Fail{InjectedError}, FlushesAFolder)};
        case Fault::DeviceDiffersFromCache: {
            // The reads through the handle that reads past the cache, which ReOpenFile gave.
            const auto keep = [all = n.all](HANDLE& bypass, HANDLE, DWORD, DWORD, DWORD) {
                all->bypass = bypass;
            };
            const auto throughIt = [all = n.all](HANDLE file, LPVOID, DWORD, LPDWORD,
                                                 LPOVERLAPPED at) {
                return file == all->bypass.load() && at != nullptr;
            };
            return {
                Every("ReOpenFile", After{keep}),
                Every("ReadFile", ReadGives{Data::FlippedByte, DeviceDifferenceOffset}, throughIt)};
        }
        default:
            return {};  // none here, or the same as on POSIX (Platform.cpp)
    }
}

std::string Reason(Error error) {
    switch (error) {
        case Error::TargetIsAFolder:
            // CreateFileW refuses a folder with the same code as a file without permission, unless
            // it is asked for backup semantics.
            return windows::SystemMessage(ERROR_ACCESS_DENIED);
        case Error::AccessDenied:
            return windows::SystemMessage(ERROR_ACCESS_DENIED);
        case Error::FileTooLarge:
            return windows::SystemMessage(ERROR_FILE_TOO_LARGE);
        case Error::InjectedIo:
            return windows::SystemMessage(InjectedError);
        case Error::LengthRefused:
            return windows::SystemMessage(ERROR_ACCESS_DENIED);
        case Error::BypassRefused:
            return windows::SystemMessage(ERROR_INVALID_PARAMETER);
    }
    return {};
}

// An undeletable target is not turned down here, because RunIsolated can stage it. An empty result
// means the case can run.
std::optional<std::string> CannotIsolate(const Isolation& isolation) {
    if (isolation.unlistableFolder) {
        return "Windows has no folder that may be written but not listed, and no sync of a "
               "folder that could fail for it";
    }
    if (isolation.fileSizeLimit) {
        return "Windows has no per-process file-size limit; the full disk is covered by the "
               "POSIX run of this case and by the fault suite on the real program";
    }
    return std::nullopt;
}

std::optional<std::string> CannotInject(Fault fault) {
    if (fault == Fault::CacheKeptAndBypassReadsRefused || fault == Fault::CacheKeptAndLargeBlocks) {
        return "Windows' unbuffered reads go by the sector and have no alignment to try again "
               "with; one that fails is a read error, as ReadBackErrorIsAFailure shows";
    }
    return std::nullopt;
}

std::optional<std::string> CannotMake(Special special) {
    switch (special) {
        case Special::Pipe:
            return "Windows has no named pipes among a folder's files";
        case Special::SymbolicLink:
        case Special::DeviceLink:
            return "making a symbolic link takes a privilege that Windows users do not have by "
                   "default; the hard-link case covers a second name of the source here";
    }
    return std::nullopt;
}

// Reached only if a test did not ask CannotMake first; it then fails instead of going on without
// its pipe.
void MakePipe(const std::string&) { ADD_FAILURE() << "no pipes here"; }

std::string DeviceTakingEveryByte() { return "NUL"; }

void WaitsPassAtOnce(conversion::SystemCalls& calls) {
    fixtures::Inject(calls, Every("SleepEx", Ignored{}));
}

void IsolateCalls(const Isolation& isolation, conversion::SystemCalls& calls) {
    if (!isolation.undeletableTarget) return;
    // A new entry is refused; one that is there is the file's, as the folder's is.
    const auto makesAnEntry = [](LPCWSTR name, DWORD, DWORD, LPSECURITY_ATTRIBUTES,
                                 DWORD disposition, DWORD, HANDLE) {
        return disposition == CREATE_NEW && GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES;
    };
    fixtures::Inject(calls, Every("CreateFileW", Fail{ERROR_ACCESS_DENIED}, makesAnEntry));
}

std::shared_ptr<void> HoldAsARunWritingIt(const std::string& name) {
    // Sharing only reading makes other opens for writing or deletion fail while this handle lives,
    // which is how a partial file still being written is told from a left-over.
    const HANDLE file = CreateFileW(windows::Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << name;
    // The pointer is null, yet a shared_ptr made with a deleter runs it all the same when the last
    // copy goes. Keep the result until the run has ended, and do not test it for null.
    return std::shared_ptr<void>(nullptr, [file](void*) { CloseHandle(file); });
}

void FailRemovalOf(conversion::SystemCalls& calls, const std::string& name) {
    fixtures::Inject(calls,
                     Every("DeleteFileW", Fail{InjectedError},
                           [name = windows::Wide(name)](LPCWSTR entry) { return entry == name; }));
}

void ForecastThrows(conversion::SystemCalls& calls) {
    fixtures::Inject(calls, Every("CreateFileW", OutOfMemory{}, OpensForDeletion));
}

// A hold that outlasts the waits, on the test's clock, which they do not move.
void ForecastNoRemoval(conversion::SystemCalls& calls) {
    WaitsPassAtOnce(calls);
    fixtures::Inject(calls, Every("CreateFileW", Fail{ERROR_SHARING_VIOLATION}, OpensForDeletion));
}

// An undeletable target: another handle holds it open, sharing reading and writing but not
// deletion, as a program that has the file open does.
HostCalls RunIsolated(const Isolation& isolation, const std::string& targetName,
                      const std::function<HostCalls()>& run) {
    if (!isolation.undeletableTarget) return run();
    const std::wstring name(targetName.begin(), targetName.end());
    // FILE_SHARE_DELETE is left out on purpose: deleting or renaming the target fails while this
    // handle is open, but writing over it works. The target must exist already.
    const HANDLE holder =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(holder, INVALID_HANDLE_VALUE) << "cannot hold the target open";
    // The result is kept so that the handle closes only after the whole run, its ending included.
    HostCalls calls = run();
    CloseHandle(holder);
    return calls;
}

}  // namespace platform
