#include "conversion/FileWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "conversion/SyncPacing.h"
#include "files/Blocks.h"
#include "files/EndingPlan.h"
#include "files/FileError.h"
#include "system/FileSystem.h"

namespace conversion {
namespace {

using blocks::Filled;
using Clock = std::chrono::steady_clock;

// The writer's phases. The caller asks for the end (StartEnd) or, going away, for the stop
// (the destructor); either way the writing thread first writes what was handed over, syncing
// as it goes, then stops its helper, and only an end is then carried out. A failure is no
// phase: the writer goes through the same ones after it, dropping the blocks and syncing no
// more, and still ends the file.
enum class Phase {
    Writing,    // blocks handed over are written, and synced as they go
    EndAsked,   // no more blocks: those handed over are written, then the file is ended
    StopAsked,  // the same, but the file is let go as it is
    Ending,     // the helper finishes the sync in flight and stops; the file is ended
    Ended,      // closed, and the step after the close run
    Stopped,    // the helper finishes the sync in flight and stops; the file is let go
};

constexpr const char* PhaseNames[] = {"Writing", "EndAsked", "StopAsked",
                                      "Ending",  "Ended",    "Stopped"};
static_assert(std::size(PhaseNames) == static_cast<std::size_t>(Phase::Stopped) + 1);

// Every move the writer makes, in one place.
constexpr std::pair<Phase, Phase> Moves[] = {
    {Phase::Writing, Phase::EndAsked},    // StartEnd
    {Phase::Writing, Phase::StopAsked},   // the destructor
    {Phase::EndAsked, Phase::StopAsked},  // the destructor, before the ending has begun
    {Phase::EndAsked, Phase::Ending},     // what was handed over is written
    {Phase::StopAsked, Phase::Stopped},   // what was handed over is written
    {Phase::Ending, Phase::Ended},        // the file is closed and the step after it run
};

// Who takes each block's sums for the read-back. The caller, as it hands the block over: its
// bytes are still in the caller's cache, where the sums go at twice the pace of bytes another
// processor filled. But a 32-bit processor's instruction takes four bytes at a time, not eight,
// and the caller, which also converts every record, is then the slower thread of the two: there
// the writing thread takes them, before it writes the block.
constexpr bool CallerTakesSums = sizeof(void*) == 8;

// With PELLAMOR_WRITER_TIMES, each step of the writer's with its moment and its bytes, on
// stderr: a slow run is traced beside a fast one without a tracer's own cost. Nothing otherwise.
#ifdef PELLAMOR_WRITER_TIMES
void Trace(const char* step, std::uint64_t bytes) {
    static const Clock::time_point first = Clock::now();
    std::fprintf(stderr, "writer %10.3f ms %-14s %llu\n",
                 std::chrono::duration<double, std::milli>(Clock::now() - first).count(), step,
                 static_cast<unsigned long long>(bytes));
}
#else
void Trace(const char*, std::uint64_t) {}
#endif

std::string TextOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace

static_assert(SyncPacing::MinNotDurable >= 2 * FileWriter::BlockSize,
              "a caller held back by the allowance must find the thread syncing");

// The writer's two threads and what they share with the caller. One writes the blocks
// handed over in order and starts each out to the disk; the other, its helper, makes what was
// written durable whenever asked, so that the writing goes on during a sync, as it must where
// a sync has to write the data itself (Windows). At the end the writing thread ends the file.
// After a failure nothing more is written, so that the bytes written stay the true end of
// what the file received; the blocks handed over after it are dropped.
class FileWriter::WriteBehind {
  public:
    WriteBehind(SystemCallsPtr calls, Handle handle, std::string name, std::size_t recordSize,
                std::size_t capacity, bool created, std::function<void(Handle::Native)> beforeSync,
                std::function<void(const WriterEnding&)> afterClose, std::uint64_t expectedBytes)
        : calls_(std::move(calls)),
          handle_(std::move(handle)),
          name_(std::move(name)),
          recordSize_(recordSize),
          created_(created),
          beforeSync_(std::move(beforeSync)),
          afterClose_(std::move(afterClose)),
          check_(recordSize * CheckedRecords, expectedBytes),
          buffers_(blocks::MakeBuffers(Blocks, capacity)),
          syncer_([this] { Syncs(); }) {
        Trace("opened", expectedBytes);
        try {
            writer_ = std::thread([this] { Writes(); });
        } catch (...) {
            // No thread for the writing (the system's limit of threads): its helper, started
            // already, is stopped as the writing thread stops it, not left to end the process.
            {
                const std::lock_guard lock(mutex_);
                MoveTo(Phase::StopAsked);
                MoveTo(Phase::Stopped);
            }
            toSyncer_.notify_one();
            syncer_.join();
            throw;
        }
    }
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;
    // Lets the block and the sync in flight finish and stops; the file is not ended, unless
    // its ending has begun. The writing thread joins its helper.
    ~WriteBehind() {
        {
            const std::lock_guard lock(mutex_);
            if (phase_ == Phase::Writing || phase_ == Phase::EndAsked) MoveTo(Phase::StopAsked);
        }
        toThread_.notify_all();
        writer_.join();
    }

