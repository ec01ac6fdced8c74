#pragma once

// One injector for every call of the table (SystemCalls.h), on either platform, with the fault
// as data: "call X, from the Nth time it is met, once or from then on, does E", E being one of
// a few effects, and a call being met where a condition on its arguments holds, when one is
// given. The run's named faults (Platform.h) are lists of these; the loop over the table
// (EveryCallTest.cpp) fails each call in turn.

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "conversion/SystemCalls.h"

namespace fixtures {

// A function written for one call of the table, with that call's own parameter types: a
// condition on its arguments, bool(Arguments...), or a look at what it gave,
// void(Result&, Arguments...). The injector finds it again by those types, and refuses it
// for a call of others.
class ForCall {
  public:
    ForCall() = default;
    template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, ForCall>) ForCall(F function)
        : function_(std::function(std::move(function))) {}

    bool Given() const { return function_.has_value(); }
    template <typename Function>
    const Function* As() const {
        return std::any_cast<Function>(&function_);
    }

  private:
    std::any function_;
};

// What a call met by a fault does.
struct Fail {  // fails as the call fails, with this errno or Windows error code
    int error;
};
struct OutOfMemory {};  // throws std::bad_alloc, as a call that finds no memory
struct Delay {          // is made once micros(n) microseconds have passed, at the nth call met
    std::function<unsigned(int n)> micros;
};
struct Ignored {};  // is not made, and reports success, as a system that drops what it is asked
// What a read gives from an offset of its file on: zeros, the byte there with its bits
// flipped, or the end of the file.
enum class Data { Zeros, FlippedByte, End };
struct ReadGives {
    Data data;
    std::uint64_t from;
};
struct After {  // is made, and then `look` sees, and may change, what it gave
    ForCall look;
};
struct Pass {};  // is made, and only counted
// Is made once `run` has returned: a disk that holds a call until the test lets it go.
struct Before {
    std::function<void()> run;
};
// Is not made: `give`, R(Arguments...) for the call's own types, answers in its place, as a
// system of the test's making does (a volume with the answers of another, a clock that only
// the waits move).
struct Instead {
    ForCall give;
};
using Effect =
    std::variant<Fail, OutOfMemory, Delay, Ignored, ReadGives, After, Pass, Before, Instead>;

// The same delay at every call.
inline Delay DelayOf(unsigned micros) {
    return {[micros](int) { return micros; }};
}

// Where a fault counts the calls it meets.
using Count = std::shared_ptr<std::atomic<int>>;

struct CallFault {
    std::string call;         // its name in the table
    int nth = 1;              // the first call met that the fault takes, from 1
    bool fromThenOn = false;  // every later one too, or that one alone
    Effect does;              // what the calls it takes do
    ForCall when;             // bool(Arguments...): the calls it meets; every one when not given
    Count count;              // a count of its own when not given
};

// The fault that takes the nth call it meets and every later one; the one that takes every
// call it meets; the one that takes the nth alone.
inline CallFault From(int nth, std::string call, Effect does, ForCall when = {}, Count count = {}) {
    return {std::move(call), nth, true, std::move(does), std::move(when), std::move(count)};
}
inline CallFault Every(std::string call, Effect does, ForCall when = {}, Count count = {}) {
    return From(1, std::move(call), std::move(does), std::move(when), std::move(count));
}
inline CallFault Once(int nth, std::string call, Effect does, ForCall when = {}, Count count = {}) {
    return {std::move(call), nth, false, std::move(does), std::move(when), std::move(count)};
}

