#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Fixtures.h"
#include "OldTarget.h"
#include "Platform.h"
#include "TestHost.h"
#include "Texts.h"
#include "conversion/Crc32c.h"
#include "conversion/FileReader.h"
#include "conversion/FileWriter.h"
#include "conversion/OldTargetTask.h"
#include "conversion/RunConversion.h"
#include "conversion/SyncPacing.h"
#include "conversion/SystemCalls.h"
#include "conversion/Utf8Path.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;

using namespace fixtures;
using platform::Error;
using platform::Fault;
using platform::Reason;

const std::string& InProcess = InProcessText;
const std::string& Completion = CompletionText;
const std::string Ended = "EndProgram with success";
const std::string EndedInFailure = "EndProgram with failure";
const std::string SameFile = "Cannot convert: pellamor.ntr is the same file as pellamor.gvl";

// Records every host call as one line of text, in order.
class RecordingHost : public TestHost {
  public:
    // The host ends the program as Cancel does during that call of PumpEvents, or, with
    // `endAfterCount`, during the first one after the count is shown.
    explicit RecordingHost(int endAtPump, bool endAfterCount = false)
        : endAtPump_(endAtPump), endAfterCount_(endAfterCount) {}

    void ShowStatus(const std::string& text) override {
        calls.push_back("ShowStatus " + text);
        counted_ = text.ends_with(" Records Converted.");
    }

    void PumpEvents() override {
        calls.push_back("PumpEvents");
        if (++pumps_ == endAtPump_ || (endAfterCount_ && counted_)) EndProgram(Outcome::Success);
    }

    void ShowMessage(const std::string& text, int style,
                     const std::optional<std::string>& title) override {
        calls.push_back("ShowMessage " + std::to_string(style) + " [" + title.value_or("-") + "] " +
                        text);
    }

    std::vector<std::string> calls;

  protected:
    void OnEnded(Outcome outcome) override {
        calls.push_back(outcome == Outcome::Success ? Ended : EndedInFailure);
        if (closing) calls.push_back("Closing failed " + *closing);
    }

  private:
    int endAtPump_;
    bool endAfterCount_;
    bool counted_ = false;
    int pumps_ = 0;
};

std::string Message(int style, const std::string& title, const std::string& text) {
    return "ShowMessage " + std::to_string(style) + " [" + title + "] " + text;
}

// Stands for `n` pumps or more: one per record, and more while the run waits for the disk.
std::string PumpsAtLeast(std::size_t n) { return "PumpEvents*" + std::to_string(n); }

// The calls of a run that converts n records and completes. The target is ended with the
// window's events running, and they run once more before the completion message.
std::vector<std::string> CompletedRun(std::size_t n) {
    return {"ShowStatus " + InProcess,
            PumpsAtLeast(1 + n),
            "ShowStatus  " + std::to_string(n) + " Records Converted.",
            PumpsAtLeast(1),
            Message(MB_OK, "-", Completion),
            Ended};
}

// The calls of a run that finds no source.
std::vector<std::string> MissingSourceRun() {
    return {"ShowStatus " + InProcess, "PumpEvents",
            Message(MB_ICONERROR, MissingSourceTitle, MissingSourceText), EndedInFailure};
}

std::vector<std::string> FailedRun(const std::string& text) {
    return {"ShowStatus " + InProcess, PumpsAtLeast(1),
            Message(MB_ICONERROR, ApplicationTitle, text), EndedInFailure};
}

// A run whose records were all converted but whose target failed while being ended.
std::vector<std::string> FailedWhileEnding(std::size_t n, const std::string& text) {
    return {"ShowStatus " + InProcess,
            PumpsAtLeast(1 + n),
            "ShowStatus  " + std::to_string(n) + " Records Converted.",
            PumpsAtLeast(0),
            Message(MB_ICONERROR, ApplicationTitle, text),
            EndedInFailure};
}

// Compares calls with a pattern in which "PumpEvents*N" stands for N pumps or more.
bool MatchesCalls(const std::vector<std::string>& pattern, const std::vector<std::string>& calls) {
    const std::string pumps = "PumpEvents*";
    std::size_t c = 0;
    for (const std::string& p : pattern) {
        if (p.starts_with(pumps)) {
            const std::size_t start = c;
            while (c < calls.size() && calls[c] == "PumpEvents") ++c;
            if (c - start < std::stoul(p.substr(pumps.size()))) return false;
        } else if (c < calls.size() && calls[c] == p) {
            ++c;
        } else {
            return false;
        }
    }
    return c == calls.size();
}

// The calls as lines, with each run of pumps shown once with its length.
std::string Summary(const std::vector<std::string>& calls) {
    std::string out;
    for (std::size_t i = 0; i < calls.size();) {
        std::size_t n = 1;
        while (calls[i] == "PumpEvents" && i + n < calls.size() && calls[i + n] == calls[i]) ++n;
        out += "\n  " + calls[i];
        if (n > 1) out += " x" + std::to_string(n);
        i += n;
    }
    return out;
}

enum class Entry {
    Absent,
    File,
    Folder,
    Pipe,              // a FIFO with nothing at its other end
    LinkToSource,      // target only: a symbolic link to the source
    HardLinkToSource,  // target only: a second name of the source
    LinkToDevice,      // target only: a symbolic link to a device that takes every byte
    LinkToTarget,      // source only: a symbolic link to the target, which holds the source's bytes
};

// What the platform must offer to make an entry, when more than a file or a folder.
std::optional<platform::Special> SpecialOf(Entry entry) {
    switch (entry) {
        case Entry::Pipe:
            return platform::Special::Pipe;
        case Entry::LinkToSource:
        case Entry::LinkToTarget:
            return platform::Special::SymbolicLink;
        case Entry::LinkToDevice:
            return platform::Special::DeviceLink;
        default:
            return std::nullopt;
    }
}

void Make(Entry entry, const std::string& name, const Bytes& bytes, const std::string& other) {
    switch (entry) {
        case Entry::Absent:
            break;
        case Entry::File:
            WriteFile(name, bytes);
            break;
        case Entry::Folder:
            fs::create_directory(name);
            break;
        case Entry::Pipe:
            platform::MakePipe(name);
            break;
        case Entry::LinkToSource:
        case Entry::LinkToTarget:
            fs::create_symlink(other, name);
            break;
        case Entry::HardLinkToSource:
            fs::create_hard_link(other, name);
            break;
        case Entry::LinkToDevice:
            fs::create_symlink(platform::DeviceTakingEveryByte(), name);
            break;
    }
}

template <typename Kind, typename... Kinds>
concept AnyOf = (std::is_same_v<Kind, Kinds> || ...);

// One of `Kinds`, as a scenario states it. It has no default, so that a scenario that leaves
// out what it expects does not compile, instead of being checked for less.
template <typename... Kinds>
struct Stated {
    template <AnyOf<Kinds...> Kind>
    Stated(Kind stated) : kind(std::move(stated)) {}

    std::variant<Kinds...> kind;
};

