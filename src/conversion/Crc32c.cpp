/*
 * Computes CRC-32C checksums with the SSE4.2 instruction where build and processor offer it,
 * otherwise byte by byte from a table built at compile time; both ways give the same sums.
 */
#include "conversion/Crc32c.h"

#include <array>
#include <cstring>

namespace conversion {
namespace {

constexpr std::uint32_t Polynomial = 0x82F63B78;  // 0x1EDC6F41, bits reversed

constexpr std::array<std::uint32_t, 256> Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t crc = i;
        // The lowest bit goes first: for 128, seven shifts leave 1 and the eighth yields
        // Polynomial itself.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? Polynomial : 0);
        table[i] = crc;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> ByteTable = Table();

#if defined(__x86_64__) && defined(__GNUC__)
#define PELLAMOR_CRC32C_INSTRUCTION 1

// Takes and returns the inverted crc; call it only when HasInstruction is true, as other
// processors fault here.
__attribute__((target("sse4.2"))) std::uint32_t ByInstruction(std::uint32_t crc,
                                                              std::span<const std::uint8_t> b) {
    std::uint64_t wide = crc;
    std::size_t i = 0;
    for (; i + 8 <= b.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, b.data() + i, 8);  // the instruction takes the bytes in memory order
        wide = __builtin_ia32_crc32di(wide, word);
    }
    auto narrow = static_cast<std::uint32_t>(wide);
    // At most seven bytes remain: 13 bytes take one word and five single steps.
    for (; i < b.size(); ++i) narrow = __builtin_ia32_crc32qi(narrow, b[i]);
    return narrow;
}

bool HasInstruction() {
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
}
#endif

}  // namespace

// Start with 0; the entry inversion undoes the previous return's, so passing a result back
// continues its sum.
std::uint32_t Crc32cByTable(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    crc = ~crc;
    for (const std::uint8_t byte : bytes) crc = (crc >> 8) ^ ByteTable[(crc ^ byte) & 0xFF];
    return ~crc;
}

std::uint32_t Crc32c(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
#ifdef PELLAMOR_CRC32C_INSTRUCTION
    if (HasInstruction()) return ~ByInstruction(~crc, bytes);
#endif
    return Crc32cByTable(crc, bytes);
}

}  // namespace conversion
