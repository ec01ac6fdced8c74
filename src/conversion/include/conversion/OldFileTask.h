#pragma once

// The folder readied for a run (Replacement.h: partial files of cut-off runs removed, the old
// new-format file put aside where it cannot stay), on a thread of its own, so that the
// window's thread only waits for it in slices with its events running: a trash on a stalled
// stick or the deletion of a large file never holds the window. The thread shares
// its state with whoever holds the task, so the process may end while it runs: an ending
// waits only for a move into the trash to finish (an info file must not stay without its
// file), and a deletion already under way completes in the system either way.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "conversion/RunConversion.h"
#include "conversion/SystemCallsFwd.h"

namespace conversion {

struct ReadiedFolder;

class OldFileTask {
  public:
    // Starts readying the folder for a new file of `newFileBytes`, the old file being `old`.
    static std::shared_ptr<OldFileTask> Start(SystemCallsPtr calls, std::optional<std::string> old,
                                              std::uint64_t newFileBytes, MoveToTrash moveToTrash,
                                              CopyToTrash copyToTrash);

    bool Done() const;
    // Waits until Done, `seconds` at most.
    void WaitFor(double seconds);
    // What is left of the old file; once Done.
    ReadiedFolder Result() const;

    // The run is ending: nothing more is started (no deletion after a trash that could not
    // take the file). Settled once nothing is under way that must not be cut short.
    void Stop();
    bool Settled() const;

  private:
    enum class Phase { Running, Deleting, Done };

    OldFileTask() = default;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Phase phase_ = Phase::Running;
    bool stopped_ = false;
    std::unique_ptr<ReadiedFolder> result_;
};

}  // namespace conversion
