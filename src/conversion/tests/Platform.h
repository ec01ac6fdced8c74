#pragma once

// What the run's tests need of the platform beneath them. Each case states its intent; the
// means differ: an unprivileged user in a locked folder on POSIX, a file held open without
// delete sharing on Windows, and so on.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "conversion/SystemCallsFwd.h"

namespace platform {

// Failures that real disks do not give on demand, made through the system calls a run's
// files are opened with.
enum class Fault {
    None,
    SourceOpenFailsAfterPresenceCheck,  // the source opens once, then is refused
    FailingSync,                        // every sync of the target reports an I/O error
    FailingDataSync,                    // the first sync during a long run reports an I/O error
    FailingSyncs,             // every sync, during the run and at its end, reports an I/O error
    SyncsFailAfterTheFirst,   // the first sync during a run works, every later one fails
    SourceEndsEarly,          // reads after the first block find the end, as if the file was cut
    OutOfMemoryWhileWriting,  // the third write of the target, and every later one, finds no memory
    SlowDataSync,           // every sync during a run takes a tenth of a second, as on a slow disk
    FolderSyncUnsupported,  // the folder's file system refuses to sync a folder
    FailingFolderSync,      // the folder's sync reports an I/O error
    LengthRefused,          // setting a file's length is refused, even to the one it has
    // The disk's pace changes mid-run, as a USB stick's does when its cache fills: syncs of
    // the target (or reads of the source) take 5 ms, then 100 ms for a while, then 5 ms again.
    SyncPaceDropsAndRecovers,
    ReadPaceDropsAndRecovers,
    RandomPace,  // every read and every sync takes a random time of up to 30 ms
    // What the target gives back when it is read back, as a failing or counterfeit USB stick
    // does, from ReadBackFaultOffset on:
    ReadBackZeros,        // zeros
    ReadBackFlippedByte,  // the byte there with its bits flipped
    ReadBackEndsEarly,    // the end of the file
    ReadBackFails,        // an I/O error
    ReadBackOutOfMemory,  // a read that finds no memory (it throws)
    SlowReadBack,         // every read of the read-back takes a tenth of a second
    // The system keeps the new file's pages in its cache, however asked to drop them, and:
    CacheKept,                       // reads past the cache work
    CacheKeptAndBypassRefused,       // reads past the cache cannot be had
    CacheKeptAndBypassReadsRefused,  // they can be had, but every such read is refused
    CacheKeptAndLargeBlocks,         // such reads work only in blocks of 16 KiB
    DeviceDiffersFromCache,          // past the cache, the byte at ReadBackFaultOffset differs
};
inline constexpr std::uint64_t ReadBackFaultOffset = 84 * 1000 + 10;  // inside record 1,001
inline constexpr std::uint64_t DeviceDifferenceOffset = 10;           // inside record 1
// The delay, in microseconds, of the n-th sync or read (from 1) under a pace that drops and
// recovers.
inline unsigned PaceDrop(int n) { return n >= 3 && n <= 6 ? 100'000 : 5'000; }

// Delays of up to 30 ms, the same series for the same seed.
class RandomDelay {
  public:
    explicit RandomDelay(std::uint32_t seed) : state_(seed) {}
    unsigned Next() {
        const std::lock_guard lock(mutex_);
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % 30'000;
    }

  private:
    std::mutex mutex_;
    std::uint32_t state_;
};

// What the faulty calls of one table count, for the test to read; shared with the table, so
// that a thread a run let go may still count after the test has looked.
struct FaultCounts {
    std::atomic<int> opens{0};           // opens of a file for reading
    std::atomic<int> reads{0};           // of the source
    std::atomic<int> writes{0};          // of the target
    std::atomic<int> syncs{0};           // of the target's data during the run
    std::atomic<int> readBacks{0};       // reads of the read-back
    std::atomic<void*> bypass{nullptr};  // the handle that reads past the cache (Windows)
    RandomDelay syncDelay{1};
    RandomDelay readDelay{2};
};

struct InjectedFault {
    conversion::SystemCallsPtr calls;
    std::shared_ptr<const FaultCounts> counts;
};

// Why this platform cannot inject `fault`, when it cannot.
std::optional<std::string> CannotInject(Fault fault);
// The system's calls with `fault` injected, for the files of one run.
InjectedFault Inject(Fault fault);

// The system's own texts for the failures the cases meet.
enum class Error {
    TargetIsAFolder,  // opening a folder for writing
    AccessDenied,     // opening a file that may not be written
    FileTooLarge,     // writing beyond the process's file-size limit
    InjectedIo,       // what an injected fault reports
    LengthRefused,    // what a refused length reports
    BypassRefused,    // what a refused read past the cache reports
};
std::string Reason(Error error);

// How a run is set apart from the test itself.
struct Isolation {
    // The old file cannot be deleted, but can still be opened and written.
    bool undeletableTarget = false;
    // The run may not grow a file beyond this many bytes.
    std::optional<std::uintmax_t> fileSizeLimit;
    // The folder may be entered and written, but not listed, by the user who runs.
    bool unlistableFolder = false;
};

using HostCalls = std::vector<std::string>;

// Why this platform cannot give a run that isolation, when it cannot.
std::optional<std::string> CannotIsolate(const Isolation& isolation);

// What of `isolation` a run's own calls must carry: on Windows, a folder where an undeletable
// target leaves no room for a file beside it, as a shared folder's access list may have it
// (POSIX: the folder's rights do that, in RunIsolated).
void IsolateCalls(const Isolation& isolation, conversion::SystemCalls& calls);

// Runs `run` in the current folder, isolated as asked, and returns the calls it recorded.
HostCalls RunIsolated(const Isolation& isolation, const std::string& targetName,
                      const std::function<HostCalls()>& run);

// Entries beyond files and folders, which not every platform can make.
enum class Special { Pipe, SymbolicLink, DeviceLink };
std::optional<std::string> CannotMake(Special special);
void MakePipe(const std::string& name);
// A device that accepts every byte written to it, such as /dev/null.
std::string DeviceTakingEveryByte();

// Makes `calls` forecast that no entry of the folder may be removed (a shared folder's
// rights, a file another program holds open), though a removal itself still works. On
// Windows, where the forecast is another program's hold, its waits pass at once
// (WaitsPassAtOnce).
void ForecastNoRemoval(conversion::SystemCalls& calls);

// Makes the waits between the tries of a call that another program's hold refused pass at
// once, as on a clock of the test's own, so that a file a test holds for good costs it no
// time (Windows; POSIX has no such waits).
void WaitsPassAtOnce(conversion::SystemCalls& calls);

// Holds the file open as a run holds the file it writes, until the result is let go.
std::shared_ptr<void> HoldAsARunWritingIt(const std::string& name);

// Makes every rename, or every removal of the entry `name`, through `calls` fail with the
// error Error::InjectedIo names.
void FailRenames(conversion::SystemCalls& calls);
void FailRemovalOf(conversion::SystemCalls& calls, const std::string& name);

// Makes every removal of an entry through `calls` wait for `hold` to return first.
void HoldRemovals(conversion::SystemCalls& calls, std::function<void()> hold);

// Makes the forecast of an entry's removal throw std::bad_alloc, as out of memory.
void ForecastThrows(conversion::SystemCalls& calls);

}  // namespace platform
