#pragma once

// What the reader and the writer share: a small fixed set of buffers that blocks of a file
// pass through between the caller and a file's thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace conversion::blocks {

// Made in place, each of its own: a vector of vectors made from one would copy its bytes. Its
// bytes are not cleared: every byte is written before it is read, and a cleared buffer costs a
// page fault for each of its pages when it is made, whatever the file's size (some 4 ms for the
// reader's and the writer's blocks together, the most of a small run's time).
class Buffer {
  public:
    explicit Buffer(std::size_t size) : bytes_(new std::uint8_t[size]) {}
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
};

// A block on its way between the caller and a file's thread: which buffer, and its bytes.
struct Filled {
    std::size_t buffer;
    std::size_t bytes;
};

inline std::vector<Buffer> MakeBuffers(std::size_t count, std::size_t size) {
    std::vector<Buffer> buffers;
    buffers.reserve(count);
    for (std::size_t i = 0; i < count; ++i) buffers.emplace_back(size);
    return buffers;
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