// What a failed run leaves in the folder, beside the source. What the folder held before
// the run, each entry as it was (the old target, or nothing):
struct FolderAsItWas {};
// pellamor.ntr, holding the first `records` records converted, and no other new entry:
struct NewRecords {
    std::size_t records;
};
// or those records followed by what the old target held beyond them.
struct NewRecordsThenOldTail {
    std::size_t records;
};
using Left = Stated<FolderAsItWas, NewRecords, NewRecordsThenOldTail>;

// What a scenario expects of its run, each kind with what it needs to be checked in full.
// The completion box, and pellamor.ntr holding every record.
struct Completes {
    std::size_t records;
};
// The box for a missing source, and the folder as it was.
struct FindsNoSource {};
// The failure box with `text`, which may come at any point of the run ...
struct Fails {
    std::string text;
    Left left;
};
// ... or once every one of `converted` records is converted, while the target is ended.
struct FailsWhileEnding {
    std::size_t converted;
    std::string text;
    Left left;
};
// Cancel during the `pumps`th run of the window's events ends the program there: the new
// file holds whole records, `recordsAtMost` at most, or is not begun yet.
struct CancelledMidRun {
    std::size_t pumps;
    std::size_t recordsAtMost;
};
// Cancel while the `records` converted are read back ends the program after the read in
// flight: `readBacksAtMost` reads, and the file whole by then.
struct CancelledInReadBack {
    std::size_t records;
    int readBacksAtMost;
};
using Expectation =
    Stated<Completes, FindsNoSource, Fails, FailsWhileEnding, CancelledMidRun, CancelledInReadBack>;

struct Scenario {
    const char* name;
    Entry source = Entry::File;
    std::size_t sourceBytes = 0;
    const char* sourceName = "pellamor.gvl";
    Entry target = Entry::Absent;
    std::size_t targetBytes = 0;
    const char* targetName = "pellamor.ntr";
    bool readOnlyTarget = false;
    // The run keeps copies in the folder's "trash", which anyone may write.
    bool trash = false;
    platform::Isolation isolation;
    int endAtPump = 0;           // the host ends the program during that call of PumpEvents
    bool endAfterCount = false;  // ... or during the first one after the count is shown
    Fault fault = Fault::None;
    Expectation expect;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// An entry of the folder as the checks compare it: what it is, and a file's bytes and
// number of names or a link's target, never followed, so that a pipe is not opened.
struct EntryState {
    fs::file_type type = fs::file_type::none;
    Bytes bytes;
    std::uintmax_t names = 0;
    fs::path linkTarget;
    bool operator==(const EntryState&) const = default;
};

void PrintTo(const EntryState& e, std::ostream* os) {
    switch (e.type) {
        case fs::file_type::regular:
            *os << "file of " << e.bytes.size() << " bytes, CRC " << Crc32c(0, e.bytes) << ", "
                << e.names << " name(s)";
            return;
        case fs::file_type::symlink:
            *os << "link to " << e.linkTarget.string();
            return;
        case fs::file_type::directory:
            *os << "folder";
            return;
        case fs::file_type::fifo:
            *os << "pipe";
            return;
        default:
            *os << "entry of type " << static_cast<int>(e.type);
    }
}

using FolderState = std::map<std::string, EntryState>;

FolderState StateOfFolder() {
    FolderState folder;
    for (const std::string& name : EntriesIn()) {
        const fs::path path = PathOf(name);
        EntryState& entry = folder[name];
        entry.type = fs::symlink_status(path).type();
        if (entry.type == fs::file_type::regular) {
            entry.bytes = ReadIfFile(path).value_or(Bytes{});
            entry.names = fs::hard_link_count(path);
        }
        if (entry.type == fs::file_type::symlink) entry.linkTarget = fs::read_symlink(path);
    }
    return folder;
}

// What a run was given and what it did, for the checks of its scenario's expectation.
struct Ran {
    const Scenario& scenario;
    std::vector<std::string> calls;
    const Bytes& source;
    const Bytes& oldTarget;
    FolderState before;  // just before the run
    std::shared_ptr<const platform::FaultCounts> counts;
};

void ExpectCalls(const std::vector<std::string>& pattern, const Ran& ran) {
    EXPECT_TRUE(MatchesCalls(pattern, ran.calls)) << Summary(ran.calls);
}

// The folder holds what it held before the run, save the old target, and pellamor.ntr,
// where `newFile` says it does: no partial file is left.
void ExpectEntries(const Ran& ran, bool newFile) {
    std::set<std::string> expected;
    for (const auto& [name, entry] : ran.before) expected.insert(name);
    expected.erase(ran.scenario.targetName);
    if (newFile) expected.insert("pellamor.ntr");
    EXPECT_EQ(EntriesIn(), expected);
}

void ExpectNewFile(const Ran& ran, const Bytes& bytes) {
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), bytes);
    ExpectEntries(ran, true);
}

void Check(const FolderAsItWas&, const Ran& ran) { EXPECT_EQ(StateOfFolder(), ran.before); }

void Check(const NewRecords& left, const Ran& ran) {
    ExpectNewFile(ran, ReferenceTarget(ran.source, left.records));
}

void Check(const NewRecordsThenOldTail& left, const Ran& ran) {
    Bytes expected = ReferenceTarget(ran.source, left.records);
    expected.insert(expected.end(), ran.oldTarget.begin() + std::ssize(expected),
                    ran.oldTarget.end());
    ExpectNewFile(ran, expected);
}

void Check(const Left& left, const Ran& ran) {
    std::visit([&](const auto& kind) { Check(kind, ran); }, left.kind);
}

void Check(const Completes& e, const Ran& ran) {
    ExpectCalls(CompletedRun(e.records), ran);
    Check(NewRecords{e.records}, ran);
}

void Check(const FindsNoSource&, const Ran& ran) {
    ExpectCalls(MissingSourceRun(), ran);
    Check(FolderAsItWas{}, ran);
}

void Check(const Fails& e, const Ran& ran) {
    ExpectCalls(FailedRun(e.text), ran);
    Check(e.left, ran);
}

void Check(const FailsWhileEnding& e, const Ran& ran) {
    ExpectCalls(FailedWhileEnding(e.converted, e.text), ran);
    Check(e.left, ran);
}

void Check(const CancelledMidRun& e, const Ran& ran) {
    std::vector<std::string> calls{"ShowStatus " + InProcess};
    calls.insert(calls.end(), e.pumps, "PumpEvents");
    calls.push_back(Ended);
    ExpectCalls(calls, ran);
    // Where the run stood when it ended depends on how soon the file layer's threads ran.
    const std::optional<Bytes> target = ReadIfFile("pellamor.ntr");
    const std::size_t size = target.value_or(Bytes{}).size();
    EXPECT_LE(size, 84 * e.recordsAtMost);
    EXPECT_EQ(target.value_or(Bytes{}), ReferenceTarget(ran.source, size / 84));
    ExpectEntries(ran, target.has_value());
}

void Check(const CancelledInReadBack& e, const Ran& ran) {
    ExpectCalls(
        {"ShowStatus " + InProcess, PumpsAtLeast(1 + e.records),
         "ShowStatus  " + std::to_string(e.records) + " Records Converted.", "PumpEvents", Ended},
        ran);
    Check(NewRecords{e.records}, ran);
    ASSERT_TRUE(ran.counts) << "the read-backs were counted in another process";
    EXPECT_LE(ran.counts->readBacks, e.readBacksAtMost) << "read back on";
}

