/*
 * Checks the 64-byte to 84-byte record conversion at the level of single bytes. Each parameterised
 * input goes through both routes, decode-convert-encode and the direct byte conversion, and both
 * results are held against the same splice made by the reference code, so a mistake shared by the
 * two routes still shows. The plain tests below use fixed bytes and offsets instead of the
 * reference, which pins the layout and byte order on their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "ReferenceConversion.h"
#include "convert_common_mod/Records.h"

namespace {

using namespace convert_common_mod;

using GvlBytes = std::array<std::uint8_t, GvlRecordSize>;
using NtrBytes = std::array<std::uint8_t, NtrRecordSize>;

// The new record as the byte layouts define it, spliced from the old one's bytes.
NtrBytes SpliceReference(const GvlBytes& in) {
    // One record in gives 84 bytes back. The copy below has no bounds check, so the count must
    // stay 1 for the result to fit `out`.
    const std::vector<std::uint8_t> spliced = reference::ReferenceTarget(in, 1);
    NtrBytes out{};
    std::copy(spliced.begin(), spliced.end(), out.begin());
    return out;
}

GvlBytes Filled(std::uint8_t value) {
    GvlBytes b;
    b.fill(value);
    return b;
}

// The text must be no longer than the 64-byte record, as the copy does not check. Past 50
// characters it would run into Value1.
GvlBytes WithText(const std::string& text) {
    GvlBytes b{};
    std::copy(text.begin(), text.end(), b.begin());
    return b;
}

struct ConvertCase {
    const char* name;
    GvlBytes input;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertRecordTest : public testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertRecordTest, CarriesEveryOldByteAndAddsFiveMinusOnes) {
    const GvlBytes& in = GetParam().input;
    const NtrBytes out = ConvertRecord(GvlRecord::Decode(in)).Encode();
    EXPECT_EQ(out, SpliceReference(in));
}

// What the run converts every record with: straight from the bytes, the same bytes.
TEST_P(ConvertRecordTest, StraightFromTheBytesGivesTheSameBytes) {
    const GvlBytes& in = GetParam().input;
    NtrBytes out;
    out.fill(0xA5);  // whatever the block held before
    ConvertRecordBytes(in, out);
    EXPECT_EQ(out, SpliceReference(in));
}

// Bytes run from 1 to 64, so a swapped, shifted or dropped byte changes the result.
GvlBytes Ascending() {
    GvlBytes b;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i + 1);
    return b;
}

GvlBytes OnesAtValue2AndValue5() {
    GvlBytes b{};
    std::fill(b.begin() + 52, b.begin() + 56, 0xFF);
    std::fill(b.begin() + 60, b.begin() + 64, 0xFF);
    return b;
}

GvlBytes TextWithZerosAndHighBytes() {
    // The literal is split because a hex escape takes in every hex digit after it: unsplit, the c
    // of "che" would become part of \xEE.
    GvlBytes b = WithText(
        "Cr\xE8me fra\xEE"
        "che");
    // The text is 13 bytes long, so 20 and 21 lie in the zeros after it; 49 is the last byte of
    // Text.
    b[20] = 0x00;
    b[21] = 0xFF;
    b[49] = 0x80;
    return b;
}

// Loading such a pattern as a float may quiet it to 0x7FC00001, so this case fails if Value2 or
// Value5 is ever converted instead of copied.
GvlBytes SignallingNanValues() {
    GvlBytes b = Filled(0x20);
    const std::uint8_t nan[] = {0x01, 0x00, 0x80, 0x7F};  // 0x7F800001, a signalling NaN
    std::copy(std::begin(nan), std::end(nan), b.begin() + 52);
    std::copy(std::begin(nan), std::end(nan), b.begin() + 60);
    return b;
}

// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ConvertRecordTest,
    testing::Values(ConvertCase{"ZeroRecord", GvlBytes{}},
                    ConvertCase{"TextPaddedWithBlanks",
                                WithText("Butter, salted" + std::string(36, ' '))},
                    ConvertCase{"TextWithZeroBytesAndBytesAbove127", TextWithZerosAndHighBytes()},
                    ConvertCase{"AllOnesAtValue2AndValue5", OnesAtValue2AndValue5()},
                    ConvertCase{"NanPatternsInValue2AndValue5", SignallingNanValues()},
                    ConvertCase{"EveryByteDistinct", Ascending()},
                    ConvertCase{"AllOnes", Filled(0xFF)}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(ConvertRecordTest, ZeroRecordGivesTheDocumentedBytes) {
    NtrBytes expected{};
    // -1.0f is 0xBF800000, stored as 00 00 80 BF; only the upper two bytes of each single need
    // setting, first at 62 and 63, last at 78 and 79.
    for (std::size_t i = 60; i < 80; i += 4) {
        expected[i + 2] = 0x80;
        expected[i + 3] = 0xBF;
    }
    EXPECT_EQ(ConvertRecord(GvlRecord::Decode(GvlBytes{})).Encode(), expected);
}

TEST(GvlRecordTest, DecodeReadsLittleEndianFieldsAtTheirOffsets) {
    GvlBytes in = WithText("Apple");
    const std::uint8_t values[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                   0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E};
    std::copy(std::begin(values), std::end(values), in.begin() + 50);

    const GvlRecord r = GvlRecord::Decode(in);
    EXPECT_TRUE(std::equal(r.Text.begin(), r.Text.end(), in.begin()));
    EXPECT_EQ(r.Value1, 0x0201);
    EXPECT_EQ(r.Value2, 0x06050403u);
    EXPECT_EQ(r.Value3, 0x0807);
    EXPECT_EQ(r.Value4, 0x0A09);
    EXPECT_EQ(r.Value5, 0x0E0D0C0Bu);
}

std::uint32_t Le32At(const NtrBytes& b, std::size_t offset) {
    // Widened before the shift: a byte of 0x80 or more, promoted to int and shifted by 24, would
    // reach the sign bit.
    return static_cast<std::uint32_t>(b[offset]) | static_cast<std::uint32_t>(b[offset + 1]) << 8 |
           static_cast<std::uint32_t>(b[offset + 2]) << 16 |
           static_cast<std::uint32_t>(b[offset + 3]) << 24;
}

std::uint16_t Le16At(const NtrBytes& b, std::size_t offset) {
    return static_cast<std::uint16_t>(b[offset] | b[offset + 1] << 8);
}

TEST(NtrRecordTest, EncodeThenSplitByOffsetsGivesBackEveryField) {
    NtrRecord r;
    for (std::size_t i = 0; i < TextLength; ++i) r.Text[i] = static_cast<std::uint8_t>(200 + i);
    r.Value1 = 0xA1B2;
    r.Value2 = 0xC3D4E5F6u;
    r.Value3 = 0x0102;
    r.Value4 = 0xFFFE;
    r.Added1 = 1.5f;
    r.Added2 = -0.0f;
    r.Added3 = std::bit_cast<float>(0x7FC00001u);  // a quiet NaN with a payload
    r.Added4 = 3.0e38f;
    r.Added5 = AddedValueUnknown;
    r.Value5 = 0x89ABCDEFu;

    const NtrBytes b = r.Encode();
    EXPECT_TRUE(std::equal(r.Text.begin(), r.Text.end(), b.begin()));
    EXPECT_EQ(Le16At(b, 50), r.Value1);
    EXPECT_EQ(Le32At(b, 52), r.Value2);
    EXPECT_EQ(Le16At(b, 56), r.Value3);
    EXPECT_EQ(Le16At(b, 58), r.Value4);
    const float added[] = {r.Added1, r.Added2, r.Added3, r.Added4, r.Added5};
    // Compared as bits, since a NaN never equals itself and -0.0f equals 0.0f.
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(Le32At(b, 60 + 4 * i), std::bit_cast<std::uint32_t>(added[i]))
            << "Added" << i + 1;
    }
    EXPECT_EQ(Le32At(b, 80), r.Value5);
}

}  // namespace
