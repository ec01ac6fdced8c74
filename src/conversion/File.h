#pragma once

// The project's own thin file layer: what the conversion needs beyond the standard library
// (syncing to disk, cutting an open file to a length, exact error reasons), with the bytes
// moving in large blocks so that a record-at-a-time caller makes no system call per record.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace conversion {

// A failed file operation: what was tried, on which file, and the system's own reason.
// what() reads like "Cannot write pellamor.ntr: No space left on device".
class FileError : public std::runtime_error {
  public:
    FileError(std::string operation, std::string fileName, std::string reason);

    const std::string& Reason() const { return reason_; }

  private:
    std::string reason_;
};

class File {
  public:
    // Large enough that a record-sized caller costs one system call per several thousand
    // records.
    static constexpr std::size_t BlockSize = 1024 * 1024;
    // The data is made durable whenever this much more has been written, so that a sync,
    // such as the one after Cancel, never has more than a few blocks to wait for.
    static constexpr std::uint64_t SyncInterval = 16 * 1024 * 1024;

    // Opens an existing regular file for reading; a folder or a device is refused.
    static File OpenForReading(const std::string& name);

    // Opens a file for reading and writing at its start, creating it if it does not exist.
    // An existing file is not truncated.
    static File OpenForWriting(const std::string& name);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    // Releases the file without reporting errors; callers that care use Close().
    ~File();

    const std::string& Name() const { return name_; }
    bool Created() const { return created_; }

    // The file's next `size` bytes, where they lie in the buffer, or gathered into `spare`
    // when they cross a block; valid until the next call. Fewer only at the end. A file that
    // ends before the size it had when it was opened is a read failure, so a source cut
    // short while it is read is never taken for a complete one.
    std::span<const std::uint8_t> Take(std::size_t size, std::span<std::uint8_t> spare) {
        if (bufferEnd_ - bufferStart_ < size)
            return spare.first(ReadThroughBlocks(spare.first(size)));
        const auto bytes = std::span<const std::uint8_t>(buffer_).subspan(bufferStart_, size);
        bufferStart_ += size;
        return bytes;
    }

    // Room in the buffer for the next `size` bytes (at most BlockSize), which the caller
    // fills at once; they go out with the rest of the buffer.
    std::span<std::uint8_t> Append(std::size_t size) {
        if (buffer_.size() - bufferEnd_ < size) Flush();
        const auto room = std::span<std::uint8_t>(buffer_).subspan(bufferEnd_, size);
        bufferEnd_ += size;
        return room;
    }

    // Hands the buffered bytes to the system. After a failure the unwritten bytes are
    // dropped, so BytesWritten() stays the true end of what the file received.
    void Flush();

    // Bytes the system has accepted, not counting what is still buffered.
    std::uint64_t BytesWritten() const { return written_; }

    void Truncate(std::uint64_t length);
    void Sync();
    // Makes the file's folder entry durable, as a newly created file needs.
    void SyncFolder() const;
    void Close();

  private:
#ifdef _WIN32
    using NativeHandle = void*;  // HANDLE
#else
    using NativeHandle = int;
#endif

    File(NativeHandle handle, std::string name, bool created, std::uint64_t sizeAtOpen);
    std::size_t ReadThroughBlocks(std::span<std::uint8_t> out);

    // The system side, one implementation per platform. ReadSome returns 0 only at the end;
    // WriteSome accepts at least one byte. Both throw FileError on failure.
    std::size_t ReadSome(std::uint8_t* out, std::size_t size);
    std::size_t WriteSome(const std::uint8_t* bytes, std::size_t size);
    // Asks the system to start writing bytes it has accepted out to the disk, so that the
    // disk works while the caller goes on. Only a hint.
    void StartWriteOut(std::uint64_t offset, std::size_t size) noexcept;
    // Makes the file's data durable, without its metadata where the system tells them apart.
    void SyncData();
    void Release() noexcept;

    NativeHandle handle_{};
    bool open_ = false;
    std::string name_;
    bool created_ = false;
    std::uint64_t sizeAtOpen_ = 0;
    std::uint64_t read_ = 0;  // bytes the system has delivered
    std::vector<std::uint8_t> buffer_;
    std::size_t bufferStart_ = 0;  // reading: next unread byte
    std::size_t bufferEnd_ = 0;    // reading: end of valid bytes; writing: bytes pending
    std::uint64_t written_ = 0;
    std::uint64_t synced_ = 0;  // bytes known to be durable
};

// Removes a file or a link; never a folder. Returns whether the entry is gone.
bool RemoveFileOrLink(const std::string& name);

// The entry of the current folder that `name` stands for: the name itself when it exists,
// otherwise the only entry equal to it when ASCII letter case is ignored. Nothing when no
// entry or more than one matches.
std::optional<std::string> ResolveEntryName(std::string_view name);

}  // namespace conversion
