#pragma once

// CRC-32C (Castagnoli), the checksum of iSCSI, ext4 and Btrfs: computed by the processor's
// own instruction where it has one (SSE 4.2 on x86, 32-bit and 64-bit), from tables otherwise.

#include <cstdint>
#include <span>

namespace conversion {

// Continues `crc` (0 for a start) over `bytes`: Crc32c(Crc32c(0, a), b) is the CRC of a and b
// laid end to end.
std::uint32_t Crc32c(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// The same from the tables alone, whatever the processor.
std::uint32_t Crc32cByTable(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace conversion