class RunConversionTest : public testing::TestWithParam<Scenario> {
  protected:
    std::vector<std::string> RunHere(const Scenario& s) {
        const platform::InjectedFault fault = platform::Inject(s.fault);
        counts_ = fault.counts;
        RecordingHost host(s.endAtPump, s.endAfterCount);
        SystemCalls calls = *fault.calls;
        platform::IsolateCalls(s.isolation, calls);
        host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
        if (s.trash) {
            host.files.copyToTrash = [](const std::string& name, const std::function<bool()>&) {
                std::error_code ec;
                return fs::copy_file(PathOf(name), PathOf("trash/" + name), ec);
            };
        }
        {
            const Watchdog watchdog(s.name);
            RunUntilEnded(host);
        }
        return host.calls;
    }

    std::shared_ptr<const platform::FaultCounts> counts_;

    ScratchFolder scratch_;
};

TEST_P(RunConversionTest, ConvertsAndReportsAsExpected) {
    const Scenario& s = GetParam();
    if (const auto why = platform::CannotIsolate(s.isolation)) GTEST_SKIP() << *why;
    if (const auto why = platform::CannotInject(s.fault)) GTEST_SKIP() << *why;
    for (const Entry entry : {s.source, s.target}) {
        if (const auto special = SpecialOf(entry)) {
            if (const auto why = platform::CannotMake(*special)) GTEST_SKIP() << *why;
        }
    }
    const Bytes source = Pattern(s.sourceBytes, 1);
    const Bytes oldTarget = Pattern(s.targetBytes, 2);
    // A source that leads to the target is made second, once there is a target to lead to.
    if (s.source == Entry::LinkToTarget) WriteFile(s.targetName, source);
    if (s.source != Entry::LinkToTarget) Make(s.source, s.sourceName, source, s.targetName);
    Make(s.target, s.targetName, oldTarget, s.sourceName);
    if (s.source == Entry::LinkToTarget) Make(s.source, s.sourceName, source, s.targetName);
    if (s.trash) {
        fs::create_directory("trash");
        fs::permissions("trash", fs::perms::all);
    }
    if (s.readOnlyTarget) {
        fs::permissions(s.targetName,
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    FolderState before = StateOfFolder();

    std::vector<std::string> calls =
        platform::RunIsolated(s.isolation, s.targetName, [&] { return RunHere(s); });

    std::error_code ec;
    if (s.readOnlyTarget)
        fs::permissions(s.targetName, fs::perms::owner_write, fs::perm_options::add, ec);
    if (s.source == Entry::File || s.source == Entry::LinkToTarget) {
        EXPECT_EQ(ReadIfFile(s.sourceName), source) << "source changed";
    }
    // An old file written over where it is has its bytes in the trash first.
    if (s.trash && s.target == Entry::File && s.isolation.undeletableTarget) {
        EXPECT_EQ(ReadIfFile("trash/" + std::string(s.targetName)), oldTarget);
    }
    const Ran ran{s, std::move(calls), source, oldTarget, std::move(before), counts_};
    std::visit([&](const auto& kind) { Check(kind, ran); }, s.expect.kind);
}

// The records written when the first sync during a run is made: the target's blocks hold
// whole records, and until the disk's pace is known the thread syncs once half of
// MinNotDurable is written. A failing sync stops the writing.
constexpr std::size_t RecordsPerBlock = FileWriter::BlockSize / 84;
constexpr std::size_t BlockBytes = RecordsPerBlock * 84;
constexpr std::size_t RecordsBeforeFirstSync =
    (SyncPacing::MinNotDurable / 2 + BlockBytes - 1) / BlockBytes * RecordsPerBlock;

// Enough for some two dozen blocks of the source and thirty of the target.
constexpr int PaceRecords = 400'000;

// The read-back's faults start inside record 1,001, in the piece of records 961 to 1,008.
constexpr int ReadBackRecords = 3000;
static_assert(FileWriter::CheckedRecords == 48 && platform::ReadBackFaultOffset / 84 == 1000);
const std::string ReadBackDifference =
    "The new Pellamor.ntr file could not be read back as it was written (the first difference "
    "lies in records 961 to 1,008). The disk may be failing or smaller than it claims. Keep "
    "your Pellamor.gvl file.";

const std::string CannotCheck =
    "Cannot check pellamor.ntr: it could not be read from the disk past the system's cache (";
const std::string FirstRecordsDiffer =
    "The new Pellamor.ntr file could not be read back as it was written (the first difference "
    "lies in records 1 to 10). The disk may be failing or smaller than it claims. Keep your "
    "Pellamor.gvl file.";

const Scenario Scenarios[] = {
    {.name = "EmptySource", .expect = Completes{0}},
    {.name = "TrailingPieceIsNotConverted", .sourceBytes = 64 * 3 + 17, .expect = Completes{3}},
    {.name = "LongerExistingTargetIsReplaced",
     .sourceBytes = 64 * 2,
     .target = Entry::File,
     .targetBytes = 84 * 5 + 3,
     .expect = Completes{2}},
    {.name = "MissingSourceLeavesNoTarget", .source = Entry::Absent, .expect = FindsNoSource{}},
    {.name = "MissingSourceLeavesExistingTargetAlone",
     .source = Entry::Absent,
     .target = Entry::File,
     .targetBytes = 100,
     .expect = FindsNoSource{}},
    {.name = "SourceThatIsAFolderCountsAsMissing",
     .source = Entry::Folder,
     .target = Entry::File,
     .targetBytes = 100,
     .expect = FindsNoSource{}},
    // The source's second open is passed over; the first read then fails, with its reason.
    {.name = "SourceRefusedAfterThePresenceCheckFailsAtTheFirstRead",
     .sourceBytes = 64 * 3,
     .fault = Fault::SourceOpenFailsAfterPresenceCheck,
     .expect = Fails{"Cannot read pellamor.gvl: " + Reason(Error::AccessDenied), NewRecords{0}}},
    {.name = "TargetThatIsAFolderIsAFailure",
     .sourceBytes = 64,
     .target = Entry::Folder,
     .expect =
         Fails{"Cannot open pellamor.ntr: " + Reason(Error::TargetIsAFolder), FolderAsItWas{}}},
    {.name = "UndeletableTargetHoldsOnlyTheNewRecords",
     .sourceBytes = 64 * 2,
     .target = Entry::File,
     .targetBytes = 84 * 6,
     .trash = true,
     .isolation = {.undeletableTarget = true},
     .expect = Completes{2}},
    // Its bytes would be nowhere once it is written over.
    {.name = "UndeletableTargetWithNowhereToKeepItIsLeftAlone",
     .sourceBytes = 64 * 2,
     .target = Entry::File,
     .targetBytes = 84 * 6,
     .isolation = {.undeletableTarget = true},
     .expect = Fails{"Cannot replace pellamor.ntr: it could be neither moved to the trash nor "
                     "deleted, and no copy of it could be kept in the trash before it is "
                     "written over. Nothing was changed.",
                     FolderAsItWas{}}},
    // Replaced at the end as any other: where the folder allows it on POSIX, and on Windows
    // by a rename that ignores, or clears, the attribute.
    {.name = "ReadOnlyTargetIsReplaced",
     .sourceBytes = 64 * 2,
     .target = Entry::File,
     .targetBytes = 84 * 6,
     .readOnlyTarget = true,
     .expect = Completes{2}},
    // The new file takes the name in lower case, as the old one goes.
    {.name = "SourceFoundWhateverItsLetterCase",
     .sourceBytes = 64 * 2,
     .sourceName = "PELLAMOR.GVL",
     .target = Entry::File,
     .targetBytes = 84,
     .targetName = "Pellamor.Ntr",
     .expect = Completes{2}},
    // The run may also pump while it waits for the source's first block, so the fifth pump
    // comes after at most four records; every record appended before it is kept.
    {.name = "CancelAfterAFewRecordsKeepsThemWhole",
     .sourceBytes = 64 * 10,
     .endAtPump = 1 + 4,
     .expect = CancelledMidRun{.pumps = 1 + 4, .recordsAtMost = 4}},
    {.name = "DiskFullAtTheEndKeepsWholeRecords",
     .sourceBytes = 64 * 300,
     .isolation = {.fileSizeLimit = 84 * 100 + 40},
     .expect = FailsWhileEnding{300, "Cannot write pellamor.ntr: " + Reason(Error::FileTooLarge),
                                NewRecords{100}}},
    {.name = "DiskFullMidRunKeepsWholeRecords",
     .sourceBytes = 64 * 40000,  // an output of several blocks
     .isolation = {.fileSizeLimit = 84 * 2000 + 50},
     .expect =
         Fails{"Cannot write pellamor.ntr: " + Reason(Error::FileTooLarge), NewRecords{2000}}},
    // A new file that could not be made durable never takes the name: the old file stays
    // as it was, and no partial file is left.
    {.name = "FailingSyncIsNotASuccessAndKeepsTheOldFile",
     .sourceBytes = 64 * 3,
     .target = Entry::File,
     .targetBytes = 84 * 5 + 3,
     .fault = Fault::FailingSync,
     .expect = FailsWhileEnding{3, "Cannot sync pellamor.ntr: " + Reason(Error::InjectedIo),
                                FolderAsItWas{}}},
    // After a failed sync the file keeps only what a good sync confirmed, and takes the name
    // once that is synced: no sync had succeeded here, so no record.
    {.name = "FailingSyncMidRunIsAFailure",
     .sourceBytes = 64 * 60000,  // more output than may wait for the first sync
     .fault = Fault::FailingDataSync,
     .expect = Fails{"Cannot sync pellamor.ntr: " + Reason(Error::InjectedIo), NewRecords{0}}},
    // A disk that fails every sync fails the final one with the same words: said once.
    {.name = "FailingSyncsMidRunAreReportedOnce",
     .sourceBytes = 64 * 60000,
     .fault = Fault::FailingSyncs,
     .expect = Fails{"Cannot sync pellamor.ntr: " + Reason(Error::InjectedIo), FolderAsItWas{}}},
    // A sync that fails after a good one: the file ends where the good one left it, though
    // more was written and accepted after it. Seen in an old file written over, as one that
    // can be neither moved nor deleted is.
    {.name = "SyncFailingAfterAGoodOneKeepsWhatItConfirmed",
     .sourceBytes = 64 * 60000,
     .target = Entry::File,
     .targetBytes = 84 * 6,
     .trash = true,
     .isolation = {.undeletableTarget = true},
     .fault = Fault::SyncsFailAfterTheFirst,
     .expect = Fails{"Cannot sync pellamor.ntr: " + Reason(Error::InjectedIo),
                     NewRecords{RecordsBeforeFirstSync}}},
    // The names may lead to one file: it is neither deleted nor written.
    {.name = "TargetLinkedToTheSourceIsRefused",
     .sourceBytes = 64 * 3,
     .target = Entry::LinkToSource,
     .isolation = {.undeletableTarget = true},
     .expect = Fails{SameFile, FolderAsItWas{}}},
    {.name = "TargetHardLinkedToTheSourceIsRefused",
     .sourceBytes = 64 * 3,
     .target = Entry::HardLinkToSource,
     .isolation = {.undeletableTarget = true},
     .expect = Fails{SameFile, FolderAsItWas{}}},
    {.name = "SourceLinkedToTheTargetIsRefused",
     .source = Entry::LinkToTarget,
     .sourceBytes = 64 * 3,
     .expect = Fails{SameFile, FolderAsItWas{}}},
    // Only regular files: a pipe would hang the open or the writes, a device would swallow
    // the records.
    {.name = "SourceThatIsAPipeCountsAsMissing", .source = Entry::Pipe, .expect = FindsNoSource{}},
    {.name = "TargetThatIsAPipeIsRefused",
     .sourceBytes = 64 * 3,
     .target = Entry::Pipe,
     .isolation = {.undeletableTarget = true},
     .expect = Fails{"Cannot open pellamor.ntr: Not a regular file", FolderAsItWas{}}},
    // Nor is anything written through a link that stays.
    {.name = "TargetLinkedToADeviceIsRefused",
     .sourceBytes = 64 * 3,
     .target = Entry::LinkToDevice,
     .trash = true,
     .isolation = {.undeletableTarget = true},
     .expect = Fails{"Cannot replace pellamor.ntr: it is a link that could be neither moved to "
                     "the trash nor deleted, and nothing is written through a link. Nothing "
                     "was changed.",
                     FolderAsItWas{}}},
    // The folder's entry is made durable where the folder and its file system allow it.
    {.name = "FolderThatCannotBeListedIsNoFailure",
     .sourceBytes = 64 * 3,
     .isolation = {.unlistableFolder = true},
     .expect = Completes{3}},
    {.name = "FolderThatCannotBeSyncedIsNoFailure",
     .sourceBytes = 64 * 3,
     .fault = Fault::FolderSyncUnsupported,
     .expect = Completes{3}},
    {.name = "FailingFolderSyncIsAFailure",
     .sourceBytes = 64 * 3,
     .fault = Fault::FailingFolderSync,
     .expect =
         FailsWhileEnding{3, "Cannot sync the folder of pellamor.ntr: " + Reason(Error::InjectedIo),
                          FolderAsItWas{}}},
    // A file system may refuse to set a length, even the one a file has (FAT through FUSE
    // does), so only a target that holds more than its new records has its length set.
    {.name = "LengthNeedingNoChangeIsLeftAlone",
     .sourceBytes = 64 * 3,
     .fault = Fault::LengthRefused,
     .expect = Completes{3}},
    {.name = "LengthThatCannotBeSetIsAFailure",
     .sourceBytes = 64 * 2,
     .target = Entry::File,
     .targetBytes = 84 * 6,
     .trash = true,
     .isolation = {.undeletableTarget = true},
     .fault = Fault::LengthRefused,
     .expect =
         FailsWhileEnding{2,
                          "Cannot set the length of pellamor.ntr: " + Reason(Error::LengthRefused),
                          NewRecordsThenOldTail{2}}},
    // Whatever the disk's pace does, the run ends, with every record.
    {.name = "SyncPaceThatDropsAndRecoversEnds",
     .sourceBytes = 64 * PaceRecords,
     .fault = Fault::SyncPaceDropsAndRecovers,
     .expect = Completes{PaceRecords}},
    {.name = "ReadPaceThatDropsAndRecoversEnds",
     .sourceBytes = 64 * PaceRecords,
     .fault = Fault::ReadPaceDropsAndRecovers,
     .expect = Completes{PaceRecords}},
    {.name = "RandomPaceEnds",
     .sourceBytes = 64 * PaceRecords,
     .fault = Fault::RandomPace,
     .expect = Completes{PaceRecords}},
    // What the disk gives back is compared with what was written before the completion is
    // announced: a USB stick that keeps only part of what it takes fails the run, and the
    // file it spoilt never takes the name.
    {.name = "ReadBackOfZerosIsAFailure",
     .sourceBytes = 64 * ReadBackRecords,
     .fault = Fault::ReadBackZeros,
     .expect = FailsWhileEnding{ReadBackRecords, ReadBackDifference, FolderAsItWas{}}},
    {.name = "ReadBackOfAFlippedByteIsAFailure",
     .sourceBytes = 64 * ReadBackRecords,
     .fault = Fault::ReadBackFlippedByte,
     .expect = FailsWhileEnding{ReadBackRecords, ReadBackDifference, FolderAsItWas{}}},
    {.name = "ReadBackOfAShortFileIsAFailure",
     .sourceBytes = 64 * ReadBackRecords,
     .fault = Fault::ReadBackEndsEarly,
     .expect = FailsWhileEnding{ReadBackRecords, ReadBackDifference, FolderAsItWas{}}},
    {.name = "ReadBackErrorIsAFailure",
     .sourceBytes = 64 * ReadBackRecords,
     .fault = Fault::ReadBackFails,
     .expect = FailsWhileEnding{ReadBackRecords,
                                "Cannot read back pellamor.ntr: " + Reason(Error::InjectedIo),
                                FolderAsItWas{}}},
    // "Created!" only for bytes read from the device: where the system keeps the file in its
    // cache, the read-back goes past it, at a larger alignment where the device asks for one;
    // where it cannot, the file cannot be checked, which is a failure.
    {.name = "CacheThatKeepsTheFileIsReadPast",
     .sourceBytes = 64 * ReadBackRecords,
     .fault = Fault::CacheKept,
     .expect = Completes{ReadBackRecords}},
    {.name = "CacheThatCannotBeReadPastIsAFailure",
     .sourceBytes = 64 * ReadBackRecords,
     .fault = Fault::CacheKeptAndBypassRefused,
     .expect = FailsWhileEnding{ReadBackRecords, CannotCheck + Reason(Error::BypassRefused) + ")",
                                FolderAsItWas{}}},
    {.name = "ReadsPastTheCacheRefusedAreAFailure",
     .sourceBytes = 64 * ReadBackRecords,
     .fault = Fault::CacheKeptAndBypassReadsRefused,
     .expect = FailsWhileEnding{ReadBackRecords, CannotCheck + Reason(Error::BypassRefused) + ")",
                                FolderAsItWas{}}},
    {.name = "DeviceOfLargerBlocksIsReadPastTheCache",
     .sourceBytes = 64 * ReadBackRecords,
     .fault = Fault::CacheKeptAndLargeBlocks,
     .expect = Completes{ReadBackRecords}},
    // A file smaller than a sector is read from the device too.
    {.name = "SmallFileIsReadBackFromTheDevice",
     .sourceBytes = 64 * 10,
     .fault = Fault::DeviceDiffersFromCache,
     .expect = FailsWhileEnding{10, FirstRecordsDiffer, FolderAsItWas{}}},
    // Cancel while the new file is read back ends the program as during the run: the file
    // is whole and durable by then, and the read-back stops after the read in flight.
    {.name = "CancelDuringTheReadBackEndsAtOnce",
     .sourceBytes = 64 * 40000,  // a read-back of four reads
     .endAfterCount = true,
     .fault = Fault::SlowReadBack,
     .expect = CancelledInReadBack{.records = 40000, .readBacksAtMost = 1}},
    // Memory that runs out in the writer's thread is a failure like a disk's: the file ends
    // with the records written before it, whole.
    {.name = "OutOfMemoryWhileWritingKeepsWholeRecords",
     .sourceBytes = 64 * 40000,
     .fault = Fault::OutOfMemoryWhileWriting,
     .expect =
         Fails{"Cannot write pellamor.ntr: not enough memory", NewRecords{2 * RecordsPerBlock}}},
    {.name = "SourceCutShortIsAFailure",
     .sourceBytes = 64 * 40000,
     .fault = Fault::SourceEndsEarly,
     .expect = Fails{"Cannot read pellamor.gvl: the file ended after " +
                         std::to_string(FileReader::BlockSize) + " of its 2560000 bytes",
                     NewRecords{FileReader::BlockSize / 64}}},
};

// The run never leaves the window waiting on the disk: while the disk holds a sync, the
// window's events still run. Each sync of the target is let go only once they have run ten
// times since it began, so a run that waited for the disk without them would never end.
class PumpCountingHost : public RecordingHost {
  public:
    PumpCountingHost() : RecordingHost(0) {}

    void PumpEvents() override { pumps.Count(); }

    EventCounter pumps;
};

TEST(RunConversionPace, WindowKeepsAnsweringWhileTheDiskHoldsASync) {
    ScratchFolder scratch;
    constexpr std::size_t Records = 60000;  // a few blocks more than may wait for the disk
    const Bytes source = Pattern(64 * Records, 1);
    WriteFile("pellamor.gvl", source);
    PumpCountingHost host;
    host.files.calls = HoldingSyncs([&] { host.pumps.WaitForMore(10); });
    {
        const Watchdog watchdog("WindowKeepsAnsweringWhileTheDiskHoldsASync");
        RunUntilEnded(host);
    }
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, Records));
    EXPECT_GT(host.pumps.Waits(), 0) << "no sync was held during the run";
}

