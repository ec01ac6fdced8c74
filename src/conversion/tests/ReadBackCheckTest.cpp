// The read-back's comparison on its own: where a file read back differs from what was
// written, to the piece, without a file.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "Fixtures.h"
#include "conversion/ReadBackCheck.h"

namespace {

using conversion::ByteRange;
using conversion::ReadBackCheck;
using fixtures::Bytes;

// Neither 37, the step of the writes, nor 64, that of the reads, divides it, so pieces end inside
// the blocks handed over.
constexpr std::size_t Piece = 100;
constexpr std::size_t Length = 1050;  // ten whole pieces and a part

struct ReadBackCase {
    const char* name;
    // What the device gives back in place of the bytes written.
    Bytes (*readBack)(Bytes);
    // From the first byte up to, not including, the last; none where everything matches.
    std::optional<ByteRange> difference;
};

// Test output then shows the case's name instead of the raw bytes of the struct.
void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

class ReadBackCheckTest : public testing::TestWithParam<ReadBackCase> {};

// Written in pieces of odd sizes and read back in others, so that neither lines up with the
// checked pieces.
TEST_P(ReadBackCheckTest, FindsThePieceOfTheFirstDifference) {
    const Bytes written = fixtures::Pattern(Length, 5);
    ReadBackCheck check(Piece);
    for (std::size_t at = 0; at < written.size(); at += 37) {
        // The last block is cut to what is left: 28 blocks of 37 make 1,036 bytes, and 14 remain.
        check.Wrote(std::span(written).subspan(at, std::min<std::size_t>(37, Length - at)));
    }
    // Comes after the last Wrote and before the first Compare, and states the full length written.
    check.StartComparing(Length);
    const Bytes read = GetParam().readBack(written);
    std::size_t delivered = 0;
    while (delivered < read.size()) {
        const std::size_t n = std::min<std::size_t>(64, read.size() - delivered);
        // Counted before the comparison, so a block that makes Compare return false is still
        // included in what FirstDifference is told.
        delivered += n;
        if (!check.Compare(std::span(read).subspan(delivered - n, n))) break;
    }
    // Both lengths are needed: a file cut at 500 matches in each byte delivered, and only its
    // length gives it away.
    EXPECT_EQ(check.FirstDifference(delivered, read.size()), GetParam().difference);
}

INSTANTIATE_TEST_SUITE_P(Devices, ReadBackCheckTest,
                         testing::Values(ReadBackCase{"Honest", [](Bytes b) { return b; },
                                                      std::nullopt},
                                         ReadBackCase{"FlippedByteInTheFourthPiece",
                                                      [](Bytes b) {
                                                          // One bit changes, the least that can differ. Byte
                                                          // 345 lies in the piece from 300 to 400, and the
                                                          // whole piece is reported, not the byte.
                                                          b[345] ^= 0x01;
                                                          return b;
                                                      },
                                                      ByteRange{300, 400}},
                                         ReadBackCase{"FlippedByteInTheLastPartPiece",
                                                      [](Bytes b) {
                                                          // Byte 1,049 is in the eleventh piece, which ends
                                                          // with the file at 1,050 and not at 1,100.
                                                          b[Length - 1] ^= 0x80;
                                                          return b;
                                                      },
                                                      ByteRange{1000, Length}},
                                         ReadBackCase{"ZerosFromTheMiddle",
                                                      [](Bytes b) {
                                                          // Bytes 600 to 619 are still right, but the range
                                                          // starts at the piece's edge. The pieces after it
                                                          // are spoilt too; only the first is reported.
                                                          std::fill(b.begin() + 620, b.end(), 0);
                                                          return b;
                                                      },
                                                      ByteRange{600, 700}},
                                         ReadBackCase{"EndsInsideAPiece",
                                                      [](Bytes b) {
                                                          // The 30 bytes left of this piece match. The range
                                                          // still runs to 800, as it covers what was written
                                                          // there and not just what came back.
                                                          b.resize(730);
                                                          return b;
                                                      },
                                                      ByteRange{700, 800}},
                                         ReadBackCase{"EndsAtAPiece",
                                                      [](Bytes b) {
                                                          // Five whole pieces match and nothing follows, so
                                                          // the first piece that is missing altogether is the
                                                          // difference.
                                                          b.resize(500);
                                                          return b;
                                                      },
                                                      ByteRange{500, 600}},
                                         ReadBackCase{"LongerThanWritten",
                                                      [](Bytes b) {
                                                          // All 1,050 written bytes match. The range therefore
                                                          // starts where they end, not at the piece's edge at
                                                          // 1,000, and covers the 20 surplus bytes up to
                                                          // 1,070.
                                                          b.resize(Length + 20, 7);
                                                          return b;
                                                      },
                                                      ByteRange{Length, Length + 20}}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
