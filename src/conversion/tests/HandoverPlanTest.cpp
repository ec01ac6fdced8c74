// The plan of how the name changes hands on its own: for each ending, old file and trash, the
// ways tried in order. Each way's own steps are tested on real folders in ReplacementTest.cpp.

#include <gtest/gtest.h>

#include <vector>

#include "run/HandoverPlan.h"

namespace {

using conversion::Handover;
using conversion::HandoverInputs;

struct HandoverCase {
    const char* name;
    HandoverInputs inputs;
    std::vector<Handover> ways;
};

void PrintTo(const HandoverCase& c, std::ostream* os) { *os << c.name; }

class HandoverPlanTest : public testing::TestWithParam<HandoverCase> {};

TEST_P(HandoverPlanTest, TriesTheWaysThatKeepTheNameLongestFirst) {
    EXPECT_EQ(conversion::PlanHandover(GetParam().inputs), GetParam().ways);
}

// A whole new file of a completed run, an old pellamor.ntr in place, a trash with room that
// can do both: each case changes what differs from it.
constexpr HandoverInputs Usual{.whole = true,
                               .completed = true,
                               .oldFile = true,
                               .oldIsTheName = true,
                               .trashHasRoom = true,
                               .trashKeeps = true,
                               .trashMoves = true};

HandoverInputs With(HandoverInputs inputs, bool HandoverInputs::*field, bool value) {
    inputs.*field = value;
    return inputs;
}

INSTANTIATE_TEST_SUITE_P(
    Handovers, HandoverPlanTest,
    testing::Values(
        HandoverCase{
            "UsualRunKeepsASecondNameFirst",
            Usual,
            {Handover::SecondNameInTrash, Handover::OldToTrash, Handover::ReplaceInOneStep}},
        // Whatever else holds, a new file that is not whole only goes.
        HandoverCase{"UnfinishedFileOnlyGoes",
                     With(Usual, &HandoverInputs::whole, false),
                     {Handover::RemoveUnfinished}},
        HandoverCase{"UnfinishedFileOverAKeptOneOnlyGoes",
                     {.writtenOver = true, .oldFile = true},
                     {Handover::RemoveUnfinished}},
        HandoverCase{"KeptOldFileIsCopiedOver",
                     With(Usual, &HandoverInputs::writtenOver, true),
                     {Handover::CopyOver}},
        HandoverCase{"KeptOldFileStaysAfterCancel",
                     With(With(Usual, &HandoverInputs::writtenOver, true),
                          &HandoverInputs::completed, false),
                     {Handover::GiveUpCopy}},
        // Cancel with the file whole: the name changes hands as after a completed run.
        HandoverCase{
            "StoppedRunHandsOverAsACompletedOne",
            With(Usual, &HandoverInputs::completed, false),
            {Handover::SecondNameInTrash, Handover::OldToTrash, Handover::ReplaceInOneStep}},
        HandoverCase{"NoOldFileTakesTheFreeName",
                     With(Usual, &HandoverInputs::oldFile, false),
                     {Handover::TakeFreeName}},
        // The Recycle Bin takes files away only: a second name beside the old file first.
        HandoverCase{"TrashThatOnlyMovesKeepsASecondNameBesideFirst",
                     With(Usual, &HandoverInputs::trashKeeps, false),
                     {Handover::SecondNameAside, Handover::OldToTrash, Handover::ReplaceInOneStep}},
        HandoverCase{"TrashThatOnlyKeepsNeverMoves",
                     With(Usual, &HandoverInputs::trashMoves, false),
                     {Handover::SecondNameInTrash, Handover::ReplaceInOneStep}},
        // A volume that leaves the trash no room keeps the old file's bytes from it.
        HandoverCase{"NoRoomForTheTrashReplacesInOneStep",
                     With(Usual, &HandoverInputs::trashHasRoom, false),
                     {Handover::ReplaceInOneStep}},
        HandoverCase{"NoTrashReplacesInOneStep",
                     With(With(Usual, &HandoverInputs::trashKeeps, false),
                          &HandoverInputs::trashMoves, false),
                     {Handover::ReplaceInOneStep}},
        // Under another case of the name, the old file is another entry: it must go first.
        HandoverCase{"OtherCaseOfTheNameIsDeletedLast",
                     With(Usual, &HandoverInputs::oldIsTheName, false),
                     {Handover::SecondNameInTrash, Handover::OldToTrash, Handover::DeleteOld}},
        HandoverCase{"OtherCaseOfTheNameWithNoTrashIsDeleted",
                     With(With(Usual, &HandoverInputs::oldIsTheName, false),
                          &HandoverInputs::trashHasRoom, false),
                     {Handover::DeleteOld}}),
    [](const testing::TestParamInfo<HandoverCase>& param) { return param.param.name; });

}  // namespace
