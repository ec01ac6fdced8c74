#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>

#include "Platform.h"
#include "conversion/SystemCalls.h"
#include "windows/Utf16.h"

namespace platform {
using conversion::SystemCalls;

namespace {

// The code an injected fault reports: the one Windows gives for a failing device.
constexpr DWORD InjectedError = ERROR_IO_DEVICE;

BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// What the target gives back when it is read back, as a failing or counterfeit stick does.
// The read-back reads at an offset of its own (an OVERLAPPED); the source's reads take none.
BOOL FaultyReadBack(Fault fault, HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                    LPOVERLAPPED overlapped) {
    if (!overlapped) return ::ReadFile(file, out, size, got, overlapped);
    const std::uint64_t at = overlapped->Offset | static_cast<std::uint64_t>(overlapped->OffsetHigh)
                                                      << 32;
    const auto from = ReadBackFaultOffset;
    if (fault == Fault::ReadBackFails && at + size > from) return FailWith(InjectedError);
    if (fault == Fault::ReadBackEndsEarly) {
        if (at >= from) {
            *got = 0;
            return TRUE;
        }
        size = static_cast<DWORD>(std::min<std::uint64_t>(size, from - at));
    }
    if (!::ReadFile(file, out, size, got, overlapped)) return FALSE;
    auto* const bytes = static_cast<std::uint8_t*>(out);
    const std::uint64_t end = at + *got;
    if (fault == Fault::ReadBackZeros && end > from) {
        const std::uint64_t first = std::max(at, from) - at;
        std::fill(bytes + first, bytes + *got, 0);
    }
    if (fault == Fault::ReadBackFlippedByte && at <= from && from < end) {
        bytes[from - at] ^= 0xFF;
    }
    return TRUE;
}

}  // namespace

// Each fault replaces the calls it needs. Both syncs, during the run and at its end, are
// FlushFileBuffers here; the first one a long run makes is the one during it.
void InjectInto(SystemCalls& calls, Fault fault, FaultCounts& n) {
    switch (fault) {
        case Fault::None:
        case Fault::FolderSyncUnsupported:
        case Fault::FailingFolderSync:
            break;
        case Fault::SourceOpenFailsAfterPresenceCheck:
            calls.CreateFileW = [&n](LPCWSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                     HANDLE from) {
                if (access == GENERIC_READ && disposition == OPEN_EXISTING && ++n.opens > 1) {
                    SetLastError(ERROR_ACCESS_DENIED);
                    return INVALID_HANDLE_VALUE;
                }
                return ::CreateFileW(name, access, share, security, disposition, flags, from);
            };
            break;
        case Fault::FailingSync:
        case Fault::FailingSyncs:
            calls.FlushFileBuffers = [](HANDLE) { return FailWith(InjectedError); };
            break;
        case Fault::SyncsFailAfterTheFirst:
            calls.FlushFileBuffers = [&n](HANDLE file) {
                return ++n.syncs == 1 ? ::FlushFileBuffers(file) : FailWith(InjectedError);
            };
            break;
        case Fault::FailingDataSync:
            calls.FlushFileBuffers = [&n](HANDLE file) {
                return ++n.syncs == 1 ? FailWith(InjectedError) : ::FlushFileBuffers(file);
            };
            break;
        case Fault::OutOfMemoryWhileWriting:
            calls.WriteFile = [&n](HANDLE file, LPCVOID bytes, DWORD size, LPDWORD put,
                                   LPOVERLAPPED overlapped) {
                if (++n.writes >= 3) throw std::bad_alloc();
                return ::WriteFile(file, bytes, size, put, overlapped);
            };
            break;
        case Fault::SourceEndsEarly:
            calls.ReadFile = [&n](HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                                  LPOVERLAPPED overlapped) {
                if (++n.reads == 1) return ::ReadFile(file, out, size, got, overlapped);
                *got = 0;
                return TRUE;
            };
            break;
        case Fault::SlowDataSync:
            // Every flush is slow here, the final one too, which the test allows for.
            calls.FlushFileBuffers = [](HANDLE file) {
                Sleep(100);
                return ::FlushFileBuffers(file);
            };
            break;
        case Fault::LengthRefused:
            calls.SetEndOfFile = [](HANDLE) { return FailWith(ERROR_ACCESS_DENIED); };
            break;
        case Fault::SyncPaceDropsAndRecovers:
            calls.FlushFileBuffers = [&n](HANDLE file) {
                Sleep(PaceDrop(++n.syncs) / 1000);
                return ::FlushFileBuffers(file);
            };
            break;
        case Fault::ReadPaceDropsAndRecovers:
            calls.ReadFile = [&n](HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                                  LPOVERLAPPED overlapped) {
                Sleep(PaceDrop(++n.reads) / 1000);
                return ::ReadFile(file, out, size, got, overlapped);
            };
            break;
        case Fault::RandomPace:
            calls.FlushFileBuffers = [&n](HANDLE file) {
                Sleep(n.syncDelay.Next() / 1000);
                return ::FlushFileBuffers(file);
            };
            calls.ReadFile = [&n](HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                                  LPOVERLAPPED overlapped) {
                Sleep(n.readDelay.Next() / 1000);
                return ::ReadFile(file, out, size, got, overlapped);
            };
            break;
        case Fault::ReadBackZeros:
        case Fault::ReadBackFlippedByte:
        case Fault::ReadBackEndsEarly:
        case Fault::ReadBackFails:
            calls.ReadFile = [fault](HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                                     LPOVERLAPPED overlapped) {
                return FaultyReadBack(fault, file, out, size, got, overlapped);
            };
            break;
        case Fault::CacheKept:
            break;  // the read-back never reads through the cache here
        case Fault::CacheKeptAndBypassRefused:
            calls.ReOpenFile = [](HANDLE, DWORD, DWORD, DWORD) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            };
            break;
        case Fault::CacheKeptAndBypassReadsRefused:
        case Fault::CacheKeptAndLargeBlocks:
            break;  // CannotInject
        case Fault::DeviceDiffersFromCache:
            calls.ReOpenFile = [&n](HANDLE file, DWORD access, DWORD share, DWORD flags) {
                const HANDLE bypass = ::ReOpenFile(file, access, share, flags);
                n.bypass = bypass;
                return bypass;
            };
            calls.ReadFile = [&n](HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                                  LPOVERLAPPED overlapped) {
                if (!::ReadFile(file, out, size, got, overlapped)) return FALSE;
                if (file != n.bypass.load() || !overlapped) return TRUE;
                const std::uint64_t at =
                    overlapped->Offset | static_cast<std::uint64_t>(overlapped->OffsetHigh) << 32;
                if (at <= DeviceDifferenceOffset && DeviceDifferenceOffset < at + *got) {
                    static_cast<std::uint8_t*>(out)[DeviceDifferenceOffset - at] ^= 0xFF;
                }
                return TRUE;
            };
            break;
        case Fault::SlowReadBack:
            calls.ReadFile = [&n](HANDLE file, LPVOID out, DWORD size, LPDWORD got,
                                  LPOVERLAPPED overlapped) {
                if (overlapped) {
                    ++n.readBacks;
                    Sleep(100);
                }
                return ::ReadFile(file, out, size, got, overlapped);
            };
            break;
    }
}

