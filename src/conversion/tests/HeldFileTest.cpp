// Another program holding a file for a moment (a scanner, the indexer, a sync client), as the
// run's calls meet it on Windows: each call that such a hold refuses, refused for a while and
// then let through, and refused for good. A hold of a while is waited out and the run
// completes as if there had been none; one that outlasts the waits is the refusal it was
// before. The waits run on the test's own clock, which only they move. And where the old
// file goes at the end on Windows: under a second name beside it, which the bin takes once the
// new file has the name (below).

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CallFault.h"
#include "Fixtures.h"
#include "Platform.h"
#include "TestHost.h"
#include "Texts.h"
#include "conversion/OldFileTask.h"
#include "conversion/RunConversion.h"
#include "conversion/SystemCalls.h"
#include "conversion/Utf8Path.h"
#include "files/FileError.h"
#include "run/Replacement.h"
#include "windows/Utf16.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;
using namespace fixtures;

constexpr int Records = 300;
constexpr unsigned ForGood = std::numeric_limits<unsigned>::max();

// The test's clock: the milliseconds the run's waits have asked for, and the moment from
// which a hold lasts (0: the start of the run; none: not started yet).
struct Clock {
    std::atomic<unsigned> now{0};
    std::atomic<unsigned> holdFrom{0};
    std::atomic<bool> holdStarted{true};
    unsigned holdFor = 0;

    bool Holding() const { return holdStarted && (holdFor == ForGood || now < holdFrom + holdFor); }
    // The hold that starts at the end of the run starts now, where it has not yet.
    void StartHold() {
        if (!holdStarted.exchange(true)) holdFrom = now.load();
    }
};
using ClockPtr = std::shared_ptr<Clock>;

// The entry a hold is on, by its name.
enum class Entry { OldFile, NewFile, StalePartialFile, Source };
bool IsEntry(Entry entry, LPCWSTR wide) {
    if (!wide) return false;
    const std::string name = windows::Narrow(wide);
    switch (entry) {
        case Entry::OldFile:
            return name == "pellamor.ntr";
        case Entry::NewFile:
            return IsPartialName(name) && name != "pellamor.ntr.partial-99";
        case Entry::StalePartialFile:
            return name == "pellamor.ntr.partial-99";
        case Entry::Source:
            return name == "pellamor.gvl";
    }
    return false;
}

// Another program's open of `entry` while `holding()` says the hold lasts: without delete
// sharing, as a scanner opens a file (Windows then refuses its removal, its rename, a rename
// over it and an open for its deletion); the source without read sharing, as a program that
// keeps it for itself. `aclDenies`: instead, the file's access list denies its deletion, for
// good, and a rename of it is denied.
template <typename Holding>
std::vector<CallFault> HoldsOf(Entry entry, Holding holding, bool aclDenies) {
    const auto opens = [=](DWORD wanted, DWORD error) {
        return Every(
            "CreateFileW", Fail{static_cast<int>(error)},
            [=](LPCWSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
                return (access & wanted) == wanted && IsEntry(entry, name) && holding();
            });
    };
    if (entry == Entry::Source) return {opens(GENERIC_READ, ERROR_SHARING_VIOLATION)};
    if (aclDenies) {
        return {opens(DELETE, ERROR_ACCESS_DENIED),
                Every("MoveFileExW", Fail{ERROR_ACCESS_DENIED},
                      [=](LPCWSTR from, LPCWSTR, DWORD) { return IsEntry(entry, from); })};
    }
    return {opens(DELETE, ERROR_SHARING_VIOLATION),
            Every("DeleteFileW", Fail{ERROR_SHARING_VIOLATION},
                  [=](LPCWSTR name) { return IsEntry(entry, name) && holding(); }),
            Every("MoveFileExW", Fail{ERROR_SHARING_VIOLATION},
                  [=](LPCWSTR from, LPCWSTR, DWORD) { return IsEntry(entry, from) && holding(); }),
            // Windows' answer to a rename over a file held open.
            Every("MoveFileExW", Fail{ERROR_ACCESS_DENIED},
                  [=](LPCWSTR, LPCWSTR to, DWORD) { return IsEntry(entry, to) && holding(); })};
}

