#include "convert_common_mod/Records.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "LittleEndian.h"

namespace convert_common_mod {
namespace {

namespace gvl {
constexpr std::size_t Text = 0;
constexpr std::size_t Value1 = 50;
constexpr std::size_t Value2 = 52;
constexpr std::size_t Value3 = 56;
constexpr std::size_t Value4 = 58;
constexpr std::size_t Value5 = 60;
// Each field must start where the one before it ends and the last must end the record, so a gap,
// an overlap or a wrong offset stops the build.
static_assert(Value1 == Text + TextLength);
static_assert(Value2 == Value1 + 2 && Value3 == Value2 + 4 && Value4 == Value3 + 2);
static_assert(Value5 == Value4 + 2 && Value5 + 4 == GvlRecordSize);
}  // namespace gvl

namespace ntr {
constexpr std::size_t Text = 0;
constexpr std::size_t Value1 = 50;
constexpr std::size_t Value2 = 52;
constexpr std::size_t Value3 = 56;
constexpr std::size_t Value4 = 58;
// The added fields sit before Value5, which moves it from offset 60 to 80; everything up to Value4
// keeps its old place.
constexpr std::size_t Added1 = 60;
constexpr std::size_t Added2 = 64;
constexpr std::size_t Added3 = 68;
constexpr std::size_t Added4 = 72;
constexpr std::size_t Added5 = 76;
constexpr std::size_t Value5 = 80;
static_assert(Value1 == Text + TextLength);
static_assert(Value2 == Value1 + 2 && Value3 == Value2 + 4 && Value4 == Value3 + 2);
static_assert(Added1 == Value4 + 2 && Added2 == Added1 + 4 && Added3 == Added2 + 4);
static_assert(Added4 == Added3 + 4 && Added5 == Added4 + 4 && Value5 == Added5 + 4);
static_assert(Value5 + 4 == NtrRecordSize);
}  // namespace ntr

// The added floats are stored through bit_cast to 32 bits, which gives the file's format only
// where float is an IEEE single.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);
static_assert(std::bit_cast<std::uint32_t>(AddedValueUnknown) == 0xBF800000u);

// Offset and Width are template arguments, so a field reaching past the record does not compile:
// offset 60 with width 4 just fits 64 bytes, offset 62 would not.
template <std::size_t Offset, std::size_t Width, std::size_t N>
std::span<const std::uint8_t, Width> Field(std::span<const std::uint8_t, N> bytes) {
    return bytes.template subspan<Offset, Width>();
}

// The writable twin for encoding; deduction does not turn a span of mutable bytes into a const
// one.
template <std::size_t Offset, std::size_t Width, std::size_t N>
std::span<std::uint8_t, Width> Field(std::span<std::uint8_t, N> bytes) {
    return bytes.template subspan<Offset, Width>();
}

// Text and Value1..Value4 lie at the same offsets in both layouts, one after the other.
static_assert(gvl::Text == ntr::Text && gvl::Value1 == ntr::Value1 && gvl::Value2 == ntr::Value2 &&
              gvl::Value3 == ntr::Value3 && gvl::Value4 == ntr::Value4);
constexpr std::size_t SharedStart = gvl::Text;
constexpr std::size_t SharedBytes = gvl::Value4 + 2 - gvl::Text;

// `N` bytes copied in steps of 16, the last one overlapping the one before, each a single
// load and store: a compiler may otherwise make a short copy of a string instruction that
// costs more to start than the record takes to convert.
template <std::size_t N>
void CopyInSixteens(const std::uint8_t* from, std::uint8_t* to) {
    static_assert(N >= 16);
    std::uint8_t step[16];
    for (std::size_t at = 0; at + 16 < N; at += 16) {
        std::memcpy(step, from + at, 16);
        std::memcpy(to + at, step, 16);
    }
    std::memcpy(step, from + N - 16, 16);
    std::memcpy(to + N - 16, step, 16);
}

}  // namespace

void ConvertRecordBytes(std::span<const std::uint8_t, GvlRecordSize> in,
                        std::span<std::uint8_t, NtrRecordSize> out) {
    // The text's bytes and the four values' bit patterns, as they are: loading each value
    // little-endian and storing it little-endian again gives back the same bytes.
    CopyInSixteens<SharedBytes>(in.data() + SharedStart, out.data() + SharedStart);
    const std::uint32_t unknown = std::bit_cast<std::uint32_t>(AddedValueUnknown);
    StoreLE32(Field<ntr::Added1, 4>(out), unknown);
    StoreLE32(Field<ntr::Added2, 4>(out), unknown);
    StoreLE32(Field<ntr::Added3, 4>(out), unknown);
    StoreLE32(Field<ntr::Added4, 4>(out), unknown);
    StoreLE32(Field<ntr::Added5, 4>(out), unknown);
    StoreLE32(Field<ntr::Value5, 4>(out), LoadLE32(Field<gvl::Value5, 4>(in)));
}

GvlRecord GvlRecord::Decode(std::span<const std::uint8_t, GvlRecordSize> bytes) {
    GvlRecord r;
    const auto text = Field<gvl::Text, TextLength>(bytes);
    std::copy(text.begin(), text.end(), r.Text.begin());
    r.Value1 = LoadLE16(Field<gvl::Value1, 2>(bytes));
    r.Value2 = LoadLE32(Field<gvl::Value2, 4>(bytes));
    r.Value3 = LoadLE16(Field<gvl::Value3, 2>(bytes));
    r.Value4 = LoadLE16(Field<gvl::Value4, 2>(bytes));
    r.Value5 = LoadLE32(Field<gvl::Value5, 4>(bytes));
    return r;
}

std::array<std::uint8_t, NtrRecordSize> NtrRecord::Encode() const {
    // Left uninitialized because EncodeTo writes all 84 bytes; a field it skipped would leave
    // indeterminate bytes here.
    std::array<std::uint8_t, NtrRecordSize> out;
    EncodeTo(out);
    return out;
}

void NtrRecord::EncodeTo(std::span<std::uint8_t, NtrRecordSize> bytes) const {
    std::copy(Text.begin(), Text.end(), Field<ntr::Text, TextLength>(bytes).begin());
    StoreLE16(Field<ntr::Value1, 2>(bytes), Value1);
    StoreLE32(Field<ntr::Value2, 4>(bytes), Value2);
    StoreLE16(Field<ntr::Value3, 2>(bytes), Value3);
    StoreLE16(Field<ntr::Value4, 2>(bytes), Value4);
    // Field by field, with no array between: the run encodes every record, and a loop over a
    // copy of the five kept the compiler from writing them straight out.
    StoreLE32(Field<ntr::Added1, 4>(bytes), std::bit_cast<std::uint32_t>(Added1));
    StoreLE32(Field<ntr::Added2, 4>(bytes), std::bit_cast<std::uint32_t>(Added2));
    StoreLE32(Field<ntr::Added3, 4>(bytes), std::bit_cast<std::uint32_t>(Added3));
    StoreLE32(Field<ntr::Added4, 4>(bytes), std::bit_cast<std::uint32_t>(Added4));
    StoreLE32(Field<ntr::Added5, 4>(bytes), std::bit_cast<std::uint32_t>(Added5));
    StoreLE32(Field<ntr::Value5, 4>(bytes), Value5);
}

NtrRecord ConvertRecord(const GvlRecord& old) {
    NtrRecord r;
    r.Text = old.Text;
    r.Value1 = old.Value1;
    r.Value2 = old.Value2;
    r.Value3 = old.Value3;
    r.Value4 = old.Value4;
    // Each added field is stored as the bytes 00 00 80 BF, the little-endian form of 0xBF800000.
    r.Added1 = r.Added2 = r.Added3 = r.Added4 = r.Added5 = AddedValueUnknown;
    r.Value5 = old.Value5;
    return r;
}

}  // namespace convert_common_mod
