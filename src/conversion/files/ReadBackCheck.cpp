/*
 * Sums the written bytes in CRC-32C pieces of pieceBytes_, then sums the bytes read back alike and
 * compares piece by piece. Wrote comes first, StartComparing next, then Compare, since both phases
 * share crc_ and inPiece_. FirstDifference then weighs lengths as well as contents.
 */
#include "conversion/ReadBackCheck.h"

#include <algorithm>
#include <utility>

#include "conversion/Crc32c.h"

namespace conversion {

void ReadBackCheck::Wrote(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), pieceBytes_ - inPiece_);
        crc_ = Crc32c(crc_, bytes.first(take));
        inPiece_ += take;
        bytes = bytes.subspan(take);
        if (inPiece_ == pieceBytes_) {
            sums_.push_back(std::exchange(crc_, 0));
            inPiece_ = 0;
        }
    }
}

void ReadBackCheck::StartComparing(std::uint64_t length) {
    // The last piece may be short; without this, Compare would find no sum for it.
    if (inPiece_ > 0) sums_.push_back(std::exchange(crc_, 0));
    inPiece_ = 0;
    length_ = length;
    compared_ = 0;
}

ByteRange ReadBackCheck::Piece(std::uint64_t index) const {
    // With pieceBytes_ 100 and length_ 250, piece 2 is 200 to 250, while piece 3 comes out as 300
    // to 250, which ends Compare.
    return {index * pieceBytes_, std::min((index + 1) * pieceBytes_, length_)};
}

bool ReadBackCheck::Compare(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty() && !difference_) {
        const ByteRange piece = Piece(compared_);
        if (piece.from >= piece.to) break;  // beyond the bytes compared
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size(), piece.to - piece.from - inPiece_));
        crc_ = Crc32c(crc_, bytes.first(take));
        inPiece_ += take;
        bytes = bytes.subspan(take);
        if (piece.from + inPiece_ == piece.to) {
            // A piece within the length written has its sum: compared_ < sums_.size().
            if (std::exchange(crc_, 0) != sums_[static_cast<std::size_t>(compared_)]) {
                difference_ = piece;
            }
            ++compared_;
            inPiece_ = 0;
        }
    }
    return !difference_;
}

std::optional<ByteRange> ReadBackCheck::FirstDifference(std::uint64_t delivered,
                                                        std::uint64_t size) const {
    if (difference_) return difference_;
    // Bytes that never arrived leave no mismatched sum: 130 delivered of 250, in pieces of 100,
    // names 100 to 200.
    if (delivered < length_) return Piece(delivered / pieceBytes_);
    if (size < length_) return Piece(size / pieceBytes_);
    if (size > length_) return ByteRange{length_, size};
    return std::nullopt;
}

}  // namespace conversion
