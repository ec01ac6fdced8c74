#include "conversion/SyncPacing.h"

#include <algorithm>

namespace conversion {

void SyncPacing::Synced(std::uint64_t bytes, double seconds) {
    if (seconds > 0) {
        const double ahead = static_cast<double>(bytes - durable_) / seconds * DiskTimeAhead;
        const double most =
            static_cast<double>(std::min(std::uint64_t{MaxNotDurable}, 2 * allowed_));
        allowed_ =
            static_cast<std::uint64_t>(std::clamp(ahead, static_cast<double>(MinNotDurable), most));
    }
    durable_ = bytes;
}

}  // namespace conversion
