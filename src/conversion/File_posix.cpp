/*
 * Wraps POSIX descriptors for reading and writing files, turning each reported failure into a
 * FileError that names the operation and the file. Reads, writes, cuts, syncs and closes go
 * through one shared table of calls, while opening, fstat and sync_file_range call the system
 * directly. Interrupted opens, reads, writes and cuts are repeated.
 */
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
    // One table for the whole process, built on first use; a changed entry would affect every
    // File.
    static SystemCalls calls{::read, ::write, ::ftruncate, ::fsync, ::fdatasync, ::close};
    return calls;
}
}  // namespace posix

namespace {

using posix::Calls;

std::string Reason(int error) { return std::generic_category().message(error); }

// The default `errno` is read at the call, so nothing that may change it can come between the
// failing call and this one.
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

void File::Release() noexcept {
    if (std::exchange(open_, false)) Calls().close(handle_);
}

File File::OpenForReading(const std::string& name) {
    const int fd = OpenHandle(name, O_RDONLY);
    if (fd < 0) Fail("open", name);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        Calls().close(fd);
        Fail("open", name, error);
    }
    File file(fd, name, false, static_cast<std::uint64_t>(st.st_size));
    // A read-only open succeeds on a directory, so it has to be refused here.
    if (S_ISDIR(st.st_mode)) Fail("open", name, EISDIR);
    if (!S_ISREG(st.st_mode)) throw FileError("open", name, "Not a regular file");
    return file;
}

File File::OpenForWriting(const std::string& name) {
    bool created = true;
    // O_EXCL makes `created` certain: the open succeeds only if this call made the file. An
    // existing file is opened without O_TRUNC and keeps its old bytes.
    int fd = OpenHandle(name, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = OpenHandle(name, O_RDWR);
    }
    if (fd < 0) Fail("open", name);
    return File(fd, name, created, 0);
}

std::size_t File::ReadSome(std::uint8_t* out, std::size_t size) {
    for (;;) {
        const ssize_t got = Calls().read(handle_, out, size);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) Fail("read", name_);
    }
}

void File::StartWriteOut(std::uint64_t offset, std::size_t size) noexcept {
#ifdef __linux__
    // Its result is not needed: a failure shows again at the next sync.
    ::sync_file_range(handle_, static_cast<off_t>(offset), static_cast<off_t>(size),
                      SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)size;
#endif
}

void File::SyncData() {
    if (Calls().fdatasync(handle_) != 0) Fail("sync", name_);
}

// May accept less than asked: 1000 of 4096 bytes returns 1000, and the caller goes on from there.
// `size` must not be 0, as a result of 0 is thrown as EIO.
std::size_t File::WriteSome(const std::uint8_t* bytes, std::size_t size) {
    for (;;) {
        const ssize_t put = Calls().write(handle_, bytes, size);
        if (put > 0) return static_cast<std::size_t>(put);
        if (put < 0 && errno == EINTR) continue;
        Fail("write", name_, put < 0 ? errno : EIO);
    }
}

void File::Truncate(std::uint64_t length) {
    // A larger length would not survive the cast to the signed off_t.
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
    // The descriptor is gone even when close reports an error, so it is never retried.
    if (std::exchange(open_, false) && Calls().close(handle_) != 0) Fail("close", name_);
}

void File::SyncFolder() const {
    const std::filesystem::path folder = std::filesystem::path(name_).parent_path();
    // A bare name such as "a.bin" has an empty parent path, so the current folder is synced.
    const int fd = OpenHandle(folder.empty() ? "." : folder.string(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) Fail("sync the folder of", name_);
    const int synced = Calls().fsync(fd);
    const int error = errno;
    Calls().close(fd);
    if (synced != 0) Fail("sync the folder of", name_, error);
}

}  // namespace conversion