INSTANTIATE_TEST_SUITE_P(Scenarios, RunConversionTest, testing::ValuesIn(Scenarios),
                         [](const auto& c) { return std::string(c.param.name); });

// Where an old pellamor.ntr goes, with a trash of the test's own: a folder the entry is moved
// into as it is, a link as the link.
struct TrashCase {
    const char* name;
    Entry target;
    bool trashTakesIt;  // the desktop's trash for the volume moves it, or has none
    bool offeredToTrash;
    bool inTrashAfter;
    bool converted;
};

void PrintTo(const TrashCase& c, std::ostream* os) { *os << c.name; }

const TrashCase TrashCases[] = {
    {"OldFileGoesToTheTrash", Entry::File, true, true, true, true},
    {"OldFileWithoutATrashIsDeleted", Entry::File, false, true, false, true},
    {"LinkToTheSourceIsRefusedBeforeAnythingMoves", Entry::LinkToSource, true, false, false, false},
    {"FolderOfTheNameStays", Entry::Folder, true, false, false, false},
};

class OldTargetTrashTest : public testing::TestWithParam<TrashCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(OldTargetTrashTest, GoesWhereTheDesktopKeepsIt) {
    const TrashCase& c = GetParam();
    if (const auto special = SpecialOf(c.target)) {
        if (const auto why = platform::CannotMake(*special)) GTEST_SKIP() << *why;
    }
    const Bytes source = Pattern(64 * 3, 1);
    const Bytes oldTarget = Pattern(84 * 5, 2);
    WriteFile("pellamor.gvl", source);
    Make(c.target, "pellamor.ntr", oldTarget, "pellamor.gvl");
    fs::create_directory("trash");
    std::vector<std::string> offered;
    RecordingHost host(0);
    host.files.moveToTrash = [&](const std::string& name) {
        offered.push_back(name);
        if (!c.trashTakesIt) return false;
        fs::rename(name, "trash/" + name);
        return true;
    };
    RunUntilEnded(host);