// The hold of `entry` on the test's clock. One that starts at the end of the run starts at
// its first step there: the old file's second name, the new file's rename, or a move to the
// bin; the calls that start it come first.
std::vector<CallFault> HoldOf(Entry entry, const ClockPtr& clock, bool aclDenies) {
    std::vector<CallFault> faults = HoldsOf(
        entry, [clock] { return clock->Holding(); }, aclDenies);
    faults.push_back(
        Every("CreateHardLinkW", Pass{}, [clock](LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES) {
            clock->StartHold();
            return false;
        }));
    faults.push_back(Every("MoveFileExW", Pass{}, [clock](LPCWSTR, LPCWSTR, DWORD) {
        clock->StartHold();
        return false;
    }));
    return faults;
}

// A host that looks at the folder once during the run, among the records.
class LookingHost : public TestHost {
  public:
    void ShowStatus(const std::string&) override {}
    void PumpEvents() override {
        if (++pumps_ == Records / 2) oldDuringRun = ReadIfFile("pellamor.ntr");
    }
    void ShowMessage(const std::string& text, int, const std::optional<std::string>&) override {
        messages.push_back(text);
    }
    std::optional<Bytes> oldDuringRun;
    std::vector<std::string> messages;

  private:
    int pumps_ = 0;
};

struct HoldCase {
    const char* name;
    Entry held;
    bool fromTheEnd;      // the hold starts once the old file is first to go to the bin
    unsigned holdFor;     // ms on the test's clock; ForGood: past every wait
    std::string message;  // the one box; "{partial}" stands for the kept file's name
    bool oldStaysForTheRun;
    bool oldInTheBin;
    unsigned waitedAtLeast, waitedAtMost;  // ms, on the test's clock
    bool aclDenies = false;
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

// A folder of the case's own: the source, an old pellamor.ntr, and the bin, a folder.
template <typename Case>
class HeldFolder : public testing::TestWithParam<Case> {
  protected:
    HeldFolder() {
        WriteFile("pellamor.gvl", source);
        WriteFile("pellamor.ntr", old);
        fs::create_directory("bin");
    }
    ScratchFolder scratch_;
    const Bytes source = Pattern(64 * Records, 1), old = Pattern(84 * 4 + 1, 2);
};

using HeldFileTest = HeldFolder<HoldCase>;

TEST_P(HeldFileTest, AMomentsHoldIsWaitedOutAndOnlyOneThatOutlastsTheWaitsCounts) {
    const HoldCase& c = GetParam();
    if (c.held == Entry::StalePartialFile) WriteFile("pellamor.ntr.partial-99", Pattern(84, 3));

    const auto clock = std::make_shared<Clock>();
    clock->holdFor = c.holdFor;
    clock->holdStarted = !c.fromTheEnd;
    SystemCalls calls = *RealSystemCalls();
    for (const CallFault& fault : HoldOf(c.held, clock, c.aclDenies)) Inject(calls, fault);
    // The waits move the clock alone.
    Inject(calls, Every("SleepEx", Instead{[clock](DWORD ms, BOOL) -> DWORD {
                            clock->now += ms;
                            return 0;
                        }}));
    LookingHost host;
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    // The Recycle Bin, which the shell refuses a held file.
    host.files.moveToTrash = [clock, held = c.held](const std::string& name) {
        clock->StartHold();
        if (held == Entry::OldFile && clock->Holding()) return false;
        std::error_code ec;
        fs::rename(PathOf(name), PathOf("bin/" + name), ec);
        return !ec;
    };
    {
        const Watchdog watchdog(c.name);
        RunUntilEnded(host);
    }

    std::vector<std::string> partial;
    for (const std::string& name : EntriesIn(".")) {
        if (IsPartialName(name)) partial.push_back(name);
    }
    std::string message = c.message;
    if (const auto at = message.find("{partial}"); at != std::string::npos) {
        ASSERT_EQ(partial.size(), 1u) << "the box names a kept file";
        message.replace(at, 9, partial[0]);
        EXPECT_EQ(ReadIfFile(partial[0]), ReferenceTarget(source, Records));
    } else {
        EXPECT_EQ(partial, std::vector<std::string>{}) << "a partial file was left";
    }
    EXPECT_EQ(host.messages, std::vector<std::string>{message});
    if (message == CompletionText) {
        EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, Records));
    } else if (!c.oldInTheBin) {
        EXPECT_EQ(ReadIfFile("pellamor.ntr"), old) << "the old file changed";
    }
    EXPECT_EQ(host.oldDuringRun, c.oldStaysForTheRun ? std::optional(old) : std::nullopt);
    EXPECT_EQ(OldFileIn("bin"), c.oldInTheBin ? std::optional(old) : std::nullopt);
    EXPECT_EQ(ReadIfFile("pellamor.gvl"), source);
    // A hold of a while is waited out just past its end; none is waited for where the answer
    // is no hold.
    EXPECT_GE(clock->now, c.waitedAtLeast) << "given up too soon";
    EXPECT_LE(clock->now, c.waitedAtMost) << "waited too long";
}

