/*
 * Rounds the written and confirmed bytes down to whole records once, then answers each step of the
 * ending from those lengths and flags.
 */
#include "files/EndingPlan.h"

namespace conversion {

EndingPlan::EndingPlan(const EndingInputs& inputs)
    : length_(WholeRecordsIn(inputs.written, inputs.recordSize)),
      confirmed_(WholeRecordsIn(inputs.confirmed, inputs.recordSize)),
      syncFailed_(inputs.fault == WritingFault::Sync),
      syncsFolder_(inputs.created),
      readsBack_(inputs.run == RunEnd::Completed && inputs.fault == WritingFault::None),
      completed_(inputs.run == RunEnd::Completed) {}

std::optional<std::uint64_t> EndingPlan::CutTo(std::uint64_t size) const {
    if (size > length_) return length_;
    return std::nullopt;
}

std::optional<std::uint64_t> EndingPlan::CutBackTo(bool finalSyncFailed) const {
    // With 84-byte records, 1000 bytes written and 500 confirmed give lengths 924 and 420, so a
    // failed sync cuts back to 420.
    if ((syncFailed_ || finalSyncFailed) && confirmed_ < length_) return confirmed_;
    return std::nullopt;
}

std::optional<std::uint64_t> EndingPlan::ReadBack(bool failed) const {
    if (readsBack_ && !failed) return length_;
    return std::nullopt;
}

WriterEnding EndingPlan::Ending(bool failed, bool differs, bool givenUp) const {
    // A read-back given up clears `completed` but leaves `whole` as it is.
    return {.whole = !failed && !differs, .completed = completed_ && !givenUp};
}

}  // namespace conversion
