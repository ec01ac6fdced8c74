#include "conversion/Crc32c.h"

#include <array>
#include <cstring>

namespace conversion {
namespace {

constexpr std::uint32_t Polynomial = 0x82F63B78;  // 0x1EDC6F41, bits reversed

// Slicing by eight: Tables[0] takes the CRC one byte further, Tables[k] eight bytes at a time
// from the byte k places before the last, so that eight bytes cost eight look-ups and no
// chain of shifts, several times the speed of a byte at a time. It is what processors without
// the instruction, among them older ones that a 32-bit Windows still runs on, compute with.
using SliceTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr SliceTables MakeTables() {
    SliceTables tables{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? Polynomial : 0);
        tables[0][i] = crc;
    }
    for (std::size_t k = 1; k < tables.size(); ++k) {
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint32_t before = tables[k - 1][i];
            tables[k][i] = (before >> 8) ^ tables[0][before & 0xFF];
        }
    }
    return tables;
}

constexpr SliceTables Tables = MakeTables();

std::uint32_t LoadLittle32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define PELLAMOR_CRC32C_INSTRUCTION 1

// Three stretches side by side: the instruction gives its result three cycles after it starts
// and can start one every cycle, so that one chain of it waits two cycles in three, and three
// chains over three stretches, joined, go about three times the pace. Joining moves the CRC of
// each stretch over the bytes after it: over n zero bytes, which maps the CRC register
// linearly (a 32 by 32 matrix of bits), done by one table look-up for each of its four bytes.
// A stretch is a third of 48 records of 84 bytes, the pieces that the run checks.
constexpr std::size_t Stretch = 1344;

using BitMatrix = std::array<std::uint32_t, 32>;  // the image of each bit of the register

constexpr std::uint32_t Times(const BitMatrix& m, std::uint32_t v) {
    std::uint32_t image = 0;
    for (std::size_t bit = 0; v != 0; ++bit, v >>= 1) {
        if (v & 1) image ^= m[bit];
    }
    return image;
}

constexpr BitMatrix Product(const BitMatrix& a, const BitMatrix& b) {
    BitMatrix product{};
    for (std::size_t bit = 0; bit < 32; ++bit) product[bit] = Times(a, b[bit]);
    return product;
}

// The register moved over `n` zero bytes.
constexpr BitMatrix OverZeros(std::size_t n) {
    BitMatrix power{};  // one zero bit
    power[0] = Polynomial;
    for (std::size_t bit = 1; bit < 32; ++bit) power[bit] = std::uint32_t{1} << (bit - 1);
    BitMatrix result{};
    for (std::size_t bit = 0; bit < 32; ++bit) result[bit] = std::uint32_t{1} << bit;
    for (std::size_t bits = 8 * n; bits != 0; bits >>= 1) {
        if (bits & 1) result = Product(power, result);
        power = Product(power, power);
    }
    return result;
}

using ShiftTable = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr ShiftTable MakeShift(std::size_t n) {
    const BitMatrix over = OverZeros(n);
    ShiftTable table{};
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::uint32_t b = 0; b < 256; ++b) table[k][b] = Times(over, b << (8 * k));
    }
    return table;
}

constexpr ShiftTable OverOneStretch = MakeShift(Stretch);
constexpr ShiftTable OverTwoStretches = MakeShift(2 * Stretch);

std::uint32_t Shifted(const ShiftTable& t, std::uint32_t crc) {
    return t[0][crc & 0xFF] ^ t[1][(crc >> 8) & 0xFF] ^ t[2][(crc >> 16) & 0xFF] ^ t[3][crc >> 24];
}

// Eight bytes further, in the instruction's widest steps: one on a 64-bit processor, two on a
// 32-bit one. The instruction takes the bytes in memory order.
__attribute__((target("sse4.2"))) inline std::uint32_t Step8(std::uint32_t crc,
                                                             const std::uint8_t* p) {
#if defined(__x86_64__)
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    return static_cast<std::uint32_t>(__builtin_ia32_crc32di(crc, word));
#else
    std::uint32_t low, high;
    std::memcpy(&low, p, 4);
    std::memcpy(&high, p + 4, 4);
    return __builtin_ia32_crc32si(__builtin_ia32_crc32si(crc, low), high);
#endif
}

__attribute__((target("sse4.2"))) std::uint32_t ByInstruction(std::uint32_t crc,
                                                              std::span<const std::uint8_t> b) {
    const std::uint8_t* p = b.data();
    std::size_t n = b.size();
    for (; n >= 3 * Stretch; p += 3 * Stretch, n -= 3 * Stretch) {
        std::uint32_t first = crc, second = 0, third = 0;
        for (std::size_t i = 0; i < Stretch; i += 8) {
            first = Step8(first, p + i);
            second = Step8(second, p + Stretch + i);
            third = Step8(third, p + 2 * Stretch + i);
        }
        crc = Shifted(OverTwoStretches, first) ^ Shifted(OverOneStretch, second) ^ third;
    }
    for (; n >= 8; p += 8, n -= 8) crc = Step8(crc, p);
    for (; n > 0; ++p, --n) crc = __builtin_ia32_crc32qi(crc, *p);
    return crc;
}

bool HasInstruction() {
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
}
#endif

}  // namespace

std::uint32_t Crc32cByTable(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    crc = ~crc;
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        const std::uint32_t low = LoadLittle32(p) ^ crc;
        const std::uint32_t high = LoadLittle32(p + 4);
        crc = Tables[7][low & 0xFF] ^ Tables[6][(low >> 8) & 0xFF] ^ Tables[5][(low >> 16) & 0xFF] ^
              Tables[4][low >> 24] ^ Tables[3][high & 0xFF] ^ Tables[2][(high >> 8) & 0xFF] ^
              Tables[1][(high >> 16) & 0xFF] ^ Tables[0][high >> 24];
    }
    for (; n > 0; ++p, --n) crc = (crc >> 8) ^ Tables[0][(crc ^ *p) & 0xFF];
    return ~crc;
}

std::uint32_t Crc32c(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
#ifdef PELLAMOR_CRC32C_INSTRUCTION
    if (HasInstruction()) return ~ByInstruction(~crc, bytes);
#endif
    return Crc32cByTable(crc, bytes);
}

}  // namespace conversion
