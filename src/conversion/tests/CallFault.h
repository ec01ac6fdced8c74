#pragma once

// One injector for every call of the table (SystemCalls.h): "call X fails the Nth time, once or
// from then on, with error E", on either platform, counting how often X was made.

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>

#include <cerrno>
#endif

#include <atomic>
#include <memory>
#include <string>
#include <type_traits>

#include "conversion/SystemCalls.h"

namespace fixtures {

struct CallFault {
    std::string call;         // its name in the table
    int nth = 1;              // the first call that fails, from 1
    bool fromThenOn = false;  // every later one fails too, or that one alone
    int error = 0;            // errno, or the Windows error code
};

// What the call named `call` returns where it fails, the error being set as the platform
// sets it: its type's usual failure, or the call's own where it has another.
template <typename R>
R Failed(const std::string& call, int error) {
#ifdef _WIN32
    SetLastError(static_cast<DWORD>(error));
    if constexpr (std::is_same_v<R, HANDLE>) {
        return call == "CreateEventW" ? nullptr : INVALID_HANDLE_VALUE;
    } else if constexpr (std::is_same_v<R, DWORD>) {
        // GetFileType's FILE_TYPE_UNKNOWN and GetCurrentDirectoryW's length are 0.
        return call == "GetFileAttributesW" ? INVALID_FILE_ATTRIBUTES : 0;
    } else {
        return R{};  // FALSE
    }
#else
    if constexpr (std::is_pointer_v<R>) {
        errno = error;
        return call == "mmap" ? static_cast<R>(MAP_FAILED) : nullptr;
    } else {
        // It gives its error back rather than setting errno.
        if (call == "posix_fadvise") return static_cast<R>(error);
        errno = error;
        return static_cast<R>(-1);
    }
#endif
}

// Makes `fault.call` in `calls` fail as asked; returns how many times the call has been made,
// for the test to tell whether the fault was met. Throws std::invalid_argument for a name the
// table does not have.
inline std::shared_ptr<std::atomic<int>> Inject(conversion::SystemCalls& calls,
                                                const CallFault& fault) {
    auto made = std::make_shared<std::atomic<int>>(0);
    bool found = false;
    conversion::ForEachCall(calls, [&](const char* name, auto& call) {
        if (fault.call != name) return;
        found = true;
        call = [real = call, made, fault](auto... arguments) {
            const int n = ++*made;
            using Result = decltype(real(arguments...));
            if (n == fault.nth || (fault.fromThenOn && n > fault.nth)) {
                // A close that fails has let the file go all the same, as close(2) does.
                if (fault.call == "close" || fault.call == "closedir" ||
                    fault.call == "CloseHandle" || fault.call == "FindClose") {
                    real(arguments...);
                }
                return Failed<Result>(fault.call, fault.error);
            }
            return real(arguments...);
        };
    });
    if (!found) throw std::invalid_argument("no call named " + fault.call);
    return made;
}

}  // namespace fixtures
