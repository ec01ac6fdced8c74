#pragma once

// The ingredient files are nothing but fixed-size records laid end to end, with no header,
// trailer or count. Multi-byte numbers are little-endian and the fields are packed:
//
//   GvlRecord (64 bytes)           NtrRecord (84 bytes)
//   0   Text    50 bytes           0   Text    50 bytes
//   50  Value1  16 bits            50  Value1  16 bits
//   52  Value2  32 bits            52  Value2  32 bits
//   56  Value3  16 bits            56  Value3  16 bits
//   58  Value4  16 bits            58  Value4  16 bits
//   60  Value5  32 bits            60  Added1..Added5, five IEEE-754 singles
//                                  80  Value5  32 bits
//
// Text is 50 single-byte characters with no terminator; it is kept exactly as stored.
// Value1..Value5 are a user's nutrition values. Their meaning (signed, unsigned or float) is
// not ours to decide, so they are held as raw bit patterns and copied, never converted.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace convert_common_mod {

inline constexpr std::size_t GvlRecordSize = 64;
inline constexpr std::size_t NtrRecordSize = 84;
inline constexpr std::size_t TextLength = 50;

using RecordText = std::array<std::uint8_t, TextLength>;

struct GvlRecord {
    RecordText Text{};
    std::uint16_t Value1 = 0;
    std::uint32_t Value2 = 0;
    std::uint16_t Value3 = 0;
    std::uint16_t Value4 = 0;
    std::uint32_t Value5 = 0;

    static GvlRecord Decode(std::span<const std::uint8_t, GvlRecordSize> bytes);

    friend bool operator==(const GvlRecord&, const GvlRecord&) = default;
};

struct NtrRecord {
    RecordText Text{};
    std::uint16_t Value1 = 0;
    std::uint32_t Value2 = 0;
    std::uint16_t Value3 = 0;
    std::uint16_t Value4 = 0;
    float Added1 = 0.0f;
    float Added2 = 0.0f;
    float Added3 = 0.0f;
    float Added4 = 0.0f;
    float Added5 = 0.0f;
    std::uint32_t Value5 = 0;

    std::array<std::uint8_t, NtrRecordSize> Encode() const;
    // The same bytes, written straight into `out`.
    void EncodeTo(std::span<std::uint8_t, NtrRecordSize> out) const;
};

// The old format has no values for the five added fields; -1.0 marks them as not yet known.
inline constexpr float AddedValueUnknown = -1.0f;

NtrRecord ConvertRecord(const GvlRecord& old);

// The same conversion from the old record's bytes straight into the new one's, with no record
// between them: what a run does for every record. Its bytes are those of
// ConvertRecord(GvlRecord::Decode(in)).EncodeTo(out).
void ConvertRecordBytes(std::span<const std::uint8_t, GvlRecordSize> in,
                        std::span<std::uint8_t, NtrRecordSize> out);

}  // namespace convert_common_mod
