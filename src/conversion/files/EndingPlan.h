#pragma once

// How a file written behind the caller is ended, as a plain value that makes no system call:
// from how the run ended and what the writing met, the lengths the file is cut to, what is
// synced, whether it is read back, and how the ending went for the step that follows the close
// (WriterEnding). The writer's thread carries the plan out (FileWriter.cpp) and asks it again
// where what a step met decides what follows.
//
// However the run ends, the file is left with whole records, synced: its length is set to the
// whole records written where it holds more (a failed write's torn record, an old file's
// tail). After a failed sync, during the writing or the final one, nothing written since the
// last good one can be trusted: a failing device may give back zeros there, and a later sync
// may succeed without having written them. The file is then cut back to the whole records a
// sync confirmed, and synced again. Only a completed run whose writing met no failure is read
// back, and the file is whole only where every step of the ending succeeded and what was read
// back matched.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "conversion/FileWriter.h"

namespace conversion {

// The bytes of as many whole records as `bytes` holds.
constexpr std::uint64_t WholeRecordsIn(std::uint64_t bytes, std::size_t recordSize) {
    return bytes - bytes % recordSize;
}

// How the caller ended the run: with every record handed over (asking for the read-back), or
// before, on Cancel, the close box, a signal or a failure of its own.
enum class RunEnd { Stopped, Completed };

// What failed while the file was written. A sync's failure outweighs a write's: it leaves
// untrusted what seemed written.
enum class WritingFault { None, Write, Sync };

struct EndingInputs {
    RunEnd run = RunEnd::Stopped;
    WritingFault fault = WritingFault::None;
    std::size_t recordSize = 1;
    std::uint64_t written = 0;    // bytes the system accepted
    std::uint64_t confirmed = 0;  // bytes the last good sync made durable
    bool created = false;         // the open made the file, so its folder holds a new entry
};

class EndingPlan {
  public:
    explicit EndingPlan(const EndingInputs& inputs);

    // Before the final sync, for a file of `size` bytes: the length to set. Only where the
    // file holds more, as a file system may refuse a length it already has (FAT through FUSE
    // does).
    std::optional<std::uint64_t> CutTo(std::uint64_t size) const;
    // After the final sync: the length to cut back to, and sync again.
    std::optional<std::uint64_t> CutBackTo(bool finalSyncFailed) const;
    // Whether the folder is synced, for the file's new entry to last.
    bool SyncsFolder() const { return syncsFolder_; }
    // The bytes of the whole records written.
    std::uint64_t Length() const { return length_; }
    // The bytes to read back and compare before the close, `failed` telling whether a step of
    // the ending has failed so far.
    std::optional<std::uint64_t> ReadBack(bool failed) const;
    // How the ending went, for the step that follows the close: `failed` tells whether a step
    // of the ending failed, `differs` whether the read-back found a difference, `givenUp`
    // whether the read-back was given up (Cancel or a signal is waiting).
    WriterEnding Ending(bool failed, bool differs, bool givenUp) const;

  private:
    std::uint64_t length_;     // the whole records written
    std::uint64_t confirmed_;  // the whole records a sync confirmed
    bool syncFailed_;          // a sync failed while writing: the cut back is due in any case
    bool syncsFolder_;
    bool readsBack_;  // the run completed and its writing met no failure
    bool completed_;
};

}  // namespace conversion
