// The writer's pacing on its own: for a disk's pace and its syncs' fixed cost, what may be
// handed over, when a sync is due and how the allowance follows the disk, with exact answers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "conversion/SyncPacing.h"

namespace {

using conversion::SyncPacing;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t Block = 512 * 1024;  // what the caller hands over at a time

// A disk as the writer meets it at one sync: how fast it makes bytes durable, and what the
// sync costs however little it carries.
struct Sync {
    double mibPerSecond;  // 0: the sync took no time at all
    double fixedSeconds;
};

struct Pace {
    const char* name;
    std::vector<Sync> syncs;  // in order
    // The allowance after each sync, in KiB.
    std::vector<std::int64_t> allowedKiB;
};

void PrintTo(const Pace& p, std::ostream* os) { *os << p.name; }

class SyncPacingTest : public testing::TestWithParam<Pace> {};

// The caller hands blocks over as fast as the pacing lets it; the writer writes them at once
// and asks for a sync whenever one is due; each sync makes its bytes durable at the disk's
// pace, and itself takes the disk's fixed cost.
TEST_P(SyncPacingTest, AllowanceFollowsTheDisk) {
    const Pace& pace = GetParam();
    SyncPacing pacing;
    std::vector<std::int64_t> allowedKiB;
    for (const Sync& sync : pace.syncs) {
        while (!pacing.SyncDue()) {
            ASSERT_TRUE(pacing.MayHandOver(Block)) << "held back with no sync due";
            pacing.HandedOver(Block);
            pacing.Wrote(Block);
        }
        const std::uint64_t before = pacing.Durable();
        const std::uint64_t upTo = pacing.StartSync();
        EXPECT_TRUE(pacing.Syncing());
        const double seconds = sync.mibPerSecond > 0
                                   ? static_cast<double>(upTo - before) / MiB / sync.mibPerSecond
                                   : 0.0;
        pacing.Synced(upTo, seconds, sync.fixedSeconds);
        EXPECT_EQ(pacing.Durable(), upTo);
        allowedKiB.push_back(std::llround(static_cast<double>(pacing.Allowed()) / 1024));
    }
    EXPECT_EQ(allowedKiB, pace.allowedKiB);
}

// What may not yet be durable is what the disk makes durable in 0.03 s less its fixed cost.
constexpr std::int64_t MinKiB = SyncPacing::MinNotDurable / 1024;
constexpr std::int64_t MaxKiB = SyncPacing::MaxNotDurable / 1024;
INSTANTIATE_TEST_SUITE_P(
    Paces, SyncPacingTest,
    testing::Values(
        // 1 GiB/s and 1 ms a sync: 1 GiB in 0.029 s, some 30 MiB, reached by doublings from
        // 1 MiB, so that a fast disk syncs every 15 MiB, not every few.
        Pace{"FastDiskGrowsByDoublingsToItsPace",
             std::vector<Sync>(7, {1024, 0.001}),
             {2048, 4096, 8192, 16384, 30409, 30409, 30409}},
        // 10 MiB/s, 20 ms a sync: what is left of 0.03 s holds far less than the minimum.
        Pace{"SlowStickStaysAtTheMinimum",
             std::vector<Sync>(3, {10, 0.02}),
             {MinKiB, MinKiB, MinKiB}},
        // A fast disk whose every sync costs all of the time ahead: its pace buys no more.
        Pace{"FixedCostAsLongAsTheTimeAheadLeavesTheMinimum",
             std::vector<Sync>(3, {1024, 0.03}),
             {MinKiB, MinKiB, MinKiB}},
        // Fast, then a hundredth of the speed, then fast again: the allowance falls at once
        // and grows back by doublings.
        Pace{"DropAndRecovery",
             {{1024, 0.001}, {1024, 0.001}, {10, 0.001}, {10, 0.001}, {1024, 0.001}, {1024, 0.001}},
             {2048, 4096, MinKiB, MinKiB, 2048, 4096}},
        // Fast over the time the bytes took, but a sync that itself took twice the time
        // ahead: what was not durable took too long to flush, and the allowance halves.
        Pace{"LongSyncShrinksTheAllowanceWhateverThePace",
             {{1024, 0.001}, {1024, 0.001}, {1024, 0.06}, {1024, 0.001}},
             {2048, 4096, 2048, 4096}},
        // A sync that takes seconds: the minimum, never nothing.
        Pace{"StallFallsToTheMinimum",
             {{1024, 0.001}, {1024, 0.001}, {0.1, 5.0}, {1024, 0.001}},
             {2048, 4096, MinKiB, 2048}},
        // Syncs that take no time at all are no pace: the allowance stays as it was.
        Pace{"InstantSyncsTellNothing", {{0, 0}, {0, 0}, {1024, 0.001}}, {MinKiB, MinKiB, 2048}},
        // A disk that makes anything durable at once: bounded by the maximum.
        Pace{"VeryFastDiskIsBoundedByTheMaximum",
             std::vector<Sync>(10, {1e6, 0.0001}),
             {2048, 4096, 8192, 16384, 32768, 65536, 131072, MaxKiB, MaxKiB, MaxKiB}}),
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
    pacing.Synced(Block, 0.5, 0.01);
    EXPECT_TRUE(pacing.MayHandOver(Block)) << "what the sync made durable is room again";
    EXPECT_TRUE(pacing.SyncDue()) << "the second block waits for a sync";
    pacing.Synced(pacing.StartSync(), 0.5, 0.01);
    EXPECT_TRUE(pacing.AllWrittenDurable());
    // With everything durable the caller may always hand over, even more than is allowed.
    EXPECT_TRUE(pacing.MayHandOver(4 * MiB));
}

}  // namespace