    std::uint8_t* Data(std::size_t buffer) { return buffers_[buffer].data(); }

    // The caller's: the sums of a block it has filled, taken before the block is handed over,
    // while its bytes are still in the caller's cache, and off the writing thread, whose
    // writes are then all it does. Where the caller is the slower of the two, the writing
    // thread takes them instead, before it writes the block (`CallerTakesSums`).
    void Check(std::size_t buffer, std::size_t bytes) {
        if constexpr (CallerTakesSums) check_.Wrote({buffers_[buffer].data(), bytes});
    }

    // The first free buffer, for the caller to fill first.
    std::size_t TakeFirst() {
        const std::lock_guard lock(mutex_);
        const std::size_t buffer = free_.back();
        free_.pop_back();
        return buffer;
    }

    // Hands over `bytes` of `buffer` and returns the next buffer to fill, when one is free
    // and the disk is not too far behind; nothing otherwise. Throws a failure the threads
    // met, once.
    std::optional<std::size_t> HandOver(std::size_t buffer, std::size_t bytes) {
        std::unique_lock lock(mutex_);
        ThrowUnreported();
        if (!MayHandOver(bytes)) return std::nullopt;
        Queue(buffer, bytes);
        const std::size_t next = free_.back();
        free_.pop_back();
        lock.unlock();
        toThread_.notify_all();
        return next;
    }

    void WaitForRoom(std::size_t bytes, double seconds) {
        std::unique_lock lock(mutex_);
        toCaller_.wait_for(lock, blocks::Seconds(seconds), [&] {
            return MayHandOver(bytes) || (failure_ && !failureReported_) || phase_ == Phase::Ended;
        });
    }

    void StartEnd(std::size_t buffer, std::size_t bytes, ReadBack readBack) {
        {
            const std::lock_guard lock(mutex_);
            // A second request (End's own, after the caller's) finds the end asked already.
            if (phase_ != Phase::Writing) return;
            if (bytes > 0) Queue(buffer, bytes);
            Trace("end asked", pacing_.Written());
            readBack_ = readBack == ReadBack::Yes;
            MoveTo(Phase::EndAsked);
        }
        toThread_.notify_all();
    }

    // A read-back in progress stops after the read in flight.
    void GiveUpReadBack() { givenUp_.store(true, std::memory_order_relaxed); }

    bool Ended() const {
        const std::lock_guard lock(mutex_);
        return phase_ == Phase::Ended;
    }

    void WaitForEnd(std::optional<double> seconds) {
        std::unique_lock lock(mutex_);
        const auto ended = [&] { return phase_ == Phase::Ended; };
        if (seconds) {
            toCaller_.wait_for(lock, blocks::Seconds(*seconds), ended);
        } else {
            toCaller_.wait(lock, ended);
        }
    }

    // Once ended: the first failure not yet reported.
    std::optional<std::string> Outcome() {
        const std::lock_guard lock(mutex_);
        if (failure_ && !std::exchange(failureReported_, true)) return TextOf(failure_);
        return endFailure_;
    }

    std::optional<ByteRange> FoundDifference() const {
        const std::lock_guard lock(mutex_);
        return difference_;
    }

    std::uint64_t Written() const {
        const std::lock_guard lock(mutex_);
        return pacing_.Written();
    }

    std::uint64_t ReadBackSoFar() const { return readBackSoFar_.load(std::memory_order_relaxed); }

  private:
    // A buffer must be free for the caller to go on with, and the pacing must allow it.
    bool MayHandOver(std::size_t bytes) const {
        return !free_.empty() && pacing_.MayHandOver(bytes);
    }

    void Queue(std::size_t buffer, std::size_t bytes) {
        queue_.push_back({buffer, bytes});
        pacing_.HandedOver(bytes);
    }

    void ThrowUnreported() {
        if (failure_ && !std::exchange(failureReported_, true)) std::rethrow_exception(failure_);
    }

