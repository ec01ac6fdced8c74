// The injector of the run's faults (CallFault.h) on a table of calls that only record what
// they are asked, and on reads of a small file: which calls a fault takes, what each effect
// makes of them, and what it refuses.

#include "CallFault.h"

#ifndef _WIN32
#include <fcntl.h>
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "conversion/SystemCalls.h"

namespace {

using namespace fixtures;
using conversion::SystemCalls;

// A call of one argument on each platform, and what the tests make of its results.
#ifdef _WIN32
using Argument = HANDLE;
// The error the failing faults below set. FailedWithIo compares against it, so a failure carrying
// another error can be told from the injected one.
constexpr int Io = ERROR_IO_DEVICE;
constexpr BOOL Success = TRUE;
const std::string Sync = "FlushFileBuffers", Close = "CloseHandle";
// These handles are plain numbers in a pointer's clothing and name no open object, so they may
// only go to calls that record them, not to the system's.
Argument ArgumentOf(int n) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(n)); }
int NumberOf(Argument a) { return static_cast<int>(reinterpret_cast<std::intptr_t>(a)); }
// Returns a reference, since RecordingCalls assigns through it as well as calling through it. A
// name other than Close gives the sync.
std::function<BOOL(HANDLE)>& SyncOf(SystemCalls& calls, const std::string& call) {
    return call == Close ? calls.CloseHandle : calls.FlushFileBuffers;
}
bool Worked(BOOL result) { return result != FALSE; }
// The last error outlives later successes, so it means something only once the result itself says
// failure.
bool FailedWithIo(BOOL result) { return !result && GetLastError() == Io; }
// For After: it gets the finished call's result by reference and turns a success into a failure,
// which Outcomes shows as 'X'.
void FailingLook(BOOL& result, HANDLE) {
    SetLastError(Io);
    result = FALSE;
}
// For Instead: it has the call's own signature and answers in its place, so nothing is recorded
// and Outcomes shows 'F'.
BOOL FailingAnswer(HANDLE) {
    SetLastError(Io);
    return FALSE;
}
// Has the parameters of a read, not of a sync, which is what the ConditionOverAnotherCall case
// needs it for.
bool ReadsAtZero(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED at) { return !at; }
#else
using Argument = int;
constexpr int Io = EIO;
constexpr int Success = 0;
const std::string Sync = "fsync", Close = "close";
Argument ArgumentOf(int n) { return n; }
int NumberOf(Argument a) { return a; }
std::function<int(int)>& SyncOf(SystemCalls& calls, const std::string& call) {
    return call == Close ? calls.close : calls.fsync;
}
bool Worked(int result) { return result == 0; }
// A success does not clear errno, so the result is checked first; errno alone could be left from
// an earlier call.
bool FailedWithIo(int result) { return result == -1 && errno == Io; }
void FailingLook(int& result, int) {
    errno = Io;
    result = -1;
}
int FailingAnswer(int) {
    errno = Io;
    return -1;
}
// The parameters are those of pread, which cannot match a call that takes a descriptor alone.
bool ReadsAtZero(int, void*, std::size_t, off_t offset) { return offset == 0; }
#endif

// Serves two ways: as a condition over a sync's argument, and, since it returns bool and takes its
// argument by value, as a function that fits neither a look nor an answer in the refused cases.
bool Odd(Argument a) { return NumberOf(a) % 2 != 0; }

// A table whose syncs and closes record their argument and work.
struct RecordingCalls {
    RecordingCalls() {
        for (const std::string& call : {Sync, Close}) {
            // The lambda holds `this`, so a copied RecordingCalls would go on recording into the
            // original's `made`. Keep the object in place once built.
            SyncOf(calls, call) = [this](Argument a) {
                made.push_back(NumberOf(a));
                return Success;
            };
        }
    }
    // What calls 1 to `n` of `call` did, a letter each: '.' made and worked, 'F' failed
    // without being made, 'X' made and failed, 'S' worked without being made, 'M' threw
    // std::bad_alloc without being made.
    std::string Outcomes(const std::string& call, int n) {
        std::string outcomes;
        for (int i = 1; i <= n; ++i) {
            // `made` keeps growing over the whole object's life, so only a change in its size
            // shows that this very call got through.
            const std::size_t before = made.size();
            try {
                // The argument is the call's own number, so the condition Odd meets calls 1, 3 and
                // 5 of five.
                const auto result = SyncOf(calls, call)(ArgumentOf(i));
                // Comparing the recorded number with i also checks that the wrapper passed the
                // argument on unchanged.
                const bool wasMade = made.size() > before && made.back() == i;
                if (Worked(result)) {
                    outcomes += wasMade ? '.' : 'S';
                } else {
                    // '?' stands for a failure with the wrong error. No expected string contains
                    // it, so such a call fails the test.
                    outcomes += !FailedWithIo(result) ? '?' : wasMade ? 'X' : 'F';
                }
            } catch (const std::bad_alloc&) {
                // Running out of memory has to come in place of the call; thrown after the call
                // was recorded, it gives '?' too.
                outcomes += made.size() > before ? '?' : 'M';
            }
        }
        return outcomes;
    }

