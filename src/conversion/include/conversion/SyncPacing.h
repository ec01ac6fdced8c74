#pragma once

// When a file written behind the caller is synced, and how much the caller may hand over
// before the disk has made it durable. A plain value, fed what was handed over, written and
// made durable and what each sync took; the writer's threads hold it under their lock and
// measure the time.
//
// What may be handed over and not yet be durable follows the disk: what it made durable in
// DiskTimeAhead, within MinNotDurable and MaxNotDurable, growing by at most a doubling a
// sync, as one sync can be fast by chance. A sync is due whenever half of that has been
// written since the last one was asked for, whatever the caller does; and the caller may
// always hand over when everything handed over is durable. So a caller held back always
// finds a sync in flight or due, once what it handed over is written, as long as the
// allowance holds at least two of its blocks.

#include <cstdint>

namespace conversion {

class SyncPacing {
  public:
    static constexpr std::uint64_t MinNotDurable = 1024 * 1024;
    static constexpr std::uint64_t MaxNotDurable = 16 * 1024 * 1024;
    // Seconds: Cancel on a slow stick waits for this much of the disk's time, and a little more
    // where the pace was measured high; a tenth of a second was seen to let it wait 400 ms.
    static constexpr double DiskTimeAhead = 0.05;

    // Whether `bytes` more may be handed over now.
    bool MayHandOver(std::uint64_t bytes) const {
        return handedOver_ == durable_ || handedOver_ + bytes - durable_ <= allowed_;
    }
    void HandedOver(std::uint64_t bytes) { handedOver_ += bytes; }
    void Wrote(std::uint64_t bytes) { written_ += bytes; }

    bool SyncDue() const { return written_ > requested_ && written_ - requested_ >= allowed_ / 2; }
    // A sync asked for: of everything written so far, which it returns.
    std::uint64_t StartSync() { return requested_ = written_; }
    bool Syncing() const { return requested_ > durable_; }
    // What the sync in flight, or the last one, was asked to make durable.
    std::uint64_t Requested() const { return requested_; }
    // The sync asked for up to `bytes` has made them durable, `seconds` after the first of
    // them not yet durable was written.
    void Synced(std::uint64_t bytes, double seconds);

    // Everything written is durable, and no sync is asked for: the next byte written starts
    // the time the next sync is measured against.
    bool AllWrittenDurable() const { return written_ == durable_; }

    std::uint64_t Allowed() const { return allowed_; }
    std::uint64_t Written() const { return written_; }
    std::uint64_t Durable() const { return durable_; }

  private:
    std::uint64_t handedOver_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t requested_ = 0;
    std::uint64_t durable_ = 0;
    // Until the disk's pace is known, as little as a slow disk allows.
    std::uint64_t allowed_ = MinNotDurable;
};

}  // namespace conversion