    bool SyncDue() const { return !failure_ && pacing_.SyncDue(); }

    // Under the lock. A move not in Moves is a fault of this file's logic, which no caller
    // can make up for: the program stops at once, saying which.
    void MoveTo(Phase to) {
        if (std::ranges::find(Moves, std::pair(phase_, to)) == std::end(Moves)) {
            std::fprintf(stderr, "FileWriter: no move from %s to %s\n",
                         PhaseNames[static_cast<int>(phase_)], PhaseNames[static_cast<int>(to)]);
            std::terminate();
        }
        phase_ = to;
    }

    bool HelperStops() const { return phase_ == Phase::Ending || phase_ == Phase::Stopped; }

    // The writing thread.
    void Writes() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (SyncDue()) {
                Trace("sync asked", pacing_.StartSync());
                toSyncer_.notify_one();
            } else if (!queue_.empty()) {
                WriteNext(lock);
            } else if (phase_ != Phase::Writing) {
                break;
            } else {
                toThread_.wait(
                    lock, [&] { return SyncDue() || !queue_.empty() || phase_ != Phase::Writing; });
            }
        }
        const bool ends = phase_ == Phase::EndAsked;
        MoveTo(ends ? Phase::Ending : Phase::Stopped);
        // The helper finishes the sync in flight, if any, and stops.
        toSyncer_.notify_one();
        lock.unlock();
        syncer_.join();
        lock.lock();
        if (ends) EndFile(lock);
    }

    // The helper thread.
    void Syncs() {
        std::unique_lock lock(mutex_);
        for (;;) {
            toSyncer_.wait(lock, [&] { return HelperStops() || (pacing_.Syncing() && !failure_); });
            // A request not yet taken up when the end comes is left to the final sync.
            if (HelperStops() || failure_) return;
            const std::uint64_t bytes = pacing_.Requested();
            const Clock::time_point since = sinceSync_;
            lock.unlock();
            std::exception_ptr failure;
            const Clock::time_point asked = Clock::now();
            try {
                system::SyncData(*calls_, handle_.Get(), name_);
            } catch (...) {
                failure = std::current_exception();
            }
            const Clock::time_point now = Clock::now();
            Trace("synced", bytes);
            lock.lock();
            if (failure) {
                failure_ = failure;
                syncFailed_ = true;
            } else if (!firstSynced_) {
                // The first sync of a file tells nothing of the disk's pace: a block-I/O
                // throttle's first slice, or a drive's own cache, takes the first bytes at
                // once, and an allowance doubled on that was seen to leave 3 MB to flush at
                // Cancel on a disk of 10 MB/s. Its bytes are durable all the same.
                pacing_.Synced(bytes, 0, -1);
                firstSynced_ = true;
            } else {
                pacing_.Synced(bytes, std::chrono::duration<double>(now - since).count(),
                               std::chrono::duration<double>(now - asked).count());
            }
            sinceSync_ = now;
            toCaller_.notify_all();
            toThread_.notify_all();
        }
    }