    EXPECT_EQ(offered.size(), c.offeredToTrash ? 1u : 0u);
    for (const std::string& name : offered) EXPECT_TRUE(IsOldFileName(name)) << name;
    EXPECT_EQ(OldFileIn("trash"), c.inTrashAfter ? std::optional(oldTarget) : std::nullopt);
    if (c.converted) {
        EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3));
    }
    EXPECT_EQ(ReadIfFile("pellamor.gvl"), source) << "source changed";
}

INSTANTIATE_TEST_SUITE_P(Entries, OldTargetTrashTest, testing::ValuesIn(TrashCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace

namespace {

struct RoomCase {
    const char* name;
    VolumeSpace space;
    std::uint64_t newFileBytes;
    bool trash;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class TrashRoomTest : public testing::TestWithParam<RoomCase> {};

TEST_P(TrashRoomTest, KeepsTheOldFileOnlyWhereTheNewOneStillFits) {
    EXPECT_EQ(TrashLeavesRoom(GetParam().space, GetParam().newFileBytes), GetParam().trash);
}

// Blocks of 4 KiB: the trash needs TrashFolderBlocks of them and TrashRoomMargin beyond the
// new file's own blocks, 16 KiB + 64 KiB.
constexpr std::uint64_t KiB = 1024;
INSTANTIATE_TEST_SUITE_P(
    Volumes, TrashRoomTest,
    testing::Values(
        RoomCase{"FreeSpaceEqualToTheFileIsTooLittle", {840 * KiB, 4 * KiB}, 840 * KiB, false},
        RoomCase{
            "FileBlocksFoldersAndMarginFit", {(840 + 16 + 64) * KiB, 4 * KiB}, 840 * KiB, true},
        RoomCase{"OneByteShortIsTooLittle", {(840 + 16 + 64) * KiB - 1, 4 * KiB}, 840 * KiB, false},
        RoomCase{"ALastPartBlockCountsWhole",
                 {(844 + 16 + 64) * KiB - 1, 4 * KiB},
                 840 * KiB + 1,
                 false},
        RoomCase{"LargeClustersCountWhole", {(64 * 5 + 64) * KiB, 64 * KiB}, 84, true},
        RoomCase{"LargeClustersOneByteShort", {(64 * 5 + 64) * KiB - 1, 64 * KiB}, 84, false},
        RoomCase{"EmptyNewFileNeedsOnlyTheTrash", {(16 + 64) * KiB, 4 * KiB}, 0, true},
        RoomCase{"NoBlockSizeCountsBytes", {64 * KiB + 4 + 100, 0}, 100, true}),
    [](const auto& c) { return std::string(c.param.name); });

// The folder's other entries whose names differ from pellamor.ntr only in case: another
// file, never written over, nor put aside with the old one.
struct NamesCase {
    const char* name;
    std::vector<std::string> before;  // each holds its own bytes
    const char* trashed;              // the entry put aside, if any
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class OldTargetNamesTest : public testing::TestWithParam<NamesCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(OldTargetNamesTest, OtherCasesOfTheNameAreLeftAlone) {
    const NamesCase& c = GetParam();
    const Bytes source = Pattern(64 * 3, 1);
    WriteFile("pellamor.gvl", source);
    fs::create_directory("trash");
    std::uint32_t seed = 10;
    std::map<std::string, Bytes> held;
    for (const std::string& name : c.before) WriteFile(name, held[name] = Pattern(84 * 2, ++seed));
    if (EntriesIn().size() < c.before.size() + 2) {
        GTEST_SKIP() << "the file system does not tell the names' cases apart";
    }
    RecordingHost host(0);
    host.files.moveToTrash = [](const std::string& name) {
        fs::rename(PathOf(name), PathOf("trash/" + name));
        return true;
    };
    RunUntilEnded(host);

    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3));
    for (const auto& [name, bytes] : held) {
        if (c.trashed && name == c.trashed) {
            EXPECT_EQ(OldFileIn("trash"), bytes) << name << " is not in the trash";
        } else if (name != "pellamor.ntr") {
            EXPECT_EQ(ReadIfFile(PathOf(name)), bytes) << name << " changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, OldTargetNamesTest,
    testing::Values(NamesCase{"ExactNameGoesAndTheOtherCaseStays",
                              {"pellamor.ntr", "Pellamor.NTR"},
                              "pellamor.ntr"},
                    NamesCase{"TwoOtherCasesBothStay", {"Pellamor.NTR", "PELLAMOR.ntr"}, nullptr},
                    NamesCase{"OneOtherCaseGoesAndTheNewFileTakesTheLowerCase",
                              {"Pellamor.Ntr"},
                              "Pellamor.Ntr"}),
    [](const auto& c) { return std::string(c.param.name); });

// A host whose pumps are counted, and that ends the program as Cancel does at a given pump,
// raising `ending` before it ends the files.
class CancellingHost : public RecordingHost {
  public:
    explicit CancellingHost(int endAtPump) : RecordingHost(endAtPump) {}
    void PumpEvents() override {
        pumps.Count();
        RecordingHost::PumpEvents();
    }
    // The put-aside is told to stop before the test's trash hears of the ending, as the
    // ending itself tells it first.
    [[noreturn]] void EndProgram(Outcome outcome) override {
        if (files.putAside) files.putAside->Stop();
        ending.Raise();
        RecordingHost::EndProgram(outcome);
    }
    EventCounter pumps;
    Flag ending;
};

// The system's calls, forecasting that an old file could not be removed at the end of a run,
// so that it is put aside before the run, as it is where it cannot stay.
SystemCalls OldFileCannotStay() {
    SystemCalls calls = *RealSystemCalls();
    platform::ForecastNoRemoval(calls);
    return calls;
}

// The system's calls, with the deletion of an entry held until `hold` returns.
SystemCallsPtr HoldingDeletions(std::function<void()> hold,
                                SystemCalls calls = *RealSystemCalls()) {
#ifdef _WIN32
    calls.DeleteFileW = [hold, real = calls.DeleteFileW](LPCWSTR name) {
        hold();
        return real(name);
    };
#else
    calls.unlinkat = [hold, real = calls.unlinkat](int folder, const char* name, int flags) {
        hold();
        return real(folder, name, flags);
    };
#endif
    return std::make_shared<const SystemCalls>(std::move(calls));
}

TEST(OldTargetPace, WindowKeepsAnsweringWhileTheOldFileIsDeleted) {
    ScratchFolder scratch;
    const Bytes source = Pattern(64 * 3, 1);
    WriteFile("pellamor.gvl", source);
    WriteFile("pellamor.ntr", Pattern(84 * 5, 2));
    CancellingHost host(0);
    bool held = false;
    host.files.calls = HoldingDeletions(
        [&] {
            held = true;
            host.pumps.WaitForMore(10);
        },
        OldFileCannotStay());
    {
        const Watchdog watchdog("WindowKeepsAnsweringWhileTheOldFileIsDeleted");
        RunUntilEnded(host);
    }
    EXPECT_TRUE(held) << "the old file was not deleted through the file's calls";
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3));
}

TEST(OldTargetPace, CancelWhileTheOldFileGoesToTheTrashKeepsItWholeInOnePlace) {
    ScratchFolder scratch;
    const Bytes old = Pattern(84 * 5, 2);
    WriteFile("pellamor.gvl", Pattern(64 * 3, 1));
    WriteFile("pellamor.ntr", old);
    fs::create_directory("trash");
    // Cancel comes while the trash is at work; the move finishes, and nothing more is done.
    CancellingHost host(3);
    host.files.calls = std::make_shared<const SystemCalls>(OldFileCannotStay());
    host.files.moveToTrash = [&](const std::string& name) {
        host.ending.Wait();
        fs::rename(name, "trash/" + name);
        return true;
    };
    {
        const Watchdog watchdog("CancelWhileTheOldFileGoesToTheTrash");
        RunUntilEnded(host);
    }
    EXPECT_EQ(OldFileIn("trash"), old);
    EXPECT_FALSE(fs::exists("pellamor.ntr")) << "a new file was started after Cancel";
    EXPECT_EQ(host.calls.back(), Ended);
}

// Cancel while the old file's bytes are copied into the trash before it is written over: the
// ending waits for the copy to give up, so that no half copy is left behind it.
// The host ends the program as Cancel does at its first pump once the copy has begun.
class CancellingDuringTheCopy : public CancellingHost {
  public:
    CancellingDuringTheCopy() : CancellingHost(0) {}
    void PumpEvents() override {
        if (copying.WaitFor(std::chrono::milliseconds(0))) EndProgram(Outcome::Success);
        CancellingHost::PumpEvents();
    }
    Flag copying;
};

TEST(OldTargetPace, CancelDuringTheCopyOfTheOldFileWaitsForItToGiveUp) {
    ScratchFolder scratch;
    const Bytes old = Pattern(84 * 5, 2);
    WriteFile("pellamor.gvl", Pattern(64 * 3, 1));
    WriteFile("pellamor.ntr", old);
    CancellingDuringTheCopy host;
    SystemCalls calls = OldFileCannotStay();
    platform::FailRemovalOf(calls, "pellamor.ntr");
    platform::WaitsPassAtOnce(calls);
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    std::atomic<bool> gaveUp{false};
    Flag endingReturned, copyReturned;
    host.files.copyToTrash = [&](const std::string&, const std::function<bool()>& goOn) {
        host.copying.Raise();
        host.ending.Wait();
        // An ending that does not wait for the copy returns meanwhile.
        endingReturned.WaitFor(std::chrono::milliseconds(100));
        const bool go = goOn();
        gaveUp = !go;
        copyReturned.Raise();
        return go;
    };
    {
        const Watchdog watchdog("CancelDuringTheCopyOfTheOldFile");
        RunUntilEnded(host);
    }
    const bool gaveUpBeforeTheEnd = gaveUp;
    endingReturned.Raise();
    ASSERT_TRUE(copyReturned.WaitFor(std::chrono::seconds(10))) << "no copy was begun";
    EXPECT_TRUE(gaveUpBeforeTheEnd) << "the ending did not wait for the copy to give up";
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), old);
    EXPECT_EQ(EntriesIn(), (std::set<std::string>{"pellamor.gvl", "pellamor.ntr"}));
    EXPECT_EQ(host.calls.back(), Ended);
}

TEST(OldTargetPace, CancelBeforeTheDeletionKeepsTheOldFile) {
    ScratchFolder scratch;
    const Bytes old = Pattern(84 * 5, 2);
    WriteFile("pellamor.gvl", Pattern(64 * 3, 1));
    WriteFile("pellamor.ntr", old);
    // The trash cannot take the file, and gives up only once Cancel has come.
    CancellingHost host(3);
    host.files.calls = std::make_shared<const SystemCalls>(OldFileCannotStay());
    host.files.moveToTrash = [&](const std::string&) {
        host.ending.Wait();
        return false;
    };
    {
        const Watchdog watchdog("CancelBeforeTheDeletionKeepsTheOldFile");
        RunUntilEnded(host);
    }
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), old) << "the old file was deleted after Cancel";
}

}  // namespace

