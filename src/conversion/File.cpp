#include "File.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace conversion {
namespace fs = std::filesystem;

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

FileReader::FileReader(Handle handle, std::string name, FileIdentity identity, std::uint64_t size)
    : handle_(std::move(handle)),
      name_(std::move(name)),
      identity_(identity),
      sizeAtOpen_(size),
      buffer_(BlockSize) {}

std::size_t FileReader::ReadThroughBlocks(std::span<std::uint8_t> out) {
    std::size_t delivered = 0;
    while (delivered < out.size()) {
        if (next_ == end_) {
            const std::size_t got = ReadSome(buffer_.data(), buffer_.size());
            if (got == 0) {
                if (read_ < sizeAtOpen_) {
                    throw FileError("read", name_,
                                    "the file ended after " + std::to_string(read_) + " of its " +
                                        std::to_string(sizeAtOpen_) + " bytes");
                }
                break;
            }
            read_ += got;
            next_ = 0;
            end_ = got;
        }
        const std::size_t n = std::min(out.size() - delivered, end_ - next_);
        std::memcpy(out.data() + delivered, buffer_.data() + next_, n);
        next_ += n;
        delivered += n;
    }
    return delivered;
}

// The helper thread of a writer. It syncs whenever asked to make more bytes durable, one
// request at a time, measures how fast the disk takes them, and keeps the first failure for
// the writer, which reports it once: a failure that one sync reported is not reported again
// by a later sync of the same file.
class FileWriter::Syncer {
  public:
    Syncer(Handle::Native handle, std::string name)
        : handle_(handle), name_(std::move(name)), thread_([this] { Run(); }) {}
    Syncer(const Syncer&) = delete;
    Syncer& operator=(const Syncer&) = delete;
    ~Syncer() { Stop(); }

    // Asks for the first `bytes` of the file to be made durable.
    void Request(std::uint64_t bytes) {
        {
            const std::lock_guard lock(mutex_);
            if (requested_ == durable_) lastProgress_ = Clock::now();
            requested_ = bytes;
        }
        wake_.notify_one();
    }

    // Bytes that may be written and not yet be durable, as fast as the disk has been.
    std::uint64_t AllowedAhead() const { return allowedAhead_.load(std::memory_order_relaxed); }

    // Whether `written` bytes are more than may wait for the disk.
    bool Behind(std::uint64_t written) const {
        return written - durable_.load(std::memory_order_relaxed) > AllowedAhead();
    }

    // Returns once `written` bytes are no longer behind, no sync will follow, or `seconds`
    // have passed.
    void WaitForDisk(std::uint64_t written, double seconds) {
        std::unique_lock lock(mutex_);
        progress_.wait_for(lock, std::chrono::duration<double>(seconds),
                           [&] { return !Behind(written) || finished_; });
    }

    bool Finished() {
        const std::lock_guard lock(mutex_);
        return finished_;
    }

    void ThrowFailure() {
        std::exception_ptr failure;
        {
            const std::lock_guard lock(mutex_);
            failure = std::exchange(failure_, nullptr);
        }
        if (failure) std::rethrow_exception(failure);
    }

    // Lets a sync in progress finish; a request not yet taken up is left to the final sync.
    void Stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

  private:
    using Clock = std::chrono::steady_clock;

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stopping_ || requested_ > durable_; });
            if (stopping_) break;
            const std::uint64_t bytes = requested_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                SyncData(handle_, name_);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure) {
                failure_ = failure;
                break;
            }
            Measure(bytes - durable_, Clock::now());
            durable_ = bytes;
            progress_.notify_all();
        }
        finished_ = true;
        progress_.notify_all();
    }

    // The disk's pace: bytes made durable over the time since the previous sync ended, or
    // since the first request when none had.
    void Measure(std::uint64_t bytes, Clock::time_point now) {
        const double seconds = std::chrono::duration<double>(now - lastProgress_).count();
        lastProgress_ = now;
        if (seconds <= 0) return;
        const double ahead = static_cast<double>(bytes) / seconds * DiskTimeAhead;
        allowedAhead_.store(
            static_cast<std::uint64_t>(std::clamp(ahead, static_cast<double>(MinNotDurable),
                                                  static_cast<double>(MaxNotDurable))),
            std::memory_order_relaxed);
    }

    const Handle::Native handle_;
    const std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;      // a request or the stop
    std::condition_variable progress_;  // more bytes durable, or the end of the thread
    std::uint64_t requested_ = 0;
    std::atomic<std::uint64_t> durable_ = 0;
    // Until the disk's pace is known, as little as a slow disk allows.
    std::atomic<std::uint64_t> allowedAhead_ = MinNotDurable;
    Clock::time_point lastProgress_;
    std::exception_ptr failure_;
    bool stopping_ = false;
    bool finished_ = false;
    std::thread thread_;  // last: it starts once everything above is ready
};

FileWriter::FileWriter(Handle handle, std::string name, FileIdentity identity, bool created)
    : syncer_(std::make_unique<Syncer>(handle.Get(), name)),
      handle_(std::move(handle)),
      name_(std::move(name)),
      identity_(identity),
      created_(created),
      buffer_(BlockSize) {}

FileWriter::FileWriter(FileWriter&&) noexcept = default;
FileWriter& FileWriter::operator=(FileWriter&&) noexcept = default;

FileWriter::~FileWriter() {
    // The helper may be syncing through the handle; it goes first.
    syncer_.reset();
}

void FileWriter::Flush() {
    const std::uint64_t start = written_;
    std::size_t done = 0;
    try {
        while (done < pending_) {
            const std::size_t put = WriteSome(buffer_.data() + done, pending_ - done);
            done += put;
            written_ += put;
        }
    } catch (...) {
        pending_ = 0;
        throw;
    }
    pending_ = 0;
    if (done > 0) {
        StartWriteOut(start, done);
        if (written_ - requested_ >= syncer_->AllowedAhead() / 2) {
            syncer_->Request(written_);
            requested_ = written_;
        }
        behind_ = syncer_->Behind(written_);
    }
    syncer_->ThrowFailure();
}

void FileWriter::WaitForDisk(double seconds) {
    syncer_->WaitForDisk(written_, seconds);
    behind_ = syncer_->Behind(written_) && !syncer_->Finished();
    syncer_->ThrowFailure();
}

void FileWriter::FinishSyncs() {
    syncer_->Stop();
    syncer_->ThrowFailure();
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