const std::string Sharing = windows::SystemMessage(ERROR_SHARING_VIOLATION);
const std::string Denied = windows::SystemMessage(ERROR_ACCESS_DENIED);
const std::string NameRefused = "Cannot give the new file the name pellamor.ntr: ";
const std::string MissingSource =
    "Cannot find the Pellamor.gvl file. The Pellamor_GVL2NTR.exe program must be run in the same "
    "directory (folder) that contains the Pellamor.gvl file. Please copy the Pellamor.gvl file "
    "to this directory (folder) and restart this utility.";
const std::string KeptAs = " The new file is kept as {partial}.";
const std::string Created = CompletionText;

// The waits of one refused call: 5 s in all.
constexpr unsigned AllWaits = 5000;
constexpr unsigned LongestWait = 500;

INSTANTIATE_TEST_SUITE_P(
    Holds, HeldFileTest,
    testing::Values(
        // The old file held across the start stays for the run, and goes to the bin at its end.
        HoldCase{"OldFileHeldAtTheStart", Entry::OldFile, false, 2500, Created, true, true, 2500,
                 2500 + LongestWait},
        // Held past the waits, it can be neither moved nor deleted (each refused for the
        // waits' 5 s): nothing is written, as no copy of it can be kept.
        HoldCase{"OldFileHeldForGood", Entry::OldFile, false, ForGood,
                 "Cannot replace pellamor.ntr: it could be neither moved to the trash nor deleted, "
                 "and no copy of it could be kept in the trash before it is written over. Nothing "
                 "was changed.",
                 false, false, 3 * AllWaits, 3 * AllWaits},
        // Refused by the bin for a moment at the end, it still reaches the bin.
        HoldCase{"OldFileHeldAtTheEnd", Entry::OldFile, true, 200, Created, true, true, 200,
                 200 + LongestWait},
        HoldCase{"NewFileHeldAsItTakesTheName", Entry::NewFile, true, 200, Created, true, true, 200,
                 200 + LongestWait},
        // Refused the name for good, the new file is kept, and said; the old one stays.
        HoldCase{"NewFileHeldForGood", Entry::NewFile, true, ForGood,
                 NameRefused + AsSentence(Sharing) + KeptAs, true, false, AllWaits, AllWaits},
        // The access list's denial is an answer at once.
        HoldCase{"NewFileDeniedByTheAccessList", Entry::NewFile, true, ForGood,
                 NameRefused + AsSentence(Denied) + KeptAs, true, false, 0, 0, true},
        HoldCase{"StalePartialFileHeld", Entry::StalePartialFile, false, 300, Created, true, true,
                 300, 300 + LongestWait},
        HoldCase{"SourceHeldAtTheStart", Entry::Source, false, 1000, Created, true, true, 1000,
                 1000 + LongestWait},
        HoldCase{"SourceHeldForGood", Entry::Source, false, ForGood, MissingSource, false, false,
                 AllWaits, AllWaits}),
    [](const auto& c) { return std::string(c.param.name); });

// Cancel while the run waits out a hold that would outlast its waits: the wait ends at once,
// and the old file stays where and as it was. The run's first wait blocks until Cancel has
// come; every later one passes at once on the test's clock, which a run that goes on waiting
// moves on by the 5 s of its waits.
class CancellingDuringAWait : public TestHost {
  public:
    void ShowStatus(const std::string&) override {}
    void PumpEvents() override {
        if (waiting.WaitFor(std::chrono::milliseconds(0))) EndProgram(Outcome::Success);
    }
    void ShowMessage(const std::string& text, int, const std::optional<std::string>&) override {
        messages.push_back(text);
    }
    // The ending is told first, as the window's own ending tells it, and the wait let go then.
    [[noreturn]] void EndProgram(Outcome outcome) override {
        if (files.putAside) files.putAside->Stop();
        *files.ending = true;
        cancelled.Raise();
        TestHost::EndProgram(outcome);
    }
    Flag waiting, cancelled;
    std::vector<std::string> messages;
};

