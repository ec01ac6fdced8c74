#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>
#include <utility>

#include "File.h"
#include "SystemCalls.h"

namespace conversion {

namespace posix {
SystemCalls& Calls() {
    static SystemCalls calls{::read, ::write, ::ftruncate, ::fsync, ::close};
    return calls;
}
}  // namespace posix

namespace {

using posix::Calls;

// Large enough that a record-sized caller costs one system call per several thousand records.
constexpr std::size_t BlockSize = 1024 * 1024;

std::string Reason(int error) { return std::generic_category().message(error); }

[[noreturn]] void Fail(const char* operation, const std::string& name, int error = errno) {
    throw FileError(operation, name, Reason(error));
}

int OpenHandle(const std::string& name, int flags) {
    for (;;) {
        const int fd = ::open(name.c_str(), flags | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

}  // namespace

File::File(int handle, std::string name, bool created)
    : handle_(handle), name_(std::move(name)), created_(created), buffer_(BlockSize) {}

File::File(File&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      name_(std::move(other.name_)),
      created_(other.created_),
      buffer_(std::move(other.buffer_)),
      bufferStart_(other.bufferStart_),
      bufferEnd_(other.bufferEnd_),
      written_(other.written_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = std::exchange(other.handle_, -1);
        name_ = std::move(other.name_);
        created_ = other.created_;
        buffer_ = std::move(other.buffer_);
        bufferStart_ = other.bufferStart_;
        bufferEnd_ = other.bufferEnd_;
        written_ = other.written_;
    }
    return *this;
}

File::~File() { Release(); }

void File::Release() noexcept {
    if (handle_ >= 0) Calls().close(std::exchange(handle_, -1));
}

File File::OpenForReading(const std::string& name) {
    const int fd = OpenHandle(name, O_RDONLY);
    if (fd < 0) Fail("open", name);
    File file(fd, name, false);
    struct stat st {};
    if (::fstat(fd, &st) != 0) Fail("open", name);
    if (S_ISDIR(st.st_mode)) Fail("open", name, EISDIR);
    if (!S_ISREG(st.st_mode)) throw FileError("open", name, "Not a regular file");
    return file;
}

File File::OpenForWriting(const std::string& name) {
    bool created = true;
    int fd = OpenHandle(name, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = OpenHandle(name, O_RDWR);
    }
    if (fd < 0) Fail("open", name);
    return File(fd, name, created);
}

std::size_t File::ReadThroughBlocks(std::span<std::uint8_t> out) {
    std::size_t delivered = 0;
    while (delivered < out.size()) {
        if (bufferStart_ == bufferEnd_) {
            const ssize_t got = Calls().read(handle_, buffer_.data(), buffer_.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                Fail("read", name_);
            }
            if (got == 0) break;
            bufferStart_ = 0;
            bufferEnd_ = static_cast<std::size_t>(got);
        }
        const std::size_t n = std::min(out.size() - delivered, bufferEnd_ - bufferStart_);
        std::memcpy(out.data() + delivered, buffer_.data() + bufferStart_, n);
        bufferStart_ += n;
        delivered += n;
    }
    return delivered;
}

void File::WriteThroughBlocks(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (bufferEnd_ == buffer_.size()) Flush();
        const std::size_t n = std::min(bytes.size(), buffer_.size() - bufferEnd_);
        std::memcpy(buffer_.data() + bufferEnd_, bytes.data(), n);
        bufferEnd_ += n;
        bytes = bytes.subspan(n);
    }
}

void File::Flush() {
    std::size_t done = 0;
    while (done < bufferEnd_) {
        const ssize_t put = Calls().write(handle_, buffer_.data() + done, bufferEnd_ - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            const int error = put < 0 ? errno : EIO;
            bufferEnd_ = 0;
            Fail("write", name_, error);
        }
        done += static_cast<std::size_t>(put);
        written_ += static_cast<std::uint64_t>(put);
    }
    bufferEnd_ = 0;
}

void File::Truncate(std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        Fail("cut", name_, EFBIG);
    }
    while (Calls().ftruncate(handle_, static_cast<off_t>(length)) != 0) {
        if (errno != EINTR) Fail("cut", name_);
    }
}

void File::Sync() {
    if (Calls().fsync(handle_) != 0) Fail("sync", name_);
}

void File::Close() {
    const int fd = std::exchange(handle_, -1);
    // The descriptor is gone even when close reports an error, so it is never retried.
    if (fd >= 0 && Calls().close(fd) != 0) Fail("close", name_);
}

void File::SyncFolder() const {
    const std::filesystem::path folder = std::filesystem::path(name_).parent_path();
    const int fd = OpenHandle(folder.empty() ? "." : folder.string(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) Fail("sync the folder of", name_);
    const int synced = Calls().fsync(fd);
    const int error = errno;
    Calls().close(fd);
    if (synced != 0) Fail("sync the folder of", name_, error);
}

}  // namespace conversion
