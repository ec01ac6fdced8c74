#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <type_traits>

#include "Platform.h"
#include "conversion/SystemCalls.h"
#include "conversion/windows/Utf16.h"

namespace platform {
using conversion::windows::Calls;

namespace {

// The code an injected fault reports: the one Windows gives for a failing device.
constexpr DWORD InjectedError = ERROR_IO_DEVICE;

BOOL WINAPI FailingFlush(HANDLE) {
    SetLastError(InjectedError);
    return FALSE;
}

int flushesSoFar = 0;
BOOL WINAPI FirstFlushFailing(HANDLE file) {
    return ++flushesSoFar == 1 ? FailingFlush(file) : ::FlushFileBuffers(file);
}

// Every flush is slow here, the final one too, which the test allows for.
BOOL WINAPI SlowFlush(HANDLE file) {
    Sleep(100);
    return ::FlushFileBuffers(file);
}

int readsSoFar = 0;
BOOL WINAPI ReadEndingAfterOneBlock(HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                                    LPOVERLAPPED overlapped) {
    if (++readsSoFar == 1) return ::ReadFile(file, out, size, got, overlapped);
    *got = 0;
    return TRUE;
}

BOOL WINAPI RefusedLength(HANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// Each counter is used by one thread only: flushes by the target's, reads by the source's.
int paceSyncs = 0;
BOOL WINAPI FlushWithDroppingPace(HANDLE file) {
    Sleep(PaceDrop(++paceSyncs) / 1000);
    return ::FlushFileBuffers(file);
}

BOOL WINAPI ReadWithDroppingPace(HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                                 LPOVERLAPPED overlapped) {
    Sleep(PaceDrop(++readsSoFar) / 1000);
    return ::ReadFile(file, out, size, got, overlapped);
}

RandomDelay flushDelay(1), readDelay(2);
BOOL WINAPI FlushWithRandomPace(HANDLE file) {
    Sleep(flushDelay.Next() / 1000);
    return ::FlushFileBuffers(file);
}

BOOL WINAPI ReadWithRandomPace(HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                               LPOVERLAPPED overlapped) {
    Sleep(readDelay.Next() / 1000);
    return ::ReadFile(file, out, size, got, overlapped);
}

// The read-back reads at an offset of its own (an OVERLAPPED); the source's reads take none.
Fault readBackFault = Fault::None;
BOOL WINAPI FaultyReadBack(HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                           LPOVERLAPPED overlapped) {
    if (!overlapped) return ::ReadFile(file, out, size, got, overlapped);
    const std::uint64_t at = overlapped->Offset | static_cast<std::uint64_t>(overlapped->OffsetHigh)
                                                      << 32;
    const auto from = ReadBackFaultOffset;
    if (readBackFault == Fault::ReadBackFails && at + size > from) {
        SetLastError(InjectedError);
        return FALSE;
    }
    if (readBackFault == Fault::ReadBackEndsEarly) {
        if (at >= from) {
            *got = 0;
            return TRUE;
        }
        size = static_cast<DWORD>(std::min<std::uint64_t>(size, from - at));
    }
    if (!::ReadFile(file, out, size, got, overlapped)) return FALSE;
    auto* const bytes = static_cast<std::uint8_t*>(out);
    const std::uint64_t end = at + *got;
    if (readBackFault == Fault::ReadBackZeros && end > from) {
        const std::uint64_t first = std::max(at, from) - at;
        std::fill(bytes + first, bytes + *got, 0);
    }
    if (readBackFault == Fault::ReadBackFlippedByte && at <= from && from < end) {
        bytes[from - at] ^= 0xFF;
    }
    return TRUE;
}

int slowReadBackReads = 0;
BOOL WINAPI SlowReadBack(HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                         LPOVERLAPPED overlapped) {
    if (overlapped) {
        ++slowReadBackReads;
        Sleep(100);
    }
    return ::ReadFile(file, out, size, got, overlapped);
}

// Only what differs is written back: a source's thread that a run let go in the middle of a
// read may still be reading the table.
template <typename Call>
void Restore(Call& call, std::type_identity_t<Call> original) {
    if (call != original) call = original;
}

}  // namespace

// Both syncs, during the run and at its end, are FlushFileBuffers here; the first one a long
// run makes is the one during it.
void InstallFault(Fault fault) {
    if (fault == Fault::FailingSync) Calls().FlushFileBuffers = FailingFlush;
    if (fault == Fault::FailingDataSync) {
        flushesSoFar = 0;
        Calls().FlushFileBuffers = FirstFlushFailing;
    }
    if (fault == Fault::SlowDataSync) Calls().FlushFileBuffers = SlowFlush;
    if (fault == Fault::SourceEndsEarly) {
        readsSoFar = 0;
        Calls().ReadFile = ReadEndingAfterOneBlock;
    }
    if (fault == Fault::LengthRefused) Calls().SetEndOfFile = RefusedLength;
    if (fault == Fault::SlowReadBack) {
        slowReadBackReads = 0;
        Calls().ReadFile = SlowReadBack;
    }
    if (fault == Fault::ReadBackZeros || fault == Fault::ReadBackFlippedByte ||
        fault == Fault::ReadBackEndsEarly || fault == Fault::ReadBackFails) {
        readBackFault = fault;
        Calls().ReadFile = FaultyReadBack;
    }
    if (fault == Fault::SyncPaceDropsAndRecovers) {
        paceSyncs = 0;
        Calls().FlushFileBuffers = FlushWithDroppingPace;
    }
    if (fault == Fault::ReadPaceDropsAndRecovers) {
        readsSoFar = 0;
        Calls().ReadFile = ReadWithDroppingPace;
    }
    if (fault == Fault::RandomPace) {
        flushDelay = RandomDelay(1);
        readDelay = RandomDelay(2);
        Calls().FlushFileBuffers = FlushWithRandomPace;
        Calls().ReadFile = ReadWithRandomPace;
    }
}

void RemoveFaults() {
    Restore(Calls().FlushFileBuffers, &::FlushFileBuffers);
    Restore(Calls().ReadFile, &::ReadFile);
    Restore(Calls().SetEndOfFile, &::SetEndOfFile);
}

int SlowReadBackReads() { return slowReadBackReads; }

std::string Reason(Error error) {
    switch (error) {
        case Error::TargetIsAFolder:
            return conversion::windows::SystemMessage(ERROR_ACCESS_DENIED);
        case Error::AccessDenied:
            return conversion::windows::SystemMessage(ERROR_ACCESS_DENIED);
        case Error::FileTooLarge:
            return conversion::windows::SystemMessage(ERROR_FILE_TOO_LARGE);
        case Error::InjectedIo:
            return conversion::windows::SystemMessage(InjectedError);
        case Error::LengthRefused:
            return conversion::windows::SystemMessage(ERROR_ACCESS_DENIED);
    }
    return {};
}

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
    if (fault == Fault::FolderSyncUnsupported || fault == Fault::FailingFolderSync) {
        return "Windows gives an ordinary program no sync of a folder, so none can fail";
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

void MakePipe(const std::string&) { ADD_FAILURE() << "no pipes here"; }

std::string DeviceTakingEveryByte() { return "NUL"; }

bool ReadOnlyFileCanBeDeleted() { return false; }

// An undeletable target: another handle holds it open, sharing reading and writing but not
// deletion, as a program that has the file open does.
HostCalls RunIsolated(const Isolation& isolation, const std::string& targetName,
                      const std::function<HostCalls()>& run) {
    if (!isolation.undeletableTarget) return run();
    const std::wstring name(targetName.begin(), targetName.end());
    const HANDLE holder =
        CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(holder, INVALID_HANDLE_VALUE) << "cannot hold the target open";
    HostCalls calls = run();
    CloseHandle(holder);
    return calls;
}

}  // namespace platform