struct CancelCase {
    const char* name;
    Entry held;
    bool fromTheEnd;
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

using CancelDuringAWaitTest = HeldFolder<CancelCase>;

TEST_P(CancelDuringAWaitTest, EndsTheWaitAtOnceAndLeavesTheOldFile) {
    const CancelCase& c = GetParam();
    const auto clock = std::make_shared<Clock>();
    clock->holdFor = ForGood;
    clock->holdStarted = !c.fromTheEnd;
    CancellingDuringAWait host;
    SystemCalls calls = *RealSystemCalls();
    for (const CallFault& fault : HoldOf(c.held, clock, false)) Inject(calls, fault);
    // The first wait is held until Cancel has come; the waits move the clock alone.
    Inject(calls, Every("SleepEx", Instead{[clock, &host](DWORD ms, BOOL) -> DWORD {
                            if (clock->now.fetch_add(ms) == 0) {
                                host.waiting.Raise();
                                EXPECT_TRUE(host.cancelled.WaitFor(std::chrono::seconds(20)))
                                    << "no Cancel came";
                            }
                            return 0;
                        }}));
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    host.files.moveToTrash = [clock](const std::string& name) {
        clock->StartHold();
        std::error_code ec;
        fs::rename(PathOf(name), PathOf("bin/" + name), ec);
        return !ec;
    };
    {
        const Watchdog watchdog(c.name);
        RunUntilEnded(host);
    }
    EXPECT_TRUE(host.waiting.WaitFor(std::chrono::milliseconds(0))) << "no wait was made";
    // The first wait's slice, and no more.
    EXPECT_LE(clock->now, 20u) << "the waits went on after Cancel";
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), old) << "the old file left its place";
    EXPECT_EQ(OldFileIn("bin"), std::nullopt) << "the old file went to the bin after Cancel";
    EXPECT_EQ(ReadIfFile("pellamor.gvl"), source);
    EXPECT_EQ(host.messages, std::vector<std::string>{}) << "a box after Cancel";
}

INSTANTIATE_TEST_SUITE_P(
    Holds, CancelDuringAWaitTest,
    testing::Values(
        // The forecast whether the old file may be removed at the end, at the start.
        CancelCase{"OldFileHeldAtTheStart", Entry::OldFile, false},
        // The new file's rename at the end.
        CancelCase{"NewFileHeldAsItTakesTheName", Entry::NewFile, true}),
    [](const auto& c) { return std::string(c.param.name); });

// Then the old file's second name beside it on Windows, whose Recycle Bin can only take a file
// away: the old file keeps pellamor.ntr until the new one takes it in one step, and only then
// does its second name go to the bin, so that the name is never without a file. On NTFS the
// second name is a hard link; on FAT32 and exFAT, which have none, a copy, synced before the
// name changes hands, where the volume has room for it; with no room, the old file goes to
// the bin first, as it always did. A read-only old file goes at the end as any other.

