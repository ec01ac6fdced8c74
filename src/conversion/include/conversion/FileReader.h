#pragma once

// Reads an existing regular file from its start, for a record-at-a-time caller on a window's
// thread that must never make a system call per record nor wait inside one. The file's
// thread reads ahead, in blocks, into a small fixed set of buffers, while the caller takes
// the bytes out of the filled ones: a fast check (Ready) whether the next record can be had
// without waiting, and a wait of the caller's choosing (WaitForData) that returns after a
// slice of time at most, so that a window's events can run in between.
//
// Only regular files are read: the open never blocks, so a pipe or a device under the name
// is refused at once instead of hanging the program.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Handle.h"
#include "SystemCallsFwd.h"

namespace conversion {

class FileReader {
  public:
    static constexpr std::size_t BlockSize = 512 * 1024;
    static constexpr std::size_t Blocks = 4;

    // A folder, a pipe or a device is refused. The file's system calls are those of `calls`.
    static FileReader Open(const std::string& name, SystemCallsPtr calls = RealSystemCalls());

    FileReader(FileReader&&) noexcept;
    FileReader& operator=(FileReader&&) noexcept;
    // Lets the thread go without waiting for a read in flight; the thread releases the file
    // once that read returns.
    ~FileReader();

    const FileIdentity& Identity() const { return identity_; }

    // Whether Take(size) can deliver at once: the bytes are at hand, or the next block, the
    // end of the file or a failure has arrived.
    bool Ready(std::size_t size) const { return AtHand(size) || NextArrived(); }
    // Whether the next `size` bytes lie in the block at hand: a check of two numbers, for a
    // caller's fast path.
    bool AtHand(std::size_t size) const { return end_ - next_ >= size; }

    // Waits until Ready(size) may have changed, or for `seconds` at most.
    void WaitForData(std::size_t size, double seconds);

    // The file's next `size` bytes, where they lie in a block, or gathered into `spare` when
    // they cross one; valid until the next call. Fewer only at the end. A file that ends
    // before the size it had when it was opened is a read failure, so a source cut short
    // while it is read is never taken for a complete one. Waits for the thread unless Ready.
    std::span<const std::uint8_t> Take(std::size_t size, std::span<std::uint8_t> spare) {
        if (end_ - next_ < size) return spare.first(TakeThroughBlocks(spare.first(size)));
        const auto bytes = std::span<const std::uint8_t>(block_, end_).subspan(next_, size);
        next_ += size;
        return bytes;
    }

    // Ends the reading. A read in flight is not waited for: the thread releases the file
    // once it returns. Reports a failure of the release when it happens here.
    void Close();

  private:
    class ReadAhead;

    FileReader(std::unique_ptr<ReadAhead> readAhead, FileIdentity identity);
    bool NextArrived() const;
    std::size_t TakeThroughBlocks(std::span<std::uint8_t> out);
    // Gives the current block back to the thread and makes the next one current, waiting for
    // it when it has not arrived; false at the end of the file.
    bool NextBlock();

    std::unique_ptr<ReadAhead> readAhead_;
    FileIdentity identity_;
    std::size_t current_ = 0;              // the buffer of the current block
    const std::uint8_t* block_ = nullptr;  // the current block, valid up to end_
    std::size_t next_ = 0;                 // next unread byte in the current block
    std::size_t end_ = 0;
    bool atEnd_ = false;
};

}  // namespace conversion
