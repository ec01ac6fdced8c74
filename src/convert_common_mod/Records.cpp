/*
 * Turns a 64-byte old record into an 84-byte new one in three steps: Decode lifts the fields out
 * of the bytes, ConvertRecord copies them and fills the added ones, and EncodeTo lays the result
 * out again. Both byte layouts are tables of offsets, tied to the record sizes at compile time.
 * Field cuts each field's bytes out of a record, with its bounds checked by the compiler. No state
 * is kept between calls.
 */
#include "convert_common_mod/Records.h"

#include <algorithm>
#include <bit>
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

}  // namespace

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
