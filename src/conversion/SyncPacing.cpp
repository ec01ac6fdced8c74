/*
 * Sets how many bytes may be not yet durable, from the disk's pace at each sync.
 */
#include "conversion/SyncPacing.h"

#include <algorithm>

namespace conversion {

void SyncPacing::Synced(std::uint64_t bytes, double seconds, double syncSeconds) {
    if (syncSeconds >= 0) {
        fixedCost_ = syncSeen_ ? std::min(fixedCost_, syncSeconds) : syncSeconds;
        syncSeen_ = true;
    }
    if (seconds > 0) {
        const double pace = static_cast<double>(bytes - durable_) / seconds;
        const double ahead = pace * std::max(0.0, DiskTimeAhead - fixedCost_);
        // One fast sync can at most double the allowance, while a slow one can drop it to
        // MinNotDurable at once.
        const double most =
            static_cast<double>(std::min(std::uint64_t{MaxNotDurable}, 2 * allowed_));
        allowed_ =
            static_cast<std::uint64_t>(std::clamp(ahead, static_cast<double>(MinNotDurable), most));
    }
    durable_ = bytes;
}

}  // namespace conversion
