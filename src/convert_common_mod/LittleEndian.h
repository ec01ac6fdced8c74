#pragma once

// Little-endian loads and stores over byte buffers. Every byte is widened before it is
// shifted, so the results do not depend on the host's byte order or on integer promotion.

#include <cstddef>
#include <cstdint>
#include <span>

namespace convert_common_mod {

inline std::uint16_t LoadLE16(std::span<const std::uint8_t, 2> b) {
    return static_cast<std::uint16_t>(static_cast<std::uint16_t>(b[0]) |
                                      static_cast<std::uint16_t>(b[1]) << 8);
}

inline std::uint32_t LoadLE32(std::span<const std::uint8_t, 4> b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

inline void StoreLE16(std::span<std::uint8_t, 2> b, std::uint16_t v) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void StoreLE32(std::span<std::uint8_t, 4> b, std::uint32_t v) {
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
    b[2] = static_cast<std::uint8_t>(v >> 16);
    b[3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace convert_common_mod
