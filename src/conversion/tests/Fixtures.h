#pragma once

// Fixtures shared by the tests of the run and of the window: data files made in code inside a
// scratch folder, and the conversion that the byte layouts define.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "conversion/SystemCallsFwd.h"

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// Reproducible bytes covering every value.
Bytes Pattern(std::size_t size, std::uint32_t seed);

std::optional<Bytes> ReadIfFile(const std::filesystem::path& path);
// Whether `name` is what an old pellamor.ntr reaches a trash as: its own name, in any case, or the
// second name it is given beside itself first where the trash can only take a file away (the
// Recycle Bin), pellamor.ntr.old-ID.
bool IsOldFileName(const std::string& name);
// The old pellamor.ntr in the trash folder `trash`, under either name; nothing where it holds
// neither.
std::optional<Bytes> OldFileIn(const std::filesystem::path& trash);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

// The new file for the first `records` whole records of `source` (ReferenceConversion.h).
Bytes ReferenceTarget(const Bytes& source, std::size_t records);

// A new folder under the system's temporary folder, made the current folder while it lives.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// A run that never ends fails its test at once instead of holding the whole suite: the
// process ends with a line naming the test when the watchdog is not gone within 60 s.
class Watchdog {
  public:
    explicit Watchdog(const char* name);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

  private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool ended_ = false;
    std::thread thread_;
};

// Events counted on one thread, waited for on another: a disk held until the window's
// events have run a number of times, so that a wait that keeps them from running never ends.
class EventCounter {
  public:
    void Count();
    // Waits until `n` more have been counted than when it was called.
    void WaitForMore(int n);
    int Counted();
    int Waits();  // how many times WaitForMore was called

  private:
    std::mutex mutex_;
    std::condition_variable counted_;
    int count_ = 0;
    int waits_ = 0;
};

// Raised once, waited for on another thread.
class Flag {
  public:
    void Raise() {
        const std::lock_guard lock(mutex_);
        raised_ = true;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return raised_; });
    }
    // Waits no longer than `most`; whether it was raised.
    bool WaitFor(std::chrono::milliseconds most) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, most, [&] { return raised_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool raised_ = false;
};

// The names of a folder's entries (the current folder's by default).
std::set<std::string> EntriesIn(const std::filesystem::path& folder = ".");

// The bytes of the new file that a run in the current folder is writing under its partial
// name; 0 where there is none.
std::uintmax_t PartialTargetBytes();

// The system's calls, with every sync of a file (its data, the whole file, its folder)
// calling `hold` before it syncs.
conversion::SystemCallsPtr HoldingSyncs(std::function<void()> hold);

// A scratch folder that a death test's new process works in too. On Windows a death test
// runs the whole test again in a new process, fixture included; that process finds the
// folder of the test that started it in the environment it inherits.
class InheritedScratchFolder {
  public:
    InheritedScratchFolder();
    ~InheritedScratchFolder();
    InheritedScratchFolder(const InheritedScratchFolder&) = delete;
    InheritedScratchFolder& operator=(const InheritedScratchFolder&) = delete;

  private:
    std::optional<ScratchFolder> scratch_;
};

}  // namespace fixtures