    void WriteNext(std::unique_lock<std::mutex>& lock) {
        const Filled block = queue_.front();
        queue_.pop_front();
        if (failure_) {
            Release(block.buffer);
            return;
        }
        // The disk's pace is measured from the first byte written since the last sync.
        if (pacing_.AllWrittenDurable()) sinceSync_ = Clock::now();
        const std::uint64_t offset = pacing_.Written();
        lock.unlock();
        const std::uint8_t* const bytes = buffers_[block.buffer].data();
        std::size_t done = 0;
        std::exception_ptr failure;
        try {
            if constexpr (!CallerTakesSums) check_.Wrote({bytes, block.bytes});
            while (done < block.bytes) {
                done += system::WriteSome(*calls_, handle_.Get(), name_, bytes + done,
                                          block.bytes - done, offset + done);
            }
        } catch (const std::bad_alloc&) {
            // A failure like any other: the file is ended whole, as after an I/O error. Its
            // words need memory too; without it, the failure itself is the text.
            try {
                failure = std::make_exception_ptr(FileError("write", name_, "not enough memory"));
            } catch (...) {
                failure = std::current_exception();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (done > 0) system::StartWriteOut(*calls_, handle_.Get(), offset, done);
        lock.lock();
        pacing_.Wrote(done);
        if (failure) failure_ = failure;
        Release(block.buffer);
    }

    void Release(std::size_t buffer) {
        free_.push_back(buffer);
        toCaller_.notify_all();
    }

    // Carries out the ending's plan (EndingPlan.h). Every step is tried even after one
    // fails: the length in particular must be set whenever it can. The helper has stopped.
    void EndFile(std::unique_lock<std::mutex>& lock) {
        const EndingPlan plan({.run = readBack_ ? RunEnd::Completed : RunEnd::Stopped,
                               .fault = syncFailed_ ? WritingFault::Sync
                                        : failure_  ? WritingFault::Write
                                                    : WritingFault::None,
                               .recordSize = recordSize_,
                               .written = pacing_.Written(),
                               .confirmed = pacing_.Durable(),
                               .created = created_});
        lock.unlock();
        std::optional<std::string> failure;
        const auto attempt = [&](auto&& step) {
            try {
                step();
                return true;
            } catch (const std::exception& e) {
                if (!failure) failure = e.what();
                return false;
            }
        };
        const SystemCalls& calls = *calls_;
        const Handle::Native file = handle_.Get();
        const auto cut = [&](std::uint64_t length) {
            attempt([&] { system::SetLength(calls, file, name_, length); });
        };
        Trace("ending", plan.Length());
        attempt([&] {
            if (const auto length = plan.CutTo(system::SizeOf(calls, file, name_))) cut(*length);
        });
        if (beforeSync_) {
            try {
                beforeSync_(file);
            } catch (...) {
                // What it gives is a courtesy to other users: the file is whole without it.
            }
        }
        const bool synced = attempt([&] { system::Sync(calls, file, name_); });
        Trace("synced whole", plan.Length());
        if (const auto length = plan.CutBackTo(!synced)) {
            cut(*length);
            attempt([&] { system::Sync(calls, file, name_); });
        }
        if (plan.SyncsFolder()) attempt([&] { system::SyncFolder(calls, name_); });
        Trace("folder synced", plan.Length());
        std::optional<ByteRange> difference;
        if (const auto length = plan.ReadBack(failure.has_value())) {
            attempt([&] { difference = ReadBackAll(*length); });
            Trace("read back", *length);
        }
        attempt([&] { system::Close(calls, handle_, name_); });
        const WriterEnding ending = plan.Ending(failure.has_value(), difference.has_value(),
                                                givenUp_.load(std::memory_order_relaxed));
        if (afterClose_) attempt([&] { afterClose_(ending); });
        Trace("ended", plan.Length());
        lock.lock();
        endFailure_ = failure;
        difference_ = difference;
        MoveTo(Phase::Ended);
        toCaller_.notify_all();
    }

    // Reads the `length` bytes written back and compares them with their checksums.
    // Memory that runs out is a failure of the read-back like a disk's, said in its words.
    std::optional<ByteRange> ReadBackAll(std::uint64_t length) {
        check_.StartComparing(length);
        const std::uint64_t size = system::SizeOf(*calls_, handle_.Get(), name_);
        std::uint64_t delivered = 0;
        try {
            delivered = system::ReadBack(
                *calls_, handle_.Get(), name_, length, [&](std::span<const std::uint8_t> bytes) {
                    readBackSoFar_.fetch_add(bytes.size(), std::memory_order_relaxed);
                    return check_.Compare(bytes) && !givenUp_.load(std::memory_order_relaxed);
                });
        } catch (const std::bad_alloc&) {
            throw FileError("read back", name_, "not enough memory");
        }
        if (givenUp_.load(std::memory_order_relaxed)) return std::nullopt;
        return check_.FirstDifference(delivered, size);
    }

    const SystemCallsPtr calls_;
    Handle handle_;
    const std::string name_;
    const std::size_t recordSize_;
    const bool created_;
    const std::function<void(Handle::Native)> beforeSync_;
    const std::function<void(const WriterEnding&)> afterClose_;
    // Fed by the caller with each block before it is handed over (Check), or by the writing
    // thread before it writes the block (`CallerTakesSums`); the writing thread's alone once
    // the end is asked: the handing over orders the two.
    ReadBackCheck check_;
    std::vector<blocks::Buffer> buffers_;
    mutable std::mutex mutex_;
    std::condition_variable toThread_;  // a block, a sync done, the end or the stop
    std::condition_variable toSyncer_;  // a request, or the helper's stop
    std::condition_variable toCaller_;  // a free buffer, more bytes durable, a failure, the end
    Phase phase_ = Phase::Writing;
    std::vector<std::size_t> free_ = blocks::FreeBuffers(Blocks);
    std::deque<Filled> queue_;
    SyncPacing pacing_;
    Clock::time_point sinceSync_;  // since when the bytes not yet durable have been written
    // The writing's failure, in whichever phase it came. The facts beside it stay flags of
    // their own, as neither is a phase: whether a sync failed (the ending's plan cuts back
    // after a sync's failure), and whether the caller has been told, once.
    std::exception_ptr failure_;
    bool syncFailed_ = false;
    bool failureReported_ = false;
    bool firstSynced_ = false;  // the helper's alone
    std::optional<std::string> endFailure_;
    std::optional<ByteRange> difference_;
    // The caller's request with the end: the run completed, and its file is read back.
    bool readBack_ = false;
    // Asked from any thread at any time, and read by the read-back between its reads without
    // the lock.
    std::atomic<bool> givenUp_ = false;
    // Written by the read-back alone, read by the caller at any time for its progress.
    std::atomic<std::uint64_t> readBackSoFar_ = 0;
    // Last: they start once everything above is ready. The writing thread joins the helper.
    std::thread syncer_;
    std::thread writer_;
};

FileWriter FileWriter::Open(const std::string& name, std::size_t recordSize, SystemCallsPtr calls,
                            WriterOptions options) {
    if (recordSize == 0 || recordSize > BlockSize) {
        throw std::invalid_argument("a record must fit a block");
    }
    const std::string shown = options.shownName.empty() ? name : options.shownName;
    system::OpenFile file = system::OpenForWriting(
        *calls, name, options.mayExist ? system::Existing::WrittenOver : system::Existing::Refused,
        shown);
    const auto capacity = static_cast<std::size_t>(WholeRecordsIn(BlockSize, recordSize));
    // Where the writer cannot be had (no memory for its blocks, no thread), a file made for it
    // goes again, its handle closed on the way out, so that no empty file is left.
    auto writeBehind = system::KeepCreatedOrRemove(*calls, name, file.created, [&] {
        Handle handle = std::move(file.handle);
        return std::make_unique<WriteBehind>(calls, std::move(handle), shown, recordSize, capacity,
                                             file.created, std::move(options.beforeSync),
                                             std::move(options.afterClose), options.expectedBytes);
    });
    return FileWriter(std::move(writeBehind), file.identity, recordSize, capacity);
}

FileWriter::FileWriter(std::unique_ptr<WriteBehind> writeBehind, FileIdentity identity,
                       std::size_t recordSize, std::size_t capacity)
    : writeBehind_(std::move(writeBehind)),
      identity_(identity),
      recordSize_(recordSize),
      capacity_(capacity),
      current_(writeBehind_->TakeFirst()),
      block_(writeBehind_->Data(current_)) {}

FileWriter::FileWriter(FileWriter&&) noexcept = default;
FileWriter& FileWriter::operator=(FileWriter&&) noexcept = default;
FileWriter::~FileWriter() = default;

bool FileWriter::HandOver() {
    if (!checked_) {
        writeBehind_->Check(current_, pending_);
        checked_ = true;
    }
    const std::optional<std::size_t> next = writeBehind_->HandOver(current_, pending_);
    if (!next) return false;
    current_ = *next;
    block_ = writeBehind_->Data(current_);
    pending_ = 0;
    checked_ = false;
    return true;
}

void FileWriter::WaitForRoom(double seconds) {
    if (!RoomAtHand()) writeBehind_->WaitForRoom(pending_, seconds);
}

void FileWriter::StartEnd(ReadBack readBack) {
    // Only the first request hands the last block over; End's own finds it empty.
    if (!checked_ && block_) writeBehind_->Check(current_, pending_);
    checked_ = true;
    writeBehind_->StartEnd(current_, std::exchange(pending_, 0), readBack);
    block_ = nullptr;
}

bool FileWriter::Ended() const { return writeBehind_->Ended(); }

void FileWriter::WaitForEnd(double seconds) { writeBehind_->WaitForEnd(seconds); }

void FileWriter::GiveUpReadBack() { writeBehind_->GiveUpReadBack(); }

std::optional<std::string> FileWriter::End() {
    writeBehind_->GiveUpReadBack();
    StartEnd();
    writeBehind_->WaitForEnd(std::nullopt);
    return writeBehind_->Outcome();
}

std::uint64_t FileWriter::BytesWritten() const { return writeBehind_->Written(); }

std::uint64_t FileWriter::BytesReadBack() const { return writeBehind_->ReadBackSoFar(); }

std::optional<ByteRange> FileWriter::ReadBackDifference() const {
    return writeBehind_->FoundDifference();
}

}  // namespace conversion
