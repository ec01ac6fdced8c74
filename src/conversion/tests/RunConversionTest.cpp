// The whole run's endings, scenario by scenario: a table of the folders a run starts in and
// the faults it meets, each with what the host is told and what the folder holds after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "Fixtures.h"
#include "Platform.h"
#include "TestHost.h"
#include "Texts.h"
#include "conversion/Crc32c.h"
#include "conversion/FileReader.h"
#include "conversion/FileWriter.h"
#include "conversion/RunConversion.h"
#include "conversion/SyncPacing.h"
#include "conversion/SystemCalls.h"
#include "conversion/Utf8Path.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;

using namespace fixtures;
using namespace fixtures::run;
using platform::Error;
using platform::Fault;
using platform::Reason;

const std::string& InProcess = InProcessText;
const std::string& Completion = CompletionText;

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
// the run, each entry as it was (the old file, or nothing):
struct FolderAsItWas {};
// pellamor.ntr, holding the first `records` records converted, and no other new entry:
struct NewRecords {
    std::size_t records;
};
// or those records followed by what the old file held beyond them.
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
// What a run was given and what it did, for the checks of its scenario's expectation.
struct Ran {
    const Scenario& scenario;
    std::vector<std::string> calls;
    const Bytes& source;
    const Bytes& oldFile;
    FolderState before;  // just before the run
    std::shared_ptr<const platform::FaultCounts> counts;
};

void ExpectCalls(const std::vector<std::string>& pattern, const Ran& ran) {
    EXPECT_TRUE(MatchesCalls(pattern, ran.calls)) << Summary(ran.calls);
}

// The folder holds what it held before the run, save the old file, and pellamor.ntr,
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
    expected.insert(expected.end(), ran.oldFile.begin() + std::ssize(expected), ran.oldFile.end());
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
    const Bytes oldFile = Pattern(s.targetBytes, 2);
    // A source that leads to the target is made second, once there is a target to lead to.
    if (s.source == Entry::LinkToTarget) WriteFile(s.targetName, source);
    if (s.source != Entry::LinkToTarget) Make(s.source, s.sourceName, source, s.targetName);
    Make(s.target, s.targetName, oldFile, s.sourceName);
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
        EXPECT_EQ(ReadIfFile("trash/" + std::string(s.targetName)), oldFile);
    }
    const Ran ran{s, std::move(calls), source, oldFile, std::move(before), counts_};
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
    // A read of the read-back that throws (no memory) is a failure of the ending too, from
    // whichever thread the read is made on.
    {.name = "ReadBackOutOfMemoryIsAFailure",
     .sourceBytes = 64 * ReadBackRecords,
     .fault = Fault::ReadBackOutOfMemory,
     .expect = FailsWhileEnding{ReadBackRecords, "Cannot read back pellamor.ntr: not enough memory",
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

}  // namespace
