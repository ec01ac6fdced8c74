/*
 * Splices the expected output from fixed slices of each 64-byte source record, appended in record
 * order.
 */
#include "ReferenceConversion.h"

namespace reference {

std::vector<std::uint8_t> ReferenceTarget(std::span<const std::uint8_t> source,
                                          std::size_t records) {
    std::vector<std::uint8_t> out;
    // 60 copied + 5 * 4 inserted + 4 copied = 84 bytes per record.
    out.reserve(84 * records);
    for (std::size_t r = 0; r < records; ++r) {
        // Precondition: source holds at least 64 * records bytes.
        const auto record = source.subspan(64 * r, 64);
        out.insert(out.end(), record.begin(), record.begin() + 60);
        for (int i = 0; i < 5; ++i) out.insert(out.end(), {0x00, 0x00, 0x80, 0xBF});
        out.insert(out.end(), record.begin() + 60, record.end());
    }
    return out;
}

}  // namespace reference