namespace injection {

// How a call says that it failed. By its result's type: -1, or a null pointer, and errno on
// POSIX; FALSE, or a null handle or pointer, and the thread's last error on Windows. A call
// that says it otherwise is named below; a call added to the table whose failure is yet
// another value gets a list of its own here.
#ifdef _WIN32
inline constexpr std::string_view InvalidHandleOnFailure[] = {"CreateFileW", "ReOpenFile",
                                                              "FindFirstFileW"};
inline constexpr std::string_view ClosingAnyway[] = {"CloseHandle", "FindClose"};
inline constexpr std::string_view AllOnesOnFailure[] = {"GetFileAttributesW"};
#else
inline constexpr std::string_view GivingTheErrorBack[] = {"posix_fadvise"};
inline constexpr std::string_view MapFailedOnFailure[] = {"mmap"};
inline constexpr std::string_view ClosingAnyway[] = {"close", "closedir"};
#endif

template <std::size_t N>
constexpr bool Among(const std::string_view (&names)[N], std::string_view call) {
    return std::find(std::begin(names), std::end(names), call) != std::end(names);
}

// Every name the lists give is a call of the table, so that none outlives its row.
template <std::size_t N>
constexpr bool AllInTable(const std::string_view (&names)[N]) {
    return std::all_of(std::begin(names), std::end(names),
                       [](std::string_view name) { return Among(conversion::CallNames, name); });
}
#ifdef _WIN32
static_assert(AllInTable(InvalidHandleOnFailure) && AllInTable(ClosingAnyway) &&
              AllInTable(AllOnesOnFailure));
#else
static_assert(AllInTable(GivingTheErrorBack) && AllInTable(MapFailedOnFailure) &&
              AllInTable(ClosingAnyway));
#endif

template <typename R>
R Failed(std::string_view call, int error) {
#ifdef _WIN32
    SetLastError(static_cast<DWORD>(error));
    if constexpr (std::is_pointer_v<R>) {
        if (Among(InvalidHandleOnFailure, call)) return static_cast<R>(INVALID_HANDLE_VALUE);
        return nullptr;
    } else {
        if constexpr (std::is_same_v<R, DWORD>) {
            if (Among(AllOnesOnFailure, call)) return INVALID_FILE_ATTRIBUTES;
        }
        // FALSE; GetFileType's FILE_TYPE_UNKNOWN and GetCurrentDirectoryW's length are 0 too.
        return R{};
    }
#else
    if constexpr (std::is_pointer_v<R>) {
        errno = error;
        return Among(MapFailedOnFailure, call) ? static_cast<R>(MAP_FAILED) : nullptr;
    } else {
        if (Among(GivingTheErrorBack, call)) return static_cast<R>(error);
        errno = error;
        return static_cast<R>(-1);
    }
#endif
}

template <typename R>
constexpr bool CanSucceed = std::is_integral_v<R>;

template <typename R>
R Succeeded() {
#ifdef _WIN32
    return R{TRUE};
#else
    return R{0};
#endif
}

// The reads of the table: where one lies in its file, how many bytes it gave, and the
// result that says it found the end. The buffer and the size are every read's second and
// third arguments.
template <typename Call>
struct Reads : std::false_type {};
#ifdef _WIN32
template <>
struct Reads<BOOL(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)> : std::true_type {
    static std::uint64_t At(HANDLE file, LPVOID, DWORD, LPDWORD, LPOVERLAPPED at) {
        if (at) return at->Offset | static_cast<std::uint64_t>(at->OffsetHigh) << 32;
        LARGE_INTEGER position{};
        SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT);
        return static_cast<std::uint64_t>(position.QuadPart);
    }
    static std::uint64_t Got(BOOL made, HANDLE, LPVOID, DWORD, LPDWORD got, LPOVERLAPPED) {
        return made ? *got : 0;
    }
    static BOOL End(HANDLE, LPVOID, DWORD, LPDWORD got, LPOVERLAPPED) {
        *got = 0;
        return TRUE;
    }
};
#else
struct PosixReads : std::true_type {
    static std::uint64_t Got(ssize_t got, auto...) {
        return got > 0 ? static_cast<std::uint64_t>(got) : 0;
    }
    static ssize_t End(auto...) { return 0; }
};
template <>
struct Reads<ssize_t(int, void*, std::size_t, off_t)> : PosixReads {
    static std::uint64_t At(int, void*, std::size_t, off_t offset) {
        return static_cast<std::uint64_t>(offset);
    }
};
template <>
struct Reads<ssize_t(int, void*, std::size_t)> : PosixReads {
    static std::uint64_t At(int fd, void*, std::size_t) {
        const off_t position = ::lseek(fd, 0, SEEK_CUR);
        return position > 0 ? static_cast<std::uint64_t>(position) : 0;
    }
};
#endif

inline void Wait(unsigned micros) {
#ifdef _WIN32
    Sleep(micros / 1000);
#else
    ::usleep(micros);
#endif
}