namespace {

#ifndef _WIN32
// A run in a folder that another run holds (a double double-click, another user of a shared
// folder) touches nothing there: neither the old file nor the other run's partial file.
TEST(FolderHeld, ASecondRunTouchesNothing) {
    ScratchFolder scratch;
    WriteFile("pellamor.gvl", Pattern(64 * 3, 1));
    WriteFile("pellamor.ntr", Pattern(84 * 2, 2));
    WriteFile("pellamor.ntr.partial-1", Pattern(84, 3));
    const FolderState before = StateOfFolder();
    const int held = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    RecordingHost host(0);
    RunUntilEnded(host);
    ::close(held);
    EXPECT_TRUE(MatchesCalls(FailedRun("Another conversion is running in this folder. Wait "
                                       "until it has ended, then start this one again. Nothing "
                                       "was changed."),
                             host.calls))
        << Summary(host.calls);
    EXPECT_EQ(StateOfFolder(), before);
}
#endif

// A trash that surely cannot take the old file (the Recycle Bin, where the folder's path is
// too long for the shell) ends the run before anything moves; with no old file, it is not
// asked.
TEST(TrashRefusal, EndsTheRunBeforeAnythingMoves) {
    ScratchFolder scratch;
    const std::string text = "Cannot replace pellamor.ntr: the trash cannot take it.";
    for (const bool old : {true, false}) {
        WriteFile("pellamor.gvl", Pattern(64 * 3, 1));
        if (old) WriteFile("pellamor.ntr", Pattern(84 * 2, 2));
        const FolderState before = StateOfFolder();
        RecordingHost host(0);
        host.files.trashRefusal = [&] { return std::optional(text); };
        host.files.moveToTrash = [](const std::string&) {
            ADD_FAILURE() << "the trash was asked to take the old file";
            return false;
        };
        RunUntilEnded(host);
        if (old) {
            EXPECT_TRUE(MatchesCalls(FailedRun(text), host.calls)) << Summary(host.calls);
            EXPECT_EQ(StateOfFolder(), before);
        } else {
            EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(Pattern(64 * 3, 1), 3));
        }
        fs::remove("pellamor.ntr");
    }
}

