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
        double most = static_cast<double>(std::min(std::uint64_t{MaxNotDurable}, 2 * allowed_));
        // A sync that itself took longer than the time ahead had more to flush than Cancel may
        // wait for, whatever the pace seemed (a throttle that let a burst through first): the
        // allowance shrinks by as much.
        if (syncSeconds > DiskTimeAhead) {
            most = std::min(most, static_cast<double>(allowed_) * DiskTimeAhead / syncSeconds);
        }
        const auto least = static_cast<double>(MinNotDurable);
        allowed_ = static_cast<std::uint64_t>(std::clamp(ahead, least, std::max(least, most)));
    }
    durable_ = bytes;
}

}  // namespace conversion
