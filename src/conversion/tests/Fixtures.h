#pragma once

// Fixtures shared by the tests of the run and of the window: data files made in code inside a
// scratch folder, and the conversion that the byte layouts define.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform.h"
#include "TestHost.h"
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

// What the run's own tests share: a host that records its calls, the calls that a run's
// endings make, the entries a folder may start with, and the folder's state to compare.
namespace run {

using conversion::Outcome;

inline const std::string Ended = "EndProgram with success";
inline const std::string EndedInFailure = "EndProgram with failure";
inline const std::string SameFile = "Cannot convert: pellamor.ntr is the same file as pellamor.gvl";

// Records every host call as one line of text, in order.
class RecordingHost : public TestHost {
  public:
    // The host ends the program as Cancel does during that call of PumpEvents, or, with
    // `endAfterCount`, during the first one after the count is shown.
    explicit RecordingHost(int endAtPump, bool endAfterCount = false)
        : endAtPump_(endAtPump), endAfterCount_(endAfterCount) {}

    void ShowStatus(const std::string& text) override {
        calls.push_back("ShowStatus " + text);
        counted_ = text.ends_with(" Records Converted.");
    }

    void PumpEvents() override {
        calls.push_back("PumpEvents");
        if (++pumps_ == endAtPump_ || (endAfterCount_ && counted_)) EndProgram(Outcome::Success);
    }

    void ShowMessage(const std::string& text, int style,
                     const std::optional<std::string>& title) override {
        calls.push_back("ShowMessage " + std::to_string(style) + " [" + title.value_or("-") + "] " +
                        text);
    }

    std::vector<std::string> calls;

  protected:
    void OnEnded(Outcome outcome) override {
        calls.push_back(outcome == Outcome::Success ? Ended : EndedInFailure);
        if (closing) calls.push_back("Closing failed " + *closing);
    }

  private:
    int endAtPump_;
    bool endAfterCount_;
    bool counted_ = false;
    int pumps_ = 0;
};

std::string Message(int style, const std::string& title, const std::string& text);

// Stands for `n` pumps or more: one per record, and more while the run waits for the disk.
inline std::string PumpsAtLeast(std::size_t n) { return "PumpEvents*" + std::to_string(n); }

// The calls of a run that converts n records and completes. The target is ended with the
// window's events running, and they run once more before the completion message.
std::vector<std::string> CompletedRun(std::size_t n);

// The calls of a run that finds no source.
std::vector<std::string> MissingSourceRun();

std::vector<std::string> FailedRun(const std::string& text);

// A run whose records were all converted but whose target failed while being ended.
std::vector<std::string> FailedWhileEnding(std::size_t n, const std::string& text);

// Compares calls with a pattern in which "PumpEvents*N" stands for N pumps or more.
bool MatchesCalls(const std::vector<std::string>& pattern, const std::vector<std::string>& calls);

// The calls as lines, with each run of pumps shown once with its length.
std::string Summary(const std::vector<std::string>& calls);

enum class Entry {
    Absent,
    File,
    Folder,
    Pipe,              // a FIFO with nothing at its other end
    LinkToSource,      // target only: a symbolic link to the source
    HardLinkToSource,  // target only: a second name of the source
    LinkToDevice,      // target only: a symbolic link to a device that takes every byte
    LinkToTarget,      // source only: a symbolic link to the target, which holds the source's bytes
};

// What the platform must offer to make an entry, when more than a file or a folder.
std::optional<platform::Special> SpecialOf(Entry entry);

void Make(Entry entry, const std::string& name, const Bytes& bytes, const std::string& other);

// An entry of the folder as the checks compare it: what it is, and a file's bytes and
// number of names or a link's target, never followed, so that a pipe is not opened.
struct EntryState {
    std::filesystem::file_type type = std::filesystem::file_type::none;
    Bytes bytes;
    std::uintmax_t names = 0;
    std::filesystem::path linkTarget;
    bool operator==(const EntryState&) const = default;
};

void PrintTo(const EntryState& e, std::ostream* os);

using FolderState = std::map<std::string, EntryState>;

FolderState StateOfFolder();

}  // namespace run

}  // namespace fixtures
