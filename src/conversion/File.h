#pragma once

// The project's own thin file layer: what the conversion needs beyond the standard library
// (syncing to disk, cutting an open file to a length, exact error reasons, the identity of a
// file whatever name leads to it), with the bytes moving in large blocks so that a
// record-at-a-time caller makes no system call per record.
//
// Only regular files are read or written: the opens never block, so a pipe or a device under
// one of the names is refused at once instead of hanging the program.

#include <cstdint>
#include <cstring>
#include <memory>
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

// One open handle of the system, closed when it goes unless closed by hand before.
class Handle {
  public:
#ifdef _WIN32
    using Native = void*;  // HANDLE
#else
    using Native = int;
#endif

    Handle() = default;
    explicit Handle(Native native) : native_(native), open_(true) {}
    Handle(Handle&& other) noexcept;
    Handle& operator=(Handle&& other) noexcept;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { Close(); }

    Native Get() const { return native_; }

    // Gives the handle back to the system. The handle is gone even when the system reports an
    // error, so it is never closed twice. Returns whether the system was content.
    bool Close() noexcept;

  private:
    Native native_{};
    bool open_ = false;
};

// What a name leads to, links followed: equal identities are the same file.
struct FileIdentity {
    std::uint64_t device = 0;  // the volume's serial number on Windows
    std::uint64_t index = 0;   // the inode; the file index on Windows

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `name` leads to; nothing when it leads nowhere.
std::optional<FileIdentity> IdentityOf(const std::string& name);

// Reads an existing regular file from its start, in blocks.
class FileReader {
  public:
    static constexpr std::size_t BlockSize = 1024 * 1024;

    // A folder, a pipe or a device is refused.
    static FileReader Open(const std::string& name);

    const std::string& Name() const { return name_; }
    const FileIdentity& Identity() const { return identity_; }

    // The file's next `size` bytes, where they lie in the buffer, or gathered into `spare`
    // when they cross a block; valid until the next call. Fewer only at the end. A file that
    // ends before the size it had when it was opened is a read failure, so a source cut
    // short while it is read is never taken for a complete one.
    std::span<const std::uint8_t> Take(std::size_t size, std::span<std::uint8_t> spare) {
        if (end_ - next_ < size) return spare.first(ReadThroughBlocks(spare.first(size)));
        const auto bytes = std::span<const std::uint8_t>(buffer_).subspan(next_, size);
        next_ += size;
        return bytes;
    }

    void Close();

  private:
    FileReader(Handle handle, std::string name, FileIdentity identity, std::uint64_t size);
    std::size_t ReadThroughBlocks(std::span<std::uint8_t> out);
    // Returns 0 only at the end; throws FileError on failure. One implementation per platform.
    std::size_t ReadSome(std::uint8_t* out, std::size_t size);

    Handle handle_;
    std::string name_;
    FileIdentity identity_;
    std::uint64_t sizeAtOpen_ = 0;
    std::uint64_t read_ = 0;  // bytes the system has delivered
    std::vector<std::uint8_t> buffer_;
    std::size_t next_ = 0;  // next unread byte in the buffer
    std::size_t end_ = 0;   // end of the valid bytes in the buffer
};

// Writes a regular file from its start, in blocks, and makes what it wrote durable as it
// goes, on a helper thread, so that the caller's thread never waits for a sync. The caller
// waits only when it runs too far ahead of the disk (Behind), and then in slices of its own
// choosing (WaitForDisk), so that it can do other work, such as a window's, in between.
//
// How far ahead it may run follows the disk: what the disk writes in DiskTimeAhead, within
// MinNotDurable and MaxNotDurable, and the helper is asked to sync whenever half of that has
// been written since it was last asked. So a final sync, such as the one after Cancel, never
// has much to wait for, on a fast disk or on a USB stick.
//
// Ending a file is the caller's sequence: Flush, FinishSyncs, Truncate, Sync, SyncFolder when
// Created, Close.
class FileWriter {
  public:
    static constexpr std::size_t BlockSize = 1024 * 1024;
    static constexpr std::uint64_t MinNotDurable = 2 * BlockSize;
    static constexpr std::uint64_t MaxNotDurable = 16 * 1024 * 1024;
    static constexpr double DiskTimeAhead = 0.1;  // seconds

