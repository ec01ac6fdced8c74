#pragma once

// When a file written behind the caller is synced, and how much the caller may hand over
// before the disk has made it durable. A plain value, fed what was handed over, written and
// made durable and what each sync took; the writer's threads hold it under their lock and
// measure the time.
//
// With the new file under a name of its own until it is whole, a sync during the run is there
// for two things only: what Cancel (or any other ending) still has to flush, and what a run
// whose disk fails may still keep (the records the last good sync made durable). Cancel's is
// the one with a bound: what may be handed over and not yet be durable is what the disk makes
// durable in DiskTimeAhead, less what one sync costs however little it carries (its fixed
// cost), within MinNotDurable and MaxNotDurable, growing by at most a doubling a sync, as one
// sync can be fast by chance. The disk's pace is what it made durable over the time it took
// from the first byte written; the fixed cost is the shortest sync seen, which no sync goes
// below. A sync that itself took longer than DiskTimeAhead shrinks the allowance by as much,
// whatever the pace seemed. On a fast disk that is tens of megabytes between syncs, so that
// their fixed costs are a few in a run; on a slow stick, the minimum.
//
// A sync is due whenever half of the allowance has been written since the last one was asked
// for, whatever the caller does; and the caller may always hand over when everything handed
// over is durable. So a caller held back always finds a sync in flight or due, once what it
// handed over is written, as long as the allowance holds at least two of its blocks.

#include <cstdint>

namespace conversion {

class SyncPacing {
  public:
    static constexpr std::uint64_t MinNotDurable = 1024 * 1024;
    // Not a pace: a bound on the pages a run keeps under write-out at once.
    static constexpr std::uint64_t MaxNotDurable = 256 * 1024 * 1024;
    // Seconds of the disk's time that what is not durable may take to flush, its sync's fixed
    // cost included: Cancel ends within 50 ms on a fast disk with the rest of its ending. On a
    // slow stick the minimum decides. A tenth of a second was seen to let Cancel wait 400 ms.
    static constexpr double DiskTimeAhead = 0.03;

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
    // them not yet durable was written; the sync itself took `syncSeconds`.
    void Synced(std::uint64_t bytes, double seconds, double syncSeconds);

    // Everything written is durable, and no sync is asked for: the next byte written starts
    // the time the next sync is measured against.
    bool AllWrittenDurable() const { return written_ == durable_; }

    std::uint64_t Allowed() const { return allowed_; }
    std::uint64_t Written() const { return written_; }
    std::uint64_t Durable() const { return durable_; }
    // Seconds: the shortest sync seen, what any sync costs; 0 before the first.
    double FixedCost() const { return fixedCost_; }

  private:
    std::uint64_t handedOver_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t requested_ = 0;
    std::uint64_t durable_ = 0;
    // Until the disk's pace is known, as little as a slow disk allows.
    std::uint64_t allowed_ = MinNotDurable;
    double fixedCost_ = 0;
    bool syncSeen_ = false;
};

}  // namespace conversion