// A read made as `gives` says, through `real`.
template <typename R, typename... A>
R Give(const ReadGives& gives, const std::function<R(A...)>& real, A... arguments) {
    using Read = Reads<R(A...)>;
    const std::uint64_t at = Read::At(arguments...);
    auto& size = std::get<2>(std::tie(arguments...));
    if (gives.data == Data::End) {
        if (at >= gives.from) return Read::End(arguments...);
        size = static_cast<std::remove_reference_t<decltype(size)>>(
            std::min<std::uint64_t>(size, gives.from - at));
    }
    R result = real(arguments...);
    const std::uint64_t got = Read::Got(result, arguments...), end = at + got;
    auto* const bytes = static_cast<std::uint8_t*>(std::get<1>(std::tie(arguments...)));
    if (gives.data == Data::Zeros && end > gives.from) {
        std::fill(bytes + (std::max(at, gives.from) - at), bytes + got, 0);
    }
    if (gives.data == Data::FlippedByte && at <= gives.from && gives.from < end) {
        bytes[gives.from - at] ^= 0xFF;
    }
    return result;
}

// `function` as written for a call of these types, or nothing when not given.
template <typename Function>
Function Typed(const ForCall& function, const std::string& call, const char* what) {
    if (!function.Given()) return {};
    const Function* typed = function.As<Function>();
    if (!typed) throw std::invalid_argument(std::string(what) + " is not written for " + call);
    return *typed;
}

// `real` with `fault` in it, counting the calls it meets in `met`.
template <typename R, typename... A>
std::function<R(A...)> Injected(std::function<R(A...)> real, const CallFault& fault, Count met) {
    const auto when = Typed<std::function<bool(A...)>>(fault.when, fault.call, "the condition");
    const auto* after = std::get_if<After>(&fault.does);
    const auto look = Typed<std::function<void(R&, A...)>>(after ? after->look : ForCall{},
                                                           fault.call, "the look");
    if (after && !look) throw std::invalid_argument("no look after " + fault.call);
    const auto* instead = std::get_if<Instead>(&fault.does);
    const auto give = Typed<std::function<R(A...)>>(instead ? instead->give : ForCall{}, fault.call,
                                                    "the answer");
    if (instead && !give) throw std::invalid_argument("no answer instead of " + fault.call);
    if (std::holds_alternative<ReadGives>(fault.does) && !Reads<R(A...)>::value) {
        throw std::invalid_argument(fault.call + " is not a read");
    }
    if (std::holds_alternative<Ignored>(fault.does) && !CanSucceed<R>) {
        throw std::invalid_argument(fault.call + " has no result that says it worked");
    }
    return [real = std::move(real), fault, met, when, look, give](A... arguments) -> R {
        if (when && !when(arguments...)) return real(arguments...);
        const int n = ++*met;
        if (n < fault.nth || (n > fault.nth && !fault.fromThenOn)) return real(arguments...);
        if (const auto* fail = std::get_if<Fail>(&fault.does)) {
            // A close that fails has let the file go all the same, as close(2) does.
            if (Among(ClosingAnyway, fault.call)) real(arguments...);
            return Failed<R>(fault.call, fail->error);
        }
        if (std::holds_alternative<OutOfMemory>(fault.does)) throw std::bad_alloc();
        if (const auto* delay = std::get_if<Delay>(&fault.does)) Wait(delay->micros(n));
        if (const auto* before = std::get_if<Before>(&fault.does)) before->run();
        if (give) return give(arguments...);
        if constexpr (CanSucceed<R>) {
            if (std::holds_alternative<Ignored>(fault.does)) return Succeeded<R>();
        }
        if constexpr (Reads<R(A...)>::value) {
            if (const auto* gives = std::get_if<ReadGives>(&fault.does)) {
                return Give(*gives, real, arguments...);
            }
        }
        R result = real(arguments...);
        if (look) look(result, arguments...);
        return result;
    };
}

}  // namespace injection

// Puts `fault` into `calls`; returns where the calls it meets are counted, for the test to
// tell whether the fault was met. Throws std::invalid_argument for a name the table does not
// have, or a condition, look or effect that does not fit the call.
inline Count Inject(conversion::SystemCalls& calls, const CallFault& fault) {
    auto met = fault.count ? fault.count : std::make_shared<std::atomic<int>>(0);
    bool found = false;
    conversion::ForEachCall(calls, [&](const char* name, auto& call) {
        if (fault.call != name) return;
        found = true;
        call = injection::Injected(call, fault, met);
    });
    if (!found) throw std::invalid_argument("no call named " + fault.call);
    return met;
}

}  // namespace fixtures
