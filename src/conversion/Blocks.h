#pragma once

// What the reader and the writer share: a small fixed set of buffers that blocks of a file
// pass through between the caller and a file's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace conversion::blocks {

using Buffer = std::vector<std::uint8_t>;

// A block on its way between the caller and a file's thread: which buffer, and its bytes.
struct Filled {
    std::size_t buffer;
    std::size_t bytes;
};

inline std::vector<Buffer> MakeBuffers(std::size_t count, std::size_t size) {
    return std::vector<Buffer>(count, Buffer(size));
}

// The numbers of `count` buffers, all free, to be taken from the back.
inline std::vector<std::size_t> FreeBuffers(std::size_t count) {
    std::vector<std::size_t> free(count);
    for (std::size_t i = 0; i < count; ++i) free[i] = count - 1 - i;
    return free;
}

inline std::chrono::duration<double> Seconds(double seconds) {
    return std::chrono::duration<double>(seconds);
}

}  // namespace conversion::blocks