    // Opens a file for reading and writing at its start, creating it if it does not exist.
    // An existing file is not truncated; one that is not a regular file is refused.
    static FileWriter Open(const std::string& name);

    FileWriter(FileWriter&&) noexcept;
    FileWriter& operator=(FileWriter&&) noexcept;
    // Stops the helper and releases the file without reporting errors; callers that care
    // end the file themselves.
    ~FileWriter();

    const std::string& Name() const { return name_; }
    const FileIdentity& Identity() const { return identity_; }
    bool Created() const { return created_; }

    // Room in the buffer for the next `size` bytes (at most BlockSize), which the caller
    // fills at once; they go out with the rest of the buffer.
    std::span<std::uint8_t> Append(std::size_t size) {
        if (buffer_.size() - pending_ < size) Flush();
        const auto room = std::span<std::uint8_t>(buffer_).subspan(pending_, size);
        pending_ += size;
        return room;
    }

    // Hands the buffered bytes to the system. After a failure the unwritten bytes are
    // dropped, so BytesWritten() stays the true end of what the file received. A failure
    // the helper met is reported here, once.
    void Flush();

    // Bytes the system has accepted, not counting what is still buffered.
    std::uint64_t BytesWritten() const { return written_; }

    // Whether more is written than may wait for the disk; then the caller should WaitForDisk
    // before it writes on. Known as of the last block or wait.
    bool Behind() const { return behind_; }

    // Waits until the disk has caught up, or for `seconds` at most. A failure the helper met
    // is reported here, once.
    void WaitForDisk(double seconds);

    // Stops the helper, after it finishes a sync in progress, and reports a failure it met
    // that has not been reported yet.
    void FinishSyncs();

    void Truncate(std::uint64_t length);
    void Sync();
    // Makes the file's folder entry durable, as a newly created file needs. Skipped where the
    // folder may not be opened or its system cannot sync folders; an I/O error is a failure.
    void SyncFolder() const;
    void Close();

  private:
    class Syncer;

    FileWriter(Handle handle, std::string name, FileIdentity identity, bool created);
    // Accepts at least one byte; throws FileError on failure. One implementation per platform.
    std::size_t WriteSome(const std::uint8_t* bytes, std::size_t size);
    // Asks the system to start writing bytes it has accepted out to the disk, so that the
    // disk works while the caller goes on. Only a hint.
    void StartWriteOut(std::uint64_t offset, std::size_t size) noexcept;
    // Makes the file's data durable, without its metadata where the system tells them apart.
    // Called on the helper's thread.
    static void SyncData(Handle::Native handle, const std::string& name);

    // First, so that a move assignment stops the old helper before the old handle closes.
    std::unique_ptr<Syncer> syncer_;
    Handle handle_;
    std::string name_;
    FileIdentity identity_;
    bool created_ = false;
    std::vector<std::uint8_t> buffer_;
    std::size_t pending_ = 0;      // bytes in the buffer not yet handed to the system
    std::uint64_t written_ = 0;    // bytes the system has accepted
    std::uint64_t requested_ = 0;  // bytes the helper has been asked to make durable
    bool behind_ = false;
};

// Removes a file or a link; never a folder. Returns whether the entry is gone.
bool RemoveFileOrLink(const std::string& name);

// The entry of the current folder that `name` stands for: the name itself when it exists,
// otherwise the only entry equal to it when ASCII letter case is ignored. Nothing when no
// entry or more than one matches.
std::optional<std::string> ResolveEntryName(std::string_view name);

}  // namespace conversion
