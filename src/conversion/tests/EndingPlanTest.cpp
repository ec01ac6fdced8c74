// The plan of a written file's ending on its own: for each way a run ends and what its
// writing and the ending's steps meet, the lengths the file is cut to, whether it is read
// back, and how the ending goes for the step after the close, with exact answers.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "files/EndingPlan.h"

namespace {

using conversion::EndingInputs;
using conversion::EndingPlan;
using conversion::RunEnd;
using conversion::WritingFault;

constexpr std::size_t Record = 10;

struct EndingCase {
    const char* name;
    EndingInputs inputs;
    // What the ending's steps meet: the file's size at its start, a failed final sync, a
    // failure of another step before the read-back (a length, the folder's sync), a
    // difference read back, and the read-back given up.
    std::uint64_t size = 0;
    bool finalSyncFails = false;
    bool otherStepFails = false;
    bool differs = false;
    bool givenUp = false;
    // The plan's answers.
    std::optional<std::uint64_t> cutTo;
    std::optional<std::uint64_t> cutBackTo;
    bool syncsFolder = false;
    std::optional<std::uint64_t> readBack;
    bool whole = false;
    bool completed = false;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class EndingPlanTest : public testing::TestWithParam<EndingCase> {};

TEST_P(EndingPlanTest, CutsSyncsAndReadsBackAsTheEndingRequires) {
    const EndingCase& c = GetParam();
    const EndingPlan plan(c.inputs);
    const bool failed = c.finalSyncFails || c.otherStepFails;
    EXPECT_EQ(plan.CutTo(c.size), c.cutTo);
    EXPECT_EQ(plan.CutBackTo(c.finalSyncFails), c.cutBackTo);
    EXPECT_EQ(plan.SyncsFolder(), c.syncsFolder);
    EXPECT_EQ(plan.ReadBack(failed), c.readBack);
    const conversion::WriterEnding ending = plan.Ending(failed, c.differs, c.givenUp);
    EXPECT_EQ(ending.whole, c.whole);
    EXPECT_EQ(ending.completed, c.completed);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, EndingPlanTest,
    testing::Values(
        // Everything written stays and is read back; a file of its length is not cut again.
        EndingCase{.name = "CompletedRunKeepsEverythingAndReadsItBack",
                   .inputs = {.run = RunEnd::Completed,
                              .recordSize = Record,
                              .written = 300,
                              .confirmed = 200,
                              .created = true},
                   .size = 300,
                   .syncsFolder = true,
                   .readBack = 300,
                   .whole = true,
                   .completed = true},
        EndingCase{.name = "DifferenceReadBackIsNotWhole",
                   .inputs = {.run = RunEnd::Completed, .recordSize = Record, .written = 300},
                   .size = 300,
                   .differs = true,
                   .readBack = 300,
                   .completed = true},
        // Cancel or a signal came during the read-back: the step after the close is told.
        EndingCase{.name = "ReadBackGivenUpIsNoCompletion",
                   .inputs = {.run = RunEnd::Completed, .recordSize = Record, .written = 300},
                   .size = 300,
                   .givenUp = true,
                   .readBack = 300,
                   .whole = true},
        EndingCase{.name = "CancelKeepsItsWholeRecordsUnread",
                   .inputs = {.recordSize = Record, .written = 300, .confirmed = 200},
                   .size = 300,
                   .whole = true},
        // Written over an old file, which held more.
        EndingCase{.name = "CancelCutsAnOldFilesTail",
                   .inputs = {.recordSize = Record, .written = 300, .confirmed = 200},
                   .size = 1000,
                   .cutTo = 300,
                   .whole = true},
        // A write's failure leaves what syncs confirmed trusted: no cut back.
        EndingCase{.name = "WriteFailureCutsItsTornRecordOnly",
                   .inputs = {.fault = WritingFault::Write,
                              .recordSize = Record,
                              .written = 305,
                              .confirmed = 200},
                   .size = 305,
                   .cutTo = 300,
                   .whole = true},
        EndingCase{.name = "WriteFailureAfterTheLastRecordIsNotReadBack",
                   .inputs = {.run = RunEnd::Completed,
                              .fault = WritingFault::Write,
                              .recordSize = Record,
                              .written = 300},
                   .size = 300,
                   .whole = true,
                   .completed = true},
        // Even where the final sync succeeds, as it may without having written what the
        // failed one left.
        EndingCase{.name = "SyncFailureWhileWritingCutsBackToWhatASyncConfirmed",
                   .inputs = {.fault = WritingFault::Sync,
                              .recordSize = Record,
                              .written = 300,
                              .confirmed = 205},
                   .size = 300,
                   .cutBackTo = 200,
                   .whole = true},
        // A run that converted every record is not read back where a sync failed meanwhile:
        // what the disk holds past the last confirmed sync is not known.
        EndingCase{.name = "SyncFailureInACompletedRunCutsBackAndIsNotReadBack",
                   .inputs = {.run = RunEnd::Completed,
                              .fault = WritingFault::Sync,
                              .recordSize = Record,
                              .written = 300,
                              .confirmed = 205},
                   .size = 300,
                   .cutBackTo = 200,
                   .whole = true,
                   .completed = true},
        EndingCase{.name = "SyncFailureBeforeAnyConfirmedCutsBackToNothing",
                   .inputs = {.fault = WritingFault::Sync, .recordSize = Record, .written = 300},
                   .size = 300,
                   .cutBackTo = 0,
                   .whole = true},
        EndingCase{.name = "FailedFinalSyncCutsBackAndIsNotWhole",
                   .inputs = {.run = RunEnd::Completed,
                              .recordSize = Record,
                              .written = 300,
                              .confirmed = 200},
                   .size = 300,
                   .finalSyncFails = true,
                   .cutBackTo = 200,
                   .completed = true},
        EndingCase{.name = "FailedSyncWithEverythingConfirmedCutsNothingBack",
                   .inputs = {.fault = WritingFault::Sync,
                              .recordSize = Record,
                              .written = 300,
                              .confirmed = 300},
                   .size = 300,
                   .finalSyncFails = true},
        EndingCase{.name = "FailedStepSkipsTheReadBackAndIsNotWhole",
                   .inputs = {.run = RunEnd::Completed,
                              .recordSize = Record,
                              .written = 300,
                              .created = true},
                   .size = 300,
                   .otherStepFails = true,
                   .syncsFolder = true,
                   .completed = true}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
