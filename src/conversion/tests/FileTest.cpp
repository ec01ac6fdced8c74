// The file layer on its own: every record handed to the writer reaches the file, in order,
// whatever the block it falls in, a writer let go without its end leaves the file's length
// alone, and the reader gives back every byte across its blocks.

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <set>
#include <string>

#include "CallFault.h"
#include "FaultTable.h"
#include "Fixtures.h"
#include "conversion/Crc32c.h"
#include "conversion/FileReader.h"
#include "conversion/FileWriter.h"
#include "conversion/SyncPacing.h"
#include "conversion/SystemCalls.h"

namespace {

using namespace conversion;
using namespace fixtures;

constexpr std::size_t RecordSize = 84;
constexpr std::size_t PerBlock = FileWriter::BlockSize / RecordSize;

struct RecordCount {
    const char* name;
    std::size_t records;
};

void PrintTo(const RecordCount& c, std::ostream* os) { *os << c.name; }

class FileLayerTest : public testing::TestWithParam<RecordCount> {
  protected:
    ScratchFolder scratch_;
};

// Hands `records` to the writer a record at a time, as the run does.
void AppendAll(FileWriter& writer, const Bytes& records) {
    for (std::size_t at = 0; at < records.size(); at += RecordSize) {
        while (!writer.Ready()) writer.WaitForRoom(0.005);
        const auto room = writer.Append();
        std::copy_n(records.begin() + static_cast<std::ptrdiff_t>(at), RecordSize, room.begin());
    }
}

TEST_P(FileLayerTest, EndingKeepsEveryRecordHandedOver) {
    const Bytes records = Pattern(RecordSize * GetParam().records, 7);
    auto writer = FileWriter::Open("out.bin", RecordSize);
    EXPECT_EQ(writer.BlockBytes() % RecordSize, 0u);
    AppendAll(writer, records);
    EXPECT_EQ(writer.End(), std::nullopt);
    EXPECT_EQ(writer.BytesWritten(), records.size());
    EXPECT_EQ(ReadIfFile("out.bin"), records);
}

TEST_P(FileLayerTest, ReaderGivesBackEveryByteAcrossItsBlocks) {
    const Bytes bytes = Pattern(RecordSize * GetParam().records + 5, 9);
    WriteFile("in.bin", bytes);
    auto reader = FileReader::Open("in.bin");
    std::uint8_t spare[RecordSize];
    Bytes read;
    for (;;) {
        while (!reader.Ready(RecordSize)) reader.WaitForData(RecordSize, 0.005);
        const auto got = reader.Take(RecordSize, spare);
        read.insert(read.end(), got.begin(), got.end());
        if (got.size() < RecordSize) break;
    }
    reader.Close();
    EXPECT_EQ(read, bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, FileLayerTest,
    testing::Values(RecordCount{"None", 0}, RecordCount{"One", 1},
                    RecordCount{"OneShortOfABlock", PerBlock - 1}, RecordCount{"ABlock", PerBlock},
                    RecordCount{"ABlockAndOne", PerBlock + 1},
                    RecordCount{"MoreBlocksThanBuffers", (FileWriter::Blocks + 3) * PerBlock + 5}),
    [](const auto& c) { return std::string(c.param.name); });

// A writer whose room cannot be had (here, its read-back's sums for a file of 4 EiB) is
// refused, and the file made for it goes again: no empty file is left in the folder.
TEST(FileWriterOpen, AWriterThatCannotBeHadLeavesNoFile) {
    if constexpr (sizeof(std::size_t) < 8) {
        GTEST_SKIP() << "a 32-bit process cannot ask for more room than it can address";
    }
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's allocator ends the process on such a request, not throwing";
#endif
    ScratchFolder scratch;
    EXPECT_THROW(FileWriter::Open("out.bin", RecordSize, conversion::RealSystemCalls(),
                                  {.expectedBytes = std::uint64_t{1} << 62}),
                 std::bad_alloc);
    EXPECT_EQ(EntriesIn(), std::set<std::string>{});
}

// A writer let go without its end, as after the open finds the source under the name, writes
// the blocks handed over and leaves the rest of the file as it was: no length is set.
TEST(FileWriterLetGo, WritesTheBlocksHandedOverAndSetsNoLength) {
    ScratchFolder scratch;
    const Bytes old = Pattern(3 * FileWriter::BlockSize, 3);
    WriteFile("out.bin", old);
    const Bytes records = Pattern(RecordSize * (PerBlock + 1), 7);
    {
        auto writer = FileWriter::Open("out.bin", RecordSize);
        AppendAll(writer, records);
    }
    // The first block went over to make room for the last record, which stayed in the next.
    Bytes expected = old;
    std::copy_n(records.begin(), RecordSize * PerBlock, expected.begin());
    EXPECT_EQ(ReadIfFile("out.bin"), expected);
}

// The first sync of a file tells nothing of the disk's pace (a throttle's first slice takes the
// first bytes at once): however fast it was, what is handed over and not durable while the
// next sync is in flight, which Cancel would wait for, stays within the minimum.
TEST(FileWriterPacing, FirstSyncGrowsNoAllowance) {
    ScratchFolder scratch;
    const platform::PlatformCalls& p = platform::ThisPlatform();
    SystemCalls calls = *RealSystemCalls();
    Flag secondSync, release;
    Inject(calls, From(2, p.dataSync, Before{[&] {
                           secondSync.Raise();
                           release.Wait();
                       }}));
    auto writer = FileWriter::Open("out.bin", RecordSize,
                                   std::make_shared<const SystemCalls>(std::move(calls)));
    const Bytes record = Pattern(RecordSize, 7);
    std::uint64_t appended = 0;
    // Handed over while the writer lets the caller; held back for good once the second sync
    // holds and every block handed over is written: the full block at hand waits.
    for (;;) {
        if (writer.Ready()) {
            std::copy(record.begin(), record.end(), writer.Append().begin());
            appended += RecordSize;
        } else if (secondSync.WaitFor(std::chrono::milliseconds(0)) &&
                   writer.BytesWritten() == appended - writer.BlockBytes()) {
            break;
        } else {
            writer.WaitForRoom(0.005);
        }
    }
    // The first sync was asked once half the minimum was written, two blocks.
    const std::uint64_t durable = 2 * writer.BlockBytes();
    EXPECT_LE(writer.BytesWritten() - durable, SyncPacing::MinNotDurable);
    release.Raise();
    EXPECT_EQ(writer.End(), std::nullopt);
}

// CRC-32C as defined, a bit at a time: what both ways of computing it must give.
std::uint32_t Crc32cByBits(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    crc = ~crc;
    for (const std::uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? 0x82F63B78u : 0);
    }
    return ~crc;
}

// The check value of the CRC-32C catalogue; then the processor's instruction and the tables
// against the definition, over every length and alignment up to a few words past a multiple
// of eight.
TEST(Crc32c, GivesTheCatalogueCheckValueAndTheDefinitionsValueByInstructionAndByTable) {
    const std::string check = "123456789";
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(check.data()), check.size());
    EXPECT_EQ(Crc32c(0, bytes), 0xE3069283u);
    EXPECT_EQ(Crc32cByTable(0, bytes), 0xE3069283u);
    EXPECT_EQ(Crc32c(Crc32c(0, bytes.first(4)), bytes.subspan(4)), 0xE3069283u);
    const Bytes pattern = Pattern(1000, 3);
    for (std::size_t n = 0; n <= 40; ++n) {
        const auto piece = std::span(pattern).subspan(n, 900 + n);
        const std::uint32_t expected = Crc32cByBits(7, piece);
        EXPECT_EQ(Crc32c(7, piece), expected) << n;
        EXPECT_EQ(Crc32cByTable(7, piece), expected) << n;
        EXPECT_EQ(Crc32cByTable(7, piece.first(n)), Crc32cByBits(7, piece.first(n))) << n;
    }
}

// Long stretches, where the instruction's chains run side by side and are joined: the run's
// piece of 48 records and lengths around multiples of it, at every alignment of a word.
TEST(Crc32c, LongStretchesGiveTheDefinitionsValue) {
    const Bytes pattern = Pattern(3 * 4032 + 64, 5);
    for (const std::size_t length : {4032, 4031, 4033, 4040, 2 * 4032 + 3, 3 * 4032 + 17}) {
        for (std::size_t start = 0; start < 8; ++start) {
            const auto piece = std::span(pattern).subspan(start, length);
            EXPECT_EQ(Crc32c(7, piece), Crc32cByBits(7, piece)) << length << " at " << start;
        }
    }
}

}  // namespace