    SystemCalls calls;
    // The arguments in the order the calls were made, syncs and closes together.
    std::vector<int> made;
};

struct CallCase {
    const char* name;
    CallFault fault;
    std::string outcomes;  // of five calls, as RecordingCalls::Outcomes gives them
    int met;               // how many of them the fault met
};

void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class InjectedCallTest : public testing::TestWithParam<CallCase> {};

TEST_P(InjectedCallTest, TakesTheCallsItNames) {
    const CallCase& c = GetParam();
    RecordingCalls recording;
    // The count is shared with the injected wrapper and goes on rising, so it is read only after
    // the calls.
    const auto met = Inject(recording.calls, c.fault);
    EXPECT_EQ(recording.Outcomes(c.fault.call, 5), c.outcomes);
    // Calls that meet the condition count even when the fault leaves them alone: a fault on the
    // third call only still counts 5 of 5.
    EXPECT_EQ(*met, c.met);
}

// The number in a fault counts only calls that meet its condition. With Odd and "from the second
// on", calls 1, 3 and 5 are met; 1 is the first and passes, 3 and 5 fail, giving "..F.F" and a
// count of 3.
INSTANTIATE_TEST_SUITE_P(
    Faults, InjectedCallTest,
    testing::Values(
        CallCase{"TheThirdFailsOnce", {Sync, 3, false, Fail{Io}}, "..F..", 5},
        CallCase{"FromTheSecondOnAllFail", {Sync, 2, true, Fail{Io}}, ".FFFF", 5},
        CallCase{"OnlyTheCallsItMeetsCount", {Sync, 2, true, Fail{Io}, Odd}, "..F.F", 3},
        CallCase{"AFailingCloseLetsGoAllTheSame", {Close, 2, false, Fail{Io}}, ".X...", 5},
        CallCase{"OutOfMemoryFromTheFourth", {Sync, 4, true, OutOfMemory{}}, "...MM", 5},
        CallCase{"IgnoredCallsWorkUnmade", {Sync, 2, true, Ignored{}}, ".SSSS", 5},
        CallCase{"PassOnlyCounts", {Sync, 1, true, Pass{}, Odd}, ".....", 3},
        CallCase{"AfterChangesWhatItGave", {Sync, 3, false, After{FailingLook}}, "..X..", 5},
        CallCase{"InsteadAnswersUnmade", {Sync, 2, false, Instead{FailingAnswer}}, ".F...", 5}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(InjectedDelay, IsAskedForEachCallItTakesBeforeTheCallIsMade) {
    RecordingCalls recording;
    std::vector<std::pair<int, std::size_t>> asked;  // n, and the calls made by then
    // The lambda notes how many calls were made when it is asked, which proves the order, and
    // returns zero so that the test does not wait.
    Inject(recording.calls, {Sync, 2, true, Delay{[&](int n) {
                                 asked.emplace_back(n, recording.made.size());
                                 return 0u;
                             }}});
    EXPECT_EQ(recording.Outcomes(Sync, 4), "....");
    // Call 2 is asked about when only call 1 has been made, hence {2, 1}; call 1 comes before the
    // fault's range and is not asked about.
    EXPECT_EQ(asked, (std::vector<std::pair<int, std::size_t>>{{2, 1}, {3, 2}, {4, 3}}));
}

TEST(InjectedBefore, RunsBeforeEachCallItTakesWhichIsThenMade) {
    RecordingCalls recording;
    std::vector<std::size_t> madeBefore;  // the calls made by the time it runs
    Inject(recording.calls,
           From(2, Sync, Before{[&] { madeBefore.push_back(recording.made.size()); }}));
    EXPECT_EQ(recording.Outcomes(Sync, 4), "....");
    // The effect runs for calls 2, 3 and 4, and finds one, two and three calls already made.
    EXPECT_EQ(madeBefore, (std::vector<std::size_t>{1, 2, 3}));
}

TEST(InjectedCount, IsTheOneGivenWhereOneIs) {
    RecordingCalls recording;
    // Starting at 10, the three calls count as 11, 12 and 13, so a fault on number 12 takes the
    // second one.
    const auto count = std::make_shared<std::atomic<int>>(10);
    // Shared pointers compare by address, so this checks that the very counter passed in comes
    // back, not one of equal value.
    EXPECT_EQ(Inject(recording.calls, {Sync, 12, false, Fail{Io}, {}, count}), count);
    EXPECT_EQ(recording.Outcomes(Sync, 3), ".F.");
    EXPECT_EQ(*count, 13);
}

// Reads of a file of 64 bytes, byte i being i, through the system's calls.
struct ReadCase {
    const char* name;
    // What kind of data the read gives, and the offset in the file from which it applies.
    ReadGives gives;
    bool ownOffset;  // the read names its offset, as the read-back's do, or is at the file's
    std::uint64_t at;
    // The bytes asked for; `expected` is shorter where the fault ends the file early.
    std::size_t size;
    Bytes expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class InjectedReadTest : public testing::TestWithParam<ReadCase> {};

#ifdef _WIN32
// One call does both kinds of read on Windows, told apart by whether an OVERLAPPED is passed, so
// both names are the same.
const std::string Read = "ReadFile", ReadAtAnOffset = "ReadFile";
// Opening, seeking and closing go straight to the system; only the read goes through the table, so
// only it can meet the fault.
Bytes ReadThrough(const SystemCalls& calls, bool ownOffset, std::uint64_t at, std::size_t size) {
    const HANDLE file = CreateFileW(L"data", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    // The file is opened without FILE_FLAG_OVERLAPPED, so the read still completes before it
    // returns, and the structure only names the offset. Its high half stays zero, enough for a
    // file of 64 bytes.
    OVERLAPPED offset{};
    offset.Offset = static_cast<DWORD>(at);
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(at);
    // Without an offset in the call, the read starts at the file's position, which the fault must
    // then take into account.
    if (!ownOffset) SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    Bytes bytes(size);
    DWORD got = 0;
    EXPECT_TRUE(calls.ReadFile(file, bytes.data(), static_cast<DWORD>(size), &got,
                               ownOffset ? &offset : nullptr));
    CloseHandle(file);
    bytes.resize(got);
    return bytes;
}
#else
// Here the two kinds of read are separate calls, so the fault has to be injected into the one
// ReadThrough will use.
const std::string Read = "read", ReadAtAnOffset = "pread";
Bytes ReadThrough(const SystemCalls& calls, bool ownOffset, std::uint64_t at, std::size_t size) {
    const int fd = ::open("data", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    if (!ownOffset) ::lseek(fd, static_cast<off_t>(at), SEEK_SET);
    Bytes bytes(size);
    const ssize_t got = ownOffset ? calls.pread(fd, bytes.data(), size, static_cast<off_t>(at))
                                  : calls.read(fd, bytes.data(), size);
    ::close(fd);
    EXPECT_GE(got, 0);
    // A failed read gives -1, which cast to std::size_t would ask resize for an enormous length;
    // it is raised to 0 first.
    bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    return bytes;
}
#endif

TEST_P(InjectedReadTest, GivesWhatTheFaultSays) {
    const ReadCase& c = GetParam();
    ScratchFolder scratch;
    Bytes file(64);
    // Each byte equals its offset, so an expected list shows directly which places of the file
    // were read.
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i);
    WriteFile("data", file);
    // A copy of the table, so that the injection changes this test's calls and not the shared
    // ones.
    SystemCalls calls = *conversion::RealSystemCalls();
    Inject(calls, {c.ownOffset ? ReadAtAnOffset : Read, 1, true, c.gives});
    EXPECT_EQ(ReadThrough(calls, c.ownOffset, c.at, c.size), c.expected);
}

// The faults apply at offset 20, and the reads lie across it, before it, past it or on it. Eight
// bytes from 16 cover 16 to 23, so zeros replace the last four and an end leaves the first four.
// The flipped byte has all its bits turned: 20 is 0x14, which becomes 0xEB.
INSTANTIATE_TEST_SUITE_P(
    Reads, InjectedReadTest,
    testing::Values(
        ReadCase{
            "ZerosFromTheOffset", {Data::Zeros, 20}, true, 16, 8, {16, 17, 18, 19, 0, 0, 0, 0}},
        ReadCase{"NoZerosBeforeIt", {Data::Zeros, 20}, true, 8, 8, {8, 9, 10, 11, 12, 13, 14, 15}},
        ReadCase{"ZerosAtTheFilesPosition", {Data::Zeros, 20}, false, 18, 4, {18, 19, 0, 0}},
        ReadCase{"FlippedByte",
                 {Data::FlippedByte, 20},
                 true,
                 16,
                 8,
                 {16, 17, 18, 19, 0xEB, 21, 22, 23}},
        ReadCase{"NoFlipInAReadPastIt", {Data::FlippedByte, 20}, true, 21, 4, {21, 22, 23, 24}},
        ReadCase{"EndCutsAReadAcrossIt", {Data::End, 20}, true, 16, 8, {16, 17, 18, 19}},
        ReadCase{"EndAtTheOffset", {Data::End, 20}, true, 20, 8, {}},
        ReadCase{"EndAtTheFilesPosition", {Data::End, 20}, false, 18, 8, {18, 19}}),
    [](const auto& c) { return std::string(c.param.name); });

// What does not fit a call is refused when injected, and the call is left as it was.
struct RefusedCase {
    const char* name;
    CallFault fault;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedFaultTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFaultTest, IsRefusedAndLeavesTheCallAlone) {
    RecordingCalls recording;
    EXPECT_THROW(Inject(recording.calls, GetParam().fault), std::invalid_argument);
    // The refused faults would start at the first call, so one left in place on the sync would
    // show in the first letter.
    EXPECT_EQ(recording.Outcomes(Sync, 2), "..");
}

// The misfits differ in kind: a name not in the table, a condition with other parameters, read
// data for a call that reads nothing, and a look and an answer whose signatures are not the
// sync's.
INSTANTIATE_TEST_SUITE_P(
    Faults, RefusedFaultTest,
    testing::Values(RefusedCase{"UnknownCall", {"no such call", 1, true, Fail{Io}}},
                    RefusedCase{"ConditionOverAnotherCall", {Sync, 1, true, Fail{Io}, ReadsAtZero}},
                    RefusedCase{"ReadDataForACallThatDoesNotRead",
                                {Sync, 1, true, ReadGives{Data::Zeros, 0}}},
                    RefusedCase{"LookOfAnotherType", {Sync, 1, true, After{Odd}}},
                    RefusedCase{"AnswerOfAnotherType", {Sync, 1, true, Instead{Odd}}}),
    [](const auto& c) { return std::string(c.param.name); });

// A failure as each call tells it, where the type alone does not say.
TEST(FailedCall, IsTheValueTheCallFailsWith) {
#ifdef _WIN32
    // Both calls return a HANDLE but fail with different values, so the name has to decide between
    // them.
    EXPECT_EQ(injection::Failed<HANDLE>("CreateFileW", Io), INVALID_HANDLE_VALUE);
    EXPECT_EQ(injection::Failed<HANDLE>("CreateFileMappingW", Io), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(Io));
    EXPECT_EQ(injection::Failed<BOOL>("FlushFileBuffers", Io), FALSE);
#else
    // posix_fadvise returns the error number itself instead of -1 with errno set.
    EXPECT_EQ(injection::Failed<int>("posix_fadvise", Io), Io);
    // ENOMEM differs from Io on purpose of the errno check below: errno can equal Io there only if
    // the later fdopendir failure set it.
    EXPECT_EQ(injection::Failed<void*>("mmap", ENOMEM), MAP_FAILED);
    EXPECT_EQ(injection::Failed<void*>("fdopendir", Io), nullptr);
    EXPECT_EQ(errno, Io);
    EXPECT_EQ(injection::Failed<ssize_t>("read", Io), -1);
#endif
}

}  // namespace
