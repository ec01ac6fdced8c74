#include "File.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "Crc32c.h"
#include "FileSystem.h"

namespace conversion {
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using Block = std::vector<std::uint8_t>;

// A block on its way between the caller and a file's thread: which buffer, and its bytes.
struct Filled {
    std::size_t buffer;
    std::size_t bytes;
};

std::chrono::duration<double> Seconds(double seconds) {
    return std::chrono::duration<double>(seconds);
}

std::vector<Block> Buffers(std::size_t count, std::size_t size) {
    return std::vector<Block>(count, Block(size));
}

// The bytes of as many whole records as `bytes` holds.
constexpr std::uint64_t WholeRecordsIn(std::uint64_t bytes, std::size_t recordSize) {
    return bytes - bytes % recordSize;
}

std::vector<std::size_t> AllOf(std::size_t count) {
    std::vector<std::size_t> all(count);
    for (std::size_t i = 0; i < count; ++i) all[i] = count - 1 - i;  // taken from the back
    return all;
}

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

FileError::FileError(std::string operation, std::string fileName, std::string reason)
    : std::runtime_error("Cannot " + operation + " " + fileName + ": " + reason),
      reason_(std::move(reason)) {}

Handle::Handle(Handle&& other) noexcept
    : native_(other.native_), open_(std::exchange(other.open_, false)) {}

Handle& Handle::operator=(Handle&& other) noexcept {
    if (this != &other) {
        Close();
        native_ = other.native_;
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

// The reader's thread and what it shares with the caller. The state is shared, so that a
// thread let go in the middle of a read (a slow share can take seconds to answer) still has
// it when the read returns; the last one to let go of it closes the file. The thread starts
// when the bytes are first asked for, so that a file opened only to see that it can be read
// is never read.
class FileReader::Ahead {
  public:
    Ahead(Handle handle, std::string name, std::uint64_t size)
        : shared_(std::make_shared<Shared>(std::move(handle), std::move(name), size)) {}
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;
    ~Ahead() { LetGo(); }

    bool Arrived() {
        Start();
        const std::lock_guard lock(shared_->mutex);
        return shared_->HasNews();
    }

    void Wait(double seconds) {
        Start();
        std::unique_lock lock(shared_->mutex);
        shared_->toCaller.wait_for(lock, Seconds(seconds), [&] { return shared_->HasNews(); });
    }

    // Gives `previous` back, when there is one, and returns the next filled block, waiting
    // for it; nothing at the end. Throws the thread's failure once the blocks before it are
    // taken.
    std::optional<Filled> Next(std::optional<std::size_t> previous) {
        Start();
        Shared& s = *shared_;
        std::unique_lock lock(s.mutex);
        if (previous) {
            s.free.push_back(*previous);
            s.toThread.notify_one();
        }
        s.toCaller.wait(lock, [&] { return s.HasNews(); });
        if (!s.filled.empty()) {
            const Filled next = s.filled.front();
            s.filled.pop_front();
            return next;
        }
        if (s.failure) std::rethrow_exception(s.failure);
        return std::nullopt;
    }

    const std::uint8_t* Data(std::size_t buffer) const { return shared_->buffers[buffer].data(); }

    // Stops the thread. When it is not inside a read, it is joined and the file closed here,
    // its failure reported when `report`; otherwise it goes on alone and closes the file
    // once its read returns.
    void LetGo(bool report = false) {
        if (!started_) {
            started_ = true;  // and never will be
            if (report) system::Close(shared_->handle, shared_->name);
            return;
        }
        if (!thread_.joinable()) return;
        bool reading;
        {
            const std::lock_guard lock(shared_->mutex);
            shared_->stopping = true;
            reading = shared_->reading;
        }
        shared_->toThread.notify_one();
        if (reading) {
            thread_.detach();
            return;
        }
        thread_.join();
        if (report) system::Close(shared_->handle, shared_->name);
    }

  private:
    struct Shared {
        Shared(Handle h, std::string n, std::uint64_t size)
            : handle(std::move(h)), name(std::move(n)), sizeAtOpen(size) {}

        // Whether the caller has something to take: a block, the end or a failure.
        bool HasNews() const { return !filled.empty() || finished; }

        Handle handle;
        const std::string name;
        const std::uint64_t sizeAtOpen;
        std::uint64_t read = 0;      // the thread's own
        std::vector<Block> buffers;  // made when the thread starts
        std::mutex mutex;
        std::condition_variable toThread;  // a free buffer, or the stop
        std::condition_variable toCaller;  // a filled block, the end or a failure
        std::vector<std::size_t> free = AllOf(Blocks);
        std::deque<Filled> filled;
        std::exception_ptr failure;
        bool finished = false;  // at the end or failed: nothing more will be read
        bool reading = false;
        bool stopping = false;
    };

    static void Run(Shared& s) {
        std::unique_lock lock(s.mutex);
        while (!s.finished) {
            s.toThread.wait(lock, [&] { return s.stopping || !s.free.empty(); });
            if (s.stopping) break;
            const std::size_t buffer = s.free.back();
            s.free.pop_back();
            s.reading = true;
            lock.unlock();
            std::uint8_t* const out = s.buffers[buffer].data();
            std::size_t got = 0;
            bool end = false;
            std::exception_ptr failure;
            try {
                while (got < BlockSize) {
                    const std::size_t n =
                        system::ReadSome(s.handle.Get(), s.name, out + got, BlockSize - got);
                    if (n == 0) {
                        end = true;
                        break;
                    }
                    got += n;
                }
                if (end && s.read + got < s.sizeAtOpen) {
                    throw FileError("read", s.name,
                                    "the file ended after " + std::to_string(s.read + got) +
                                        " of its " + std::to_string(s.sizeAtOpen) + " bytes");
                }
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            s.reading = false;
            s.read += got;
            // What was read before a failure is delivered before it.
            if (got > 0) {
                s.filled.push_back({buffer, got});
            } else {
                s.free.push_back(buffer);
            }
            s.failure = failure;
            s.finished = end || failure;
            s.toCaller.notify_all();
        }
        s.finished = true;
        s.toCaller.notify_all();
    }

    void Start() {
        if (std::exchange(started_, true)) return;
        shared_->buffers = Buffers(Blocks, BlockSize);
        thread_ = std::thread([shared = shared_] { Run(*shared); });
    }

    std::shared_ptr<Shared> shared_;
    bool started_ = false;
    std::thread thread_;
};

FileReader FileReader::Open(const std::string& name) {
    system::OpenFile file = system::OpenForReading(name);
    return FileReader(std::make_unique<Ahead>(std::move(file.handle), name, file.size), name,
                      file.identity);
}

FileReader::FileReader(std::unique_ptr<Ahead> ahead, std::string name, FileIdentity identity)
    : ahead_(std::move(ahead)), name_(std::move(name)), identity_(identity) {}

FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;
FileReader::~FileReader() = default;

bool FileReader::NextArrived() const { return atEnd_ || ahead_->Arrived(); }

void FileReader::WaitForData(double seconds) {
    if (!Ready(1)) ahead_->Wait(seconds);
}

bool FileReader::NextBlock() {
    if (atEnd_) return false;
    std::optional<std::size_t> previous;
    if (block_) previous = current_;
    const std::optional<Filled> next = ahead_->Next(previous);
    if (!next) {
        atEnd_ = true;
        block_ = nullptr;
        next_ = end_ = 0;
        return false;
    }
    current_ = next->buffer;
    block_ = ahead_->Data(next->buffer);
    next_ = 0;
    end_ = next->bytes;
    return true;
}

std::size_t FileReader::TakeThroughBlocks(std::span<std::uint8_t> out) {
    std::size_t delivered = 0;
    while (delivered < out.size()) {
        if (next_ == end_ && !NextBlock()) break;
        const std::size_t n = std::min(out.size() - delivered, end_ - next_);
        std::memcpy(out.data() + delivered, block_ + next_, n);
        next_ += n;
        delivered += n;
    }
    return delivered;
}

void FileReader::Close() { ahead_->LetGo(true); }

// The writer's two threads and what they share with the caller. One writes the blocks
// handed over in order and starts each out to the disk; the other, its helper, makes what was
// written durable whenever asked, so that the writing goes on during a sync, as it must where
// a sync has to write the data itself (Windows). At the end the writing thread ends the file.
// After a failure nothing more is written, so that the bytes written stay the true end of
// what the file received; the blocks handed over after it are dropped.
class FileWriter::Behind {
  public:
    Behind(Handle handle, std::string name, std::size_t recordSize, std::size_t capacity,
           bool created)
        : handle_(std::move(handle)),
          name_(std::move(name)),
          recordSize_(recordSize),
          created_(created),
          checked_(recordSize * CheckedRecords),
          buffers_(Buffers(Blocks, capacity)),
          syncer_([this] { Syncs(); }),
          writer_([this] { Writes(); }) {}
    Behind(const Behind&) = delete;
    Behind& operator=(const Behind&) = delete;
    // Lets the block and the sync in flight finish and stops; the file is not ended.
    ~Behind() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        toThread_.notify_all();
        writer_.join();
        syncer_.join();
    }

    std::uint8_t* Data(std::size_t buffer) { return buffers_[buffer].data(); }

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
        toCaller_.wait_for(lock, Seconds(seconds), [&] {
            return MayHandOver(bytes) || (failure_ && !failureReported_) || ended_;
        });
    }

    void StartEnd(std::size_t buffer, std::size_t bytes, ReadBack readBack) {
        {
            const std::lock_guard lock(mutex_);
            if (ending_) return;
            if (bytes > 0) Queue(buffer, bytes);
            ending_ = true;
            readBack_ = readBack == ReadBack::Yes;
        }
        toThread_.notify_all();
    }

    // A read-back in progress stops after the read in flight.
    void GiveUpReadBack() { givenUp_.store(true, std::memory_order_relaxed); }

    bool Ended() const {
        const std::lock_guard lock(mutex_);
        return ended_;
    }

    void WaitForEnd(std::optional<double> seconds) {
        std::unique_lock lock(mutex_);
        const auto ended = [&] { return ended_; };
        if (seconds) {
            toCaller_.wait_for(lock, Seconds(*seconds), ended);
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

    std::optional<Difference> FoundDifference() const {
        const std::lock_guard lock(mutex_);
        return difference_;
    }

    std::uint64_t Written() const {
        const std::lock_guard lock(mutex_);
        return written_;
    }

  private:
    // The caller may hand over `bytes` more when a buffer is free for it to go on with and
    // what is not yet durable stays within the allowance; always when all is durable, so
    // that the caller can never wait for a sync that nobody has a reason to make.
    bool MayHandOver(std::size_t bytes) const {
        return !free_.empty() &&
               (handedOver_ == durable_ || handedOver_ + bytes - durable_ <= allowed_);
    }

    void Queue(std::size_t buffer, std::size_t bytes) {
        queue_.push_back({buffer, bytes});
        handedOver_ += bytes;
    }

    void ThrowUnreported() {
        if (failure_ && !std::exchange(failureReported_, true)) std::rethrow_exception(failure_);
    }

    // Half the allowance written since the last request. A caller held back by the allowance
    // has more than half of it not yet durable (MinNotDurable is at least two blocks), so
    // once all is written either a sync is in flight or this asks for one.
    bool SyncDue() const {
        return !failure_ && written_ > requested_ && written_ - requested_ >= allowed_ / 2;
    }

    bool Syncing() const { return requested_ > durable_; }

    // The writing thread.
    void Writes() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (SyncDue()) {
                requested_ = written_;
                toSyncer_.notify_one();
            } else if (!queue_.empty()) {
                WriteNext(lock);
            } else if (ending_ || stopping_) {
                // The helper finishes the sync in flight, if any, and stops.
                helperStopping_ = true;
                toSyncer_.notify_one();
                toThread_.wait(lock, [&] { return helperStopped_; });
                if (ending_ && !stopping_) EndFile(lock);
                return;
            } else {
                toThread_.wait(
                    lock, [&] { return SyncDue() || !queue_.empty() || ending_ || stopping_; });
            }
        }
    }

    // The helper thread.
    void Syncs() {
        std::unique_lock lock(mutex_);
        for (;;) {
            toSyncer_.wait(lock, [&] { return helperStopping_ || (Syncing() && !failure_); });
            // A request not yet taken up when the end comes is left to the final sync.
            if (helperStopping_ || failure_) break;
            const std::uint64_t bytes = requested_;
            const Clock::time_point since = sinceSync_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                system::SyncData(handle_.Get(), name_);
            } catch (...) {
                failure = std::current_exception();
            }
            const Clock::time_point now = Clock::now();
            lock.lock();
            if (failure) {
                failure_ = failure;
            } else {
                Measure(bytes - durable_, now - since);
                durable_ = bytes;
            }
            sinceSync_ = now;
            toCaller_.notify_all();
            toThread_.notify_all();
            if (helperStopping_) break;
        }
        helperStopped_ = true;
        toThread_.notify_all();
    }

    void WriteNext(std::unique_lock<std::mutex>& lock) {
        const Filled block = queue_.front();
        queue_.pop_front();
        if (failure_) {
            Release(block.buffer);
            return;
        }
        if (written_ == requested_ && !Syncing()) sinceSync_ = Clock::now();
        const std::uint64_t offset = written_;
        lock.unlock();
        const std::uint8_t* const bytes = buffers_[block.buffer].data();
        Check({bytes, block.bytes});
        std::size_t done = 0;
        std::exception_ptr failure;
        try {
            while (done < block.bytes) {
                done += system::WriteSome(handle_.Get(), name_, bytes + done, block.bytes - done);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (done > 0) system::StartWriteOut(handle_.Get(), offset, done);
        lock.lock();
        written_ += done;
        if (failure) failure_ = failure;
        Release(block.buffer);
    }

    void Release(std::size_t buffer) {
        free_.push_back(buffer);
        toCaller_.notify_all();
    }

    // The disk's pace: bytes made durable over the time since the first of them was written,
    // or since the sync before ended.
    void Measure(std::uint64_t bytes, Clock::duration taken) {
        const double seconds = std::chrono::duration<double>(taken).count();
        if (seconds <= 0) return;
        const double ahead = static_cast<double>(bytes) / seconds * DiskTimeAhead;
        const double most = static_cast<double>(std::min(MaxNotDurable, 2 * allowed_));
        allowed_ =
            static_cast<std::uint64_t>(std::clamp(ahead, static_cast<double>(MinNotDurable), most));
    }

    // Every step is tried even after one fails: the length in particular must be set
    // whenever it can. The helper has stopped.
    void EndFile(std::unique_lock<std::mutex>& lock) {
        const std::uint64_t written = written_;
        const bool failedBefore = static_cast<bool>(failure_);
        lock.unlock();
        std::optional<std::string> failure;
        const auto attempt = [&](auto&& step) {
            try {
                step();
            } catch (const std::exception& e) {
                if (!failure) failure = e.what();
            }
        };
        // A file system may refuse a length it already has (FAT through FUSE does), so the
        // length is set only where the file holds more than its whole records: a failed
        // write's torn record, or an old file's tail.
        const std::uint64_t whole = WholeRecordsIn(written, recordSize_);
        attempt([&] {
            if (system::SizeOf(handle_.Get(), name_) > whole) {
                system::SetLength(handle_.Get(), name_, whole);
            }
        });
        attempt([&] { system::Sync(handle_.Get(), name_); });
        if (created_) attempt([&] { system::SyncFolder(name_); });
        std::optional<Difference> difference;
        if (readBack_ && !failure && !failedBefore) {
            attempt([&] { difference = ReadBackAll(whole); });
        }
        attempt([&] { system::Close(handle_, name_); });
        lock.lock();
        endFailure_ = failure;
        difference_ = difference;
        ended_ = true;
        toCaller_.notify_all();
    }

    // The checksums of what is written, a piece of CheckedRecords records at a time, on the
    // writing thread alone.
    void Check(std::span<const std::uint8_t> bytes) {
        while (!bytes.empty()) {
            const std::size_t take = std::min(bytes.size(), checked_ - inPiece_);
            crc_ = Crc32c(crc_, bytes.first(take));
            inPiece_ += take;
            bytes = bytes.subspan(take);
            if (inPiece_ == checked_) {
                sums_.push_back(std::exchange(crc_, 0));
                inPiece_ = 0;
            }
        }
    }

    // Reads the `length` bytes written back and compares them, piece by piece, with their
    // checksums; the first piece that differs, or where the file ends too soon.
    std::optional<Difference> ReadBackAll(std::uint64_t length) {
        if (inPiece_ > 0) sums_.push_back(std::exchange(crc_, 0));
        const auto piece = [&](std::uint64_t index) {
            return Difference{index * checked_, std::min((index + 1) * checked_, length)};
        };
        const std::uint64_t size = system::SizeOf(handle_.Get(), name_);
        std::uint64_t index = 0;
        std::uint32_t crc = 0;
        std::size_t inPiece = 0;
        std::optional<Difference> difference;
        const std::uint64_t delivered = system::ReadBack(
            handle_.Get(), name_, length, [&](std::span<const std::uint8_t> bytes) {
                while (!bytes.empty() && !difference) {
                    const Difference at = piece(index);
                    const auto take = static_cast<std::size_t>(
                        std::min<std::uint64_t>(bytes.size(), at.to - at.from - inPiece));
                    crc = Crc32c(crc, bytes.first(take));
                    inPiece += take;
                    bytes = bytes.subspan(take);
                    if (at.from + inPiece == at.to) {
                        if (std::exchange(crc, 0) != sums_[index]) difference = at;
                        ++index;
                        inPiece = 0;
                    }
                }
                return !difference && !givenUp_.load(std::memory_order_relaxed);
            });
        if (difference || givenUp_.load(std::memory_order_relaxed)) return difference;
        if (delivered < length) return piece(delivered / checked_);
        if (size != length) return piece(std::min(size, length) / checked_);
        return std::nullopt;
    }

    Handle handle_;
    const std::string name_;
    const std::size_t recordSize_;
    const bool created_;
    const std::size_t checked_;  // bytes of each checksum's piece
    std::vector<std::uint32_t> sums_;
    std::uint32_t crc_ = 0;    // of the piece being written
    std::size_t inPiece_ = 0;  // its bytes so far
    std::vector<Block> buffers_;
    mutable std::mutex mutex_;
    std::condition_variable toThread_;  // a block, a sync done, the end or the stop
    std::condition_variable toSyncer_;  // a request, or the stop
    std::condition_variable toCaller_;  // a free buffer, more bytes durable, a failure, the end
    std::vector<std::size_t> free_ = AllOf(Blocks);
    std::deque<Filled> queue_;
    std::uint64_t handedOver_ = 0;  // bytes of the blocks handed over
    std::uint64_t written_ = 0;     // bytes the system has accepted
    std::uint64_t requested_ = 0;   // bytes the helper has been asked to make durable
    std::uint64_t durable_ = 0;     // bytes the last sync made durable
    // Until the disk's pace is known, as little as a slow disk allows.
    std::uint64_t allowed_ = MinNotDurable;
    Clock::time_point sinceSync_;  // since when the bytes not yet durable have been written
    std::exception_ptr failure_;
    bool failureReported_ = false;
    std::optional<std::string> endFailure_;
    std::optional<Difference> difference_;
    bool readBack_ = false;
    std::atomic<bool> givenUp_ = false;
    bool ending_ = false;
    bool ended_ = false;
    bool stopping_ = false;
    bool helperStopping_ = false;
    bool helperStopped_ = false;
    // Last: they start once everything above is ready.
    std::thread syncer_;
    std::thread writer_;
};

static_assert(FileWriter::MinNotDurable >= 2 * FileWriter::BlockSize,
              "a caller held back by the allowance must find the thread syncing");

FileWriter FileWriter::Open(const std::string& name, std::size_t recordSize) {
    if (recordSize == 0 || recordSize > BlockSize) {
        throw std::invalid_argument("a record must fit a block");
    }
    system::OpenFile file = system::OpenForWriting(name);
    auto behind = std::make_unique<Behind>(
        std::move(file.handle), name, recordSize,
        static_cast<std::size_t>(WholeRecordsIn(BlockSize, recordSize)), file.created);
    return FileWriter(std::move(behind), name, file.identity, file.created, recordSize);
}

FileWriter::FileWriter(std::unique_ptr<Behind> behind, std::string name, FileIdentity identity,
                       bool created, std::size_t recordSize)
    : behind_(std::move(behind)),
      name_(std::move(name)),
      identity_(identity),
      created_(created),
      recordSize_(recordSize),
      capacity_(static_cast<std::size_t>(WholeRecordsIn(BlockSize, recordSize))),
      current_(behind_->TakeFirst()),
      block_(behind_->Data(current_)) {}

FileWriter::FileWriter(FileWriter&&) noexcept = default;
FileWriter& FileWriter::operator=(FileWriter&&) noexcept = default;
FileWriter::~FileWriter() = default;

bool FileWriter::HandOver() {
    const std::optional<std::size_t> next = behind_->HandOver(current_, pending_);
    if (!next) return false;
    current_ = *next;
    block_ = behind_->Data(current_);
    pending_ = 0;
    return true;
}

void FileWriter::WaitForRoom(double seconds) {
    if (capacity_ - pending_ < recordSize_) behind_->WaitForRoom(pending_, seconds);
}

void FileWriter::StartEnd(ReadBack readBack) {
    behind_->StartEnd(current_, std::exchange(pending_, 0), readBack);
    block_ = nullptr;
}

bool FileWriter::Ended() const { return behind_->Ended(); }

void FileWriter::WaitForEnd(double seconds) { behind_->WaitForEnd(seconds); }

std::optional<std::string> FileWriter::End() {
    behind_->GiveUpReadBack();
    StartEnd();
    behind_->WaitForEnd(std::nullopt);
    return behind_->Outcome();
}

std::uint64_t FileWriter::BytesWritten() const { return behind_->Written(); }

std::optional<FileWriter::Difference> FileWriter::ReadBackDifference() const {
    return behind_->FoundDifference();
}

namespace {

// Names are UTF-8 throughout; on Windows a plain narrow path would mean the ANSI code page.
fs::path PathOf(const std::string& name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

std::string NameOf(const fs::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace

bool RemoveFileOrLink(const std::string& name) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(PathOf(name), ec);
    if (ec || fs::is_directory(status)) return false;
    return fs::remove(PathOf(name), ec) && !ec;
}

std::optional<std::string> ResolveEntryName(std::string_view name) {
    const std::string exact(name);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(PathOf(exact), ec))) return exact;

    std::optional<std::string> match;
    fs::directory_iterator it(".", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string entry = NameOf(it->path().filename());
        if (!EqualIgnoringAsciiCase(entry, name)) continue;
        if (match) return std::nullopt;
        match = entry;
    }
    return match;
}

}  // namespace conversion