std::string Reason(Error error) {
    switch (error) {
        case Error::TargetIsAFolder:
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

void MakePipe(const std::string&) { ADD_FAILURE() << "no pipes here"; }

std::string DeviceTakingEveryByte() { return "NUL"; }

bool ReadOnlyFileCanBeDeleted() { return false; }

std::shared_ptr<void> HoldAsARunWritingIt(const std::string& name) {
    const HANDLE file = CreateFileW(windows::Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << name;
    return std::shared_ptr<void>(nullptr, [file](void*) { CloseHandle(file); });
}

void FailRenames(conversion::SystemCalls& calls) {
    calls.MoveFileExW = [](LPCWSTR, LPCWSTR, DWORD) {
        SetLastError(InjectedError);
        return FALSE;
    };
}

void FailRemovalOf(conversion::SystemCalls& calls, const std::string& name) {
    calls.DeleteFileW = [name = windows::Wide(name), real = calls.DeleteFileW](LPCWSTR entry) {
        if (entry != name) return real(entry);
        SetLastError(InjectedError);
        return FALSE;
    };
}

void ForecastThrows(conversion::SystemCalls& calls) {
    calls.CreateFileW = [real = calls.CreateFileW](LPCWSTR name, DWORD access, DWORD share,
                                                   LPSECURITY_ATTRIBUTES security,
                                                   DWORD disposition, DWORD flags, HANDLE pattern) {
        if (access == DELETE) throw std::bad_alloc();
        return real(name, access, share, security, disposition, flags, pattern);
    };
}

void ForecastNoRemoval(conversion::SystemCalls& calls) {
    calls.CreateFileW = [real = calls.CreateFileW](LPCWSTR name, DWORD access, DWORD share,
                                                   LPSECURITY_ATTRIBUTES security,
                                                   DWORD disposition, DWORD flags, HANDLE pattern) {
        if (access == DELETE) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
        return real(name, access, share, security, disposition, flags, pattern);
    };
}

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
