// The writer's pacing on its own: for a disk's pace, what may be handed over, when a sync is
// due and how the allowance follows the disk, with exact answers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conversion/SyncPacing.h"

namespace {

using conversion::SyncPacing;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t Block = 512 * 1024;  // what the caller hands over at a time

// One sync of a pace: how long the disk took to make durable what was asked of it.
struct Pace {
    const char* name;
    std::vector<double> syncSeconds;  // one per sync, in order
    // The allowance after each sync.
    std::vector<std::uint64_t> allowed;
};

void PrintTo(const Pace& p, std::ostream* os) { *os << p.name; }

class SyncPacingTest : public testing::TestWithParam<Pace> {};

// The caller hands blocks over as fast as the pacing lets it; the writer writes them at once
// and asks for a sync whenever one is due; each sync takes the pace's time.
TEST_P(SyncPacingTest, AllowanceFollowsTheDisk) {
    const Pace& pace = GetParam();
    SyncPacing pacing;
    std::vector<std::uint64_t> allowed;
    for (const double seconds : pace.syncSeconds) {
        while (!pacing.SyncDue()) {
            ASSERT_TRUE(pacing.MayHandOver(Block)) << "held back with no sync due";
            pacing.HandedOver(Block);
            pacing.Wrote(Block);
        }
        const std::uint64_t upTo = pacing.StartSync();
        EXPECT_TRUE(pacing.Syncing());
        pacing.Synced(upTo, seconds);
        EXPECT_EQ(pacing.Durable(), upTo);
        allowed.push_back(pacing.Allowed());
    }
    EXPECT_EQ(allowed, pace.allowed);
}

// A sync of 1 MiB at 100 MiB/s takes 10 ms; 0.05 s of it is 5 MiB, which the doubling
// reaches only step by step and the maximum caps.
INSTANTIATE_TEST_SUITE_P(
    Paces, SyncPacingTest,
    testing::Values(
        // 100 MiB/s: 5 MiB in a twentieth of a second, reached by doublings from 1 MiB.
        Pace{"SteadyFastDiskGrowsByDoublings",
             {0.005, 0.01, 0.02, 0.025, 0.025, 0.025},
             {2 * MiB, 4 * MiB, 5 * MiB, 5 * MiB, 5 * MiB, 5 * MiB}},
        // 1 MiB in 0.5 s: 2 MiB/s, whose twentieth is below the minimum.
        Pace{"SteadySlowDiskStaysAtTheMinimum",
             {0.5, 0.5, 0.5},
             {SyncPacing::MinNotDurable, SyncPacing::MinNotDurable, SyncPacing::MinNotDurable}},
        // Fast, then a tenth of the speed, then fast again: the allowance falls at once and
        // grows back by doublings.
        Pace{"DropAndRecovery",
             {0.005, 0.01, 0.2, 0.1, 0.005, 0.01},
             {2 * MiB, 4 * MiB, 1 * MiB, 1 * MiB, 2 * MiB, 4 * MiB}},
        // A sync that takes seconds: the minimum, never nothing.
        Pace{"StallFallsToTheMinimum",
             {0.005, 0.01, 5.0, 0.01},
             {2 * MiB, 4 * MiB, SyncPacing::MinNotDurable, 2 * MiB}},
        // Syncs that take no time at all are no pace: the allowance stays as it was.
        Pace{"InstantSyncsTellNothing", {0.0, 0.0, 0.005}, {1 * MiB, 1 * MiB, 2 * MiB}},
        // A burst of very fast syncs: bounded by the maximum.
        Pace{"BurstIsCappedAtTheMaximum",
             {0.0001, 0.0001, 0.0001, 0.0001, 0.0001, 0.0001},
             {2 * MiB, 4 * MiB, 8 * MiB, 16 * MiB, SyncPacing::MaxNotDurable,
              SyncPacing::MaxNotDurable}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(SyncPacing, CallerIsHeldBackOnlyWhileASyncIsDueOrInFlight) {
    SyncPacing pacing;
    EXPECT_TRUE(pacing.MayHandOver(Block));
    pacing.HandedOver(Block);
    // Half the allowance handed over: a second block fits, a third would not.
    EXPECT_TRUE(pacing.MayHandOver(Block));
    pacing.HandedOver(Block);
    EXPECT_FALSE(pacing.MayHandOver(Block));
    EXPECT_FALSE(pacing.SyncDue()) << "nothing written yet";
    pacing.Wrote(Block);
    EXPECT_TRUE(pacing.SyncDue()) << "half the allowance written";
    EXPECT_EQ(pacing.StartSync(), Block);
    EXPECT_FALSE(pacing.SyncDue());
    pacing.Wrote(Block);
    EXPECT_FALSE(pacing.AllWrittenDurable());
    pacing.Synced(Block, 0.5);
    EXPECT_TRUE(pacing.MayHandOver(Block)) << "what the sync made durable is room again";
    EXPECT_TRUE(pacing.SyncDue()) << "the second block waits for a sync";
    pacing.Synced(pacing.StartSync(), 0.5);
    EXPECT_TRUE(pacing.AllWrittenDurable());
    // With everything durable the caller may always hand over, even more than is allowed.
    EXPECT_TRUE(pacing.MayHandOver(4 * MiB));
}

}  // namespace