TEST(NamedSource, TheFileTheUserNamedIsTheOneConverted) {
    ScratchFolder scratch;
    const Bytes named = Pattern(64 * 2, 1), other = Pattern(64 * 3, 2);
    WriteFile("PELLAMOR.GVL", named);
    WriteFile("pellamor.gvl", other);
    if (EntriesIn().size() < 2) GTEST_SKIP() << "the file system does not tell cases apart";
    RecordingHost host(0);
    host.files.sourceName = "PELLAMOR.GVL";
    RunUntilEnded(host);
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(named, 2));
}

}  // namespace

namespace {

// A logout during Cancel's ending ends the files from within that ending: it too waits for
// an old file on its way to the trash, so that no info file is left without its file.
TEST(OldTargetPace, AnEndingWithinAnEndingAlsoWaitsForTheTrash) {
    ScratchFolder scratch;
    const Bytes old = Pattern(84 * 5, 2);
    WriteFile("pellamor.ntr", old);
    fs::create_directory("trash");
    // The ending comes once the move has begun (one that comes before it moves nothing). The
    // move goes on once the inner ending has started, and once it has returned as well, or a
    // tenth of a second later where it rightly waits: an inner ending that did not wait
    // returns while the file is still in its place.
    Flag moveBegun, innerEndingStarted, innerEndingReturned;
    RunFiles files;
    files.putAside = OldTargetTask::Start(
        std::make_shared<const SystemCalls>(OldFileCannotStay()), "pellamor.ntr", 0,
        [&](const std::string& name) {
            moveBegun.Raise();
            innerEndingStarted.Wait();
            innerEndingReturned.WaitFor(std::chrono::milliseconds(100));
            fs::rename(name, "trash/" + name);
            return true;
        },
        nullptr);
    bool nested = false;
    std::optional<Bytes> inTrashWhenInnerEnded;
    {
        const Watchdog watchdog("AnEndingWithinAnEndingAlsoWaitsForTheTrash");
        moveBegun.Wait();
        files.CloseAll([&] {
            if (std::exchange(nested, true)) return;
            innerEndingStarted.Raise();
            files.CloseAll();
            inTrashWhenInnerEnded = OldFileIn("trash");
            innerEndingReturned.Raise();
        });
    }
    EXPECT_TRUE(nested) << "the ending never waited";
    EXPECT_EQ(inTrashWhenInnerEnded, old) << "the inner ending did not wait for the move";
}

}  // namespace