// The steps of the end of a run that a case orders, as they happen.
class Steps {
  public:
    void Add(std::string step) {
        const std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    std::vector<std::string> Taken() const {
        const std::lock_guard lock(mutex_);
        return steps_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> steps_;
};

// The name of the file an open handle is on, as the folder lists it.
std::string NameOfHandle(HANDLE file) {
    std::vector<std::uint8_t> info(sizeof(FILE_NAME_INFO) + MAX_PATH * sizeof(wchar_t), 0);
    if (!::GetFileInformationByHandleEx(file, FileNameInfo, info.data(),
                                        static_cast<DWORD>(info.size()))) {
        return {};
    }
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(info.data());
    const std::wstring path(name->FileName, name->FileNameLength / sizeof(wchar_t));
    return windows::Narrow(path.substr(path.find_last_of(L'\\') + 1));
}

bool IsAside(const std::string& name) { return IsOldFileName(name) && name != "pellamor.ntr"; }

// The end's steps logged: a flush of the old file's copy, and the new file's rename.
void LogSteps(SystemCalls& calls, const std::shared_ptr<Steps>& steps) {
    Inject(calls, Every("FlushFileBuffers", Pass{}, [steps](HANDLE file) {
               if (IsAside(NameOfHandle(file))) steps->Add("copy flushed");
               return false;
           }));
    Inject(calls, Every("MoveFileExW", After{[steps](BOOL& made, LPCWSTR, LPCWSTR to, DWORD) {
                            if (made && windows::Narrow(to) == "pellamor.ntr") {
                                steps->Add("renamed");
                            }
                        }}));
    Inject(calls,
           Every("SetFileInformationByHandle",
                 After{[steps](BOOL& made, HANDLE, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID, DWORD) {
                     if (made && kind == static_cast<FILE_INFO_BY_HANDLE_CLASS>(22)) {
                         steps->Add("renamed");
                     }
                 }}));
}

struct AsideCase {
    const char* name;
    bool fat;         // the volume has no hard links
    bool roomToCopy;  // it has room for a copy of the old file
    bool readOnly;    // the old file is marked read-only
    // What pellamor.ntr holds once the bin has taken the old file: the new file, or nothing.
    bool newFileAsTheBinTakesIt;
    std::vector<std::string> steps;
};
void PrintTo(const AsideCase& c, std::ostream* os) { *os << c.name; }

class SecondNameTest : public testing::TestWithParam<AsideCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(SecondNameTest, TheNameIsNeverWithoutAFileWhereTheVolumeAllowsIt) {
    const AsideCase& c = GetParam();
    const Bytes source = Pattern(64 * Records, 1);
    // Larger than the new file, so that a volume can have room for the new file, not for a
    // copy of the old one.
    const Bytes old = Pattern(1024 * 1024 + 3, 2);
    WriteFile("pellamor.gvl", source);
    WriteFile("pellamor.ntr", old);
    if (c.readOnly) {
        fs::permissions("pellamor.ntr",
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    fs::create_directory("bin");

    SystemCalls calls = *RealSystemCalls();
    platform::WaitsPassAtOnce(calls);
    const auto steps = std::make_shared<Steps>();
    LogSteps(calls, steps);
    if (c.fat) Inject(calls, Every("CreateHardLinkW", Fail{ERROR_INVALID_FUNCTION}));
    if (!c.roomToCopy) {
        // Room for the new file and the margin, not for a copy of the old file.
        Inject(calls,
               Every("GetDiskFreeSpaceExW", After{[](BOOL& made, LPCWSTR, PULARGE_INTEGER available,
                                                     PULARGE_INTEGER, PULARGE_INTEGER) {
                         if (made && available) available->QuadPart = 512 * 1024;
                     }}));
    }
    LookingHost host;
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    std::vector<std::string> offered;
    std::optional<Bytes> atTheName;
    host.files.moveToTrash = [&](const std::string& name) {
        offered.push_back(name);
        steps->Add("to the bin");
        std::error_code ec;
        fs::rename(PathOf(name), PathOf("bin/" + name), ec);
        atTheName = ReadIfFile("pellamor.ntr");
        return !ec;
    };
    {
        const Watchdog watchdog(c.name);
        RunUntilEnded(host);
    }

    EXPECT_EQ(host.messages, std::vector<std::string>{CompletionText});
    EXPECT_EQ(host.oldDuringRun, old) << "the old file left its name during the run";
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, Records));
    EXPECT_EQ(OldFileIn("bin"), old);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(IsAside(offered[0]), c.newFileAsTheBinTakesIt) << offered[0];
    EXPECT_EQ(atTheName, c.newFileAsTheBinTakesIt ? std::optional(ReferenceTarget(source, Records))
                                                  : std::nullopt);
    EXPECT_EQ(steps->Taken(), c.steps);
    EXPECT_EQ(EntriesIn(), (std::set<std::string>{"bin", "pellamor.gvl", "pellamor.ntr"}));
}

INSTANTIATE_TEST_SUITE_P(Volumes, SecondNameTest,
                         testing::Values(AsideCase{"NtfsLinksTheOldFileBesideItself",
                                                   false,
                                                   true,
                                                   false,
                                                   true,
                                                   {"renamed", "to the bin"}},
                                         AsideCase{"FatCopiesTheOldFileAsideSyncedFirst",
                                                   true,
                                                   true,
                                                   false,
                                                   true,
                                                   {"copy flushed", "renamed", "to the bin"}},
                                         AsideCase{"FatWithoutRoomForACopyMovesTheOldFileFirst",
                                                   true,
                                                   false,
                                                   false,
                                                   false,
                                                   {"to the bin", "renamed"}},
                                         AsideCase{"ReadOnlyOldFileStaysForTheRunAndGoesAtItsEnd",
                                                   false,
                                                   true,
                                                   true,
                                                   true,
                                                   {"renamed", "to the bin"}}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
