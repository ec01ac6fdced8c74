#pragma once

// The conversion as the byte layouts define it, written once for every test: the records'
// test, the run's and the window's fixtures, and the shell tests of the real program (through
// the reference tool). A splice of bytes, independent of the records' own code.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace reference {

// The new file for the first `records` whole records of `source`: for each, its bytes 0-59,
// five times -1.0 (00 00 80 BF) and its bytes 60-63.
std::vector<std::uint8_t> ReferenceTarget(std::span<const std::uint8_t> source,
                                          std::size_t records);

}  // namespace reference