#ifdef _WIN32
namespace {

// A file system that gives every file the id 0, as user-mode file systems on Windows do.
SystemCallsPtr ZeroFileIds() {
    SystemCalls calls = *RealSystemCalls();
    calls.GetFileInformationByHandleEx = [real = calls.GetFileInformationByHandleEx](
                                             HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                             LPVOID out, DWORD size) {
        if (!real(file, kind, out, size)) return FALSE;
        if (kind == FileIdInfo) {
            auto* const id = static_cast<FILE_ID_INFO*>(out);
            std::fill(std::begin(id->FileId.Identifier), std::end(id->FileId.Identifier), 0);
        }
        return TRUE;
    };
    calls.GetFileInformationByHandle = [real = calls.GetFileInformationByHandle](
                                           HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
        if (!real(file, info)) return FALSE;
        info->nFileIndexHigh = info->nFileIndexLow = 0;
        return TRUE;
    };
    return std::make_shared<const SystemCalls>(std::move(calls));
}

struct ZeroIdCase {
    const char* name;
    Entry target;
    bool converted;
};

void PrintTo(const ZeroIdCase& c, std::ostream* os) { *os << c.name; }

class ZeroFileIdTest : public testing::TestWithParam<ZeroIdCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(ZeroFileIdTest, TellsFilesApartByWhatElseTheyAre) {
    const ZeroIdCase& c = GetParam();
    const Bytes source = Pattern(64 * 3, 1);
    WriteFile("pellamor.gvl", source);
    Make(c.target, "pellamor.ntr", Pattern(84 * 5, 2), "pellamor.gvl");
    RecordingHost host(0);
    host.files.calls = ZeroFileIds();
    RunUntilEnded(host);
    if (c.converted) {
        EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3)) << Summary(host.calls);
    } else {
        EXPECT_TRUE(MatchesCalls(FailedRun(SameFile), host.calls)) << Summary(host.calls);
    }
    EXPECT_EQ(ReadIfFile("pellamor.gvl"), source) << "source changed";
}

INSTANTIATE_TEST_SUITE_P(Files, ZeroFileIdTest,
                         testing::Values(ZeroIdCase{"AnotherFileIsNotTheSource", Entry::File, true},
                                         ZeroIdCase{"NoOldFileIsNotTheSource", Entry::Absent, true},
                                         ZeroIdCase{"SecondNameOfTheSourceIsStillTheSource",
                                                    Entry::HardLinkToSource, false}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
#endif

#ifndef _WIN32
namespace {

// A folder on FAT32, as a USB stick formats it: every file of 4 GiB − 1 bytes at most.
SystemCallsPtr OnFat32() {
    SystemCalls calls = *RealSystemCalls();
    calls.fstatfs = [real = calls.fstatfs](int fd, struct statfs* fs) {
        if (real(fd, fs) != 0) return -1;
        fs->f_type = MSDOS_SUPER_MAGIC;
        return 0;
    };
    return std::make_shared<const SystemCalls>(std::move(calls));
}

// The source's records: a sparse file where it is large, so that only its size is real.
struct LimitCase {
    const char* name;
    std::uint64_t records;
    bool refused;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FileSizeLimitTest : public testing::TestWithParam<LimitCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(FileSizeLimitTest, ANewFileTheVolumeCannotHoldIsSaidBeforeAnythingMoves) {
    const LimitCase& c = GetParam();
    WriteFile("pellamor.gvl", {});
    fs::resize_file("pellamor.gvl", 64 * c.records);
    const Bytes old = Pattern(84 * 5, 2);
    WriteFile("pellamor.ntr", old);
    RecordingHost host(0);
    host.files.calls = OnFat32();
    RunUntilEnded(host);
    if (!c.refused) {
        EXPECT_EQ(ReadIfFile("pellamor.ntr")->size(), 84 * c.records);
        return;
    }
    const std::string text =
        "Cannot write pellamor.ntr: its drive's file system (FAT32) holds files of at most "
        "4,294,967,295 bytes, and the new file would be 4,294,967,376 bytes. Nothing was "
        "changed. Convert on a drive formatted as exFAT or NTFS.";
    EXPECT_TRUE(MatchesCalls(FailedRun(text), host.calls)) << Summary(host.calls);
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), old) << "the old file was moved or written";
}

// 51,130,563 records of 84 bytes are 4,294,967,292 bytes, the most that fit.
INSTANTIATE_TEST_SUITE_P(Fat32, FileSizeLimitTest,
                         testing::Values(LimitCase{"SmallFileConverts", 3, false},
                                         LimitCase{"OneRecordPastTheLimitIsRefused", 51'130'564,
                                                   true}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
#endif
