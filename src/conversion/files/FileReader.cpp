#include "conversion/FileReader.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "files/Blocks.h"
#include "files/FileError.h"
#include "system/FileSystem.h"

namespace conversion {

using blocks::Filled;

// The reader's thread and what it shares with the caller. The state is shared, so that a
// thread let go in the middle of a read (a slow share can take seconds to answer) still has
// it when the read returns; the last one to let go of it closes the file. The thread starts
// when the bytes are first asked for, so that a file opened only to see that it can be read
// is never read.
class FileReader::ReadAhead {
  public:
    ReadAhead(SystemCallsPtr calls, Handle handle, std::string name, std::uint64_t size)
        : shared_(std::make_shared<Shared>(std::move(calls), std::move(handle), std::move(name),
                                           size)) {}
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    ~ReadAhead() { Stop(); }

    bool Arrived() {
        Start();
        const std::lock_guard lock(shared_->mutex);
        return shared_->HasNews();
    }

    void Wait(double seconds) {
        Start();
        std::unique_lock lock(shared_->mutex);
        shared_->toCaller.wait_for(lock, blocks::Seconds(seconds),
                                   [&] { return shared_->HasNews(); });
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
    void Stop(bool report = false) {
        if (!started_) {
            started_ = true;  // and never will be
            if (report) CloseFile(*shared_);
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
        if (report) CloseFile(*shared_);
    }

  private:
    struct Shared {
        Shared(SystemCallsPtr c, Handle h, std::string n, std::uint64_t size)
            : calls(std::move(c)), handle(std::move(h)), name(std::move(n)), sizeAtOpen(size) {}

        // Whether the caller has something to take: a block, the end or a failure.
        bool HasNews() const { return !filled.empty() || finished; }

        const SystemCallsPtr calls;
        Handle handle;
        const std::string name;
        const std::uint64_t sizeAtOpen;
        std::uint64_t read = 0;               // the thread's own
        std::vector<blocks::Buffer> buffers;  // made when the thread starts
        std::mutex mutex;
        std::condition_variable toThread;  // a free buffer, or the stop
        std::condition_variable toCaller;  // a filled block, the end or a failure
        std::vector<std::size_t> free = blocks::FreeBuffers(Blocks);
        std::deque<Filled> filled;
        std::exception_ptr failure;
        bool finished = false;  // at the end or failed: nothing more will be read
        bool reading = false;
        bool stopping = false;
    };

    static void CloseFile(Shared& s) { system::Close(*s.calls, s.handle, s.name); }

    // Reads the next block into `out`: its bytes, and whether the file ended there.
    static std::pair<std::size_t, bool> ReadBlock(Shared& s, std::uint8_t* out) {
        std::size_t got = 0;
        while (got < BlockSize) {
            const std::size_t n =
                system::ReadSome(*s.calls, s.handle.Get(), s.name, out + got, BlockSize - got);
            if (n == 0) return {got, true};
            got += n;
        }
        return {got, false};
    }

    static void Run(Shared& s) {
        std::unique_lock lock(s.mutex);
        while (!s.finished) {
            s.toThread.wait(lock, [&] { return s.stopping || !s.free.empty(); });
            if (s.stopping) break;
            const std::size_t buffer = s.free.back();
            s.free.pop_back();
            s.reading = true;
            lock.unlock();
            std::size_t got = 0;
            bool end = false;
            std::exception_ptr failure;
            try {
                std::tie(got, end) = ReadBlock(s, s.buffers[buffer].data());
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
        shared_->buffers = blocks::MakeBuffers(Blocks, BlockSize);
        thread_ = std::thread([shared = shared_] { Run(*shared); });
    }

    std::shared_ptr<Shared> shared_;
    bool started_ = false;
    std::thread thread_;
};

FileReader FileReader::Open(const std::string& name, SystemCallsPtr calls) {
    system::OpenFile file = system::OpenForReading(*calls, name);
    return FileReader(
        std::make_unique<ReadAhead>(std::move(calls), std::move(file.handle), name, file.size),
        file.identity);
}

FileReader::FileReader(std::unique_ptr<ReadAhead> readAhead, FileIdentity identity)
    : readAhead_(std::move(readAhead)), identity_(identity) {}

FileReader::FileReader(FileReader&&) noexcept = default;
FileReader& FileReader::operator=(FileReader&&) noexcept = default;
FileReader::~FileReader() = default;

bool FileReader::NextArrived() const { return atEnd_ || readAhead_->Arrived(); }

void FileReader::WaitForData(std::size_t size, double seconds) {
    if (!Ready(size)) readAhead_->Wait(seconds);
}

bool FileReader::NextBlock() {
    if (atEnd_) return false;
    std::optional<std::size_t> previous;
    if (block_) previous = current_;
    const std::optional<Filled> next = readAhead_->Next(previous);
    if (!next) {
        atEnd_ = true;
        block_ = nullptr;
        next_ = end_ = 0;
        return false;
    }
    current_ = next->buffer;
    block_ = readAhead_->Data(next->buffer);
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

void FileReader::Close() { readAhead_->Stop(true); }

}  // namespace conversion
