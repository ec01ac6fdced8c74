#pragma once

// Whether a file reads back as it was written, without a copy of it: a CRC-32C of every
// piece of PieceBytes is kept as the bytes are written, and what is read back is compared
// with them in order. A difference can then be placed within its piece, not to the byte.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace conversion {

// Bytes [from, to) of a file.
struct ByteRange {
    std::uint64_t from;
    std::uint64_t to;

    bool operator==(const ByteRange&) const = default;
};

class ReadBackCheck {
  public:
    // Room for the sums of `expectedBytes` is had at once.
    explicit ReadBackCheck(std::size_t pieceBytes, std::uint64_t expectedBytes = 0)
        : pieceBytes_(pieceBytes) {
        sums_.reserve(static_cast<std::size_t>(expectedBytes / pieceBytes + 1));
    }

    // The next bytes written, in order.
    void Wrote(std::span<const std::uint8_t> bytes);

    // Ends the writing: what is read back from now on is compared with the first `length`
    // bytes written.
    void StartComparing(std::uint64_t length);
    // The next bytes read back, in order. Returns false once a difference is found: reading
    // on would tell nothing more.
    bool Compare(std::span<const std::uint8_t> bytes);

    // The piece that holds the first difference: one whose bytes read back differ, or where
    // the file ended after `delivered` of the bytes compared or ends at `size`, short of
    // them; or, for a file longer than them, the bytes beyond. Nothing when the file read
    // back as written.
    std::optional<ByteRange> FirstDifference(std::uint64_t delivered, std::uint64_t size) const;

  private:
    ByteRange Piece(std::uint64_t index) const;

    const std::size_t pieceBytes_;
    std::vector<std::uint32_t> sums_;
    std::uint32_t crc_ = 0;    // of the piece being written or compared
    std::size_t inPiece_ = 0;  // its bytes so far
    std::uint64_t length_ = 0;
    std::uint64_t compared_ = 0;  // pieces compared
    std::optional<ByteRange> difference_;
};

}  // namespace conversion
