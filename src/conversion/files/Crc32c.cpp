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

// Eight bytes a step where the processor has 64-bit registers, four on a 32-bit one.
__attribute__((target("sse4.2"))) std::uint32_t ByInstruction(std::uint32_t crc,
                                                              std::span<const std::uint8_t> b) {
    std::size_t i = 0;
#if defined(__x86_64__)
    std::uint64_t wide = crc;
    for (; i + 8 <= b.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, b.data() + i, 8);  // the instruction takes the bytes in memory order
        wide = __builtin_ia32_crc32di(wide, word);
    }
    crc = static_cast<std::uint32_t>(wide);
#endif
    for (; i + 4 <= b.size(); i += 4) {
        std::uint32_t word;
        std::memcpy(&word, b.data() + i, 4);
        crc = __builtin_ia32_crc32si(crc, word);
    }
    for (; i < b.size(); ++i) crc = __builtin_ia32_crc32qi(crc, b[i]);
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
