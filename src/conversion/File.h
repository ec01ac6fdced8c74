#pragma once

// The project's own thin file layer: what the conversion needs beyond the standard library
// (syncing to disk, setting an open file's length, exact error reasons, the identity of a
// file whatever name leads to it), with the bytes moving in large blocks on threads of the
// file layer's own, so that a record-at-a-time caller on a window's thread never makes a
// system call per record and never waits inside one.
//
// The caller's side of both files is the same: a fast check (Ready) whether the next record
// can be had without waiting, and a wait of the caller's choosing (WaitForData, WaitForRoom)
// that returns after a slice of time at most, so that a window's events can run in between.
// Whatever the disk's pace, what the caller waits for has been asked of the file's thread.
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
    std::uint64_t device = 0;     // the volume's serial number on Windows
    std::uint64_t index = 0;      // the inode; the file id's low half on Windows
    std::uint64_t indexHigh = 0;  // the high half of a 128-bit file id (ReFS); 0 on POSIX

    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file `name` leads to; nothing when it leads nowhere.
std::optional<FileIdentity> IdentityOf(const std::string& name);

// Reads an existing regular file from its start. Its thread reads ahead, in blocks, into a
// small fixed set of buffers, while the caller takes the bytes out of the filled ones.
class FileReader {
  public:
    static constexpr std::size_t BlockSize = 512 * 1024;
    static constexpr std::size_t Blocks = 4;

    // A folder, a pipe or a device is refused.
    static FileReader Open(const std::string& name);

    FileReader(FileReader&&) noexcept;
    FileReader& operator=(FileReader&&) noexcept;
    // Lets the thread go without waiting for a read in flight; the thread releases the file
    // once that read returns.
    ~FileReader();

    const std::string& Name() const { return name_; }
    const FileIdentity& Identity() const { return identity_; }

    // Whether Take(size) can deliver at once: the bytes are at hand, or the next block, the
    // end of the file or a failure has arrived.
    bool Ready(std::size_t size) const { return end_ - next_ >= size || NextArrived(); }

    // Waits until Ready may have changed, or for `seconds` at most.
    void WaitForData(double seconds);

    // The file's next `size` bytes, where they lie in a block, or gathered into `spare` when
    // they cross one; valid until the next call. Fewer only at the end. A file that ends
    // before the size it had when it was opened is a read failure, so a source cut short
    // while it is read is never taken for a complete one. Waits for the thread unless Ready.
    std::span<const std::uint8_t> Take(std::size_t size, std::span<std::uint8_t> spare) {
        if (end_ - next_ < size) return spare.first(TakeThroughBlocks(spare.first(size)));
        const auto bytes = std::span<const std::uint8_t>(block_, end_).subspan(next_, size);
        next_ += size;
        return bytes;
    }

    // Ends the reading. A read in flight is not waited for: the thread releases the file
    // once it returns. Reports a failure of the release when it happens here.
    void Close();

  private:
    class Ahead;

    FileReader(std::unique_ptr<Ahead> ahead, std::string name, FileIdentity identity);
    bool NextArrived() const;
    std::size_t TakeThroughBlocks(std::span<std::uint8_t> out);
    // Gives the current block back to the thread and makes the next one current, waiting for
    // it when it has not arrived; false at the end of the file.
    bool NextBlock();

    std::unique_ptr<Ahead> ahead_;
    std::string name_;
    FileIdentity identity_;
    std::size_t current_ = 0;              // the buffer of the current block
    const std::uint8_t* block_ = nullptr;  // the current block, valid up to end_
    std::size_t next_ = 0;                 // next unread byte in the current block
    std::size_t end_ = 0;
    bool atEnd_ = false;
};

// Writes a regular file of fixed-size records from its start. The caller fills blocks, a
// record at a time; the file's thread writes the full ones and starts them out to the disk,
// and a helper thread makes them durable as it goes, so that the caller never waits for a
// write or a sync, and the writing goes on during a sync.
//
// Every block holds whole records (BlockSize rounded down to a multiple of the record
// size), so the file holds whole records between any two of its writes, even when the
// process is killed.
//
// How much may be handed over and not yet be durable follows the disk: what it made durable
// in DiskTimeAhead, within MinNotDurable and MaxNotDurable, growing by at most a doubling a
// sync, as one sync can be fast by chance. The helper is asked to sync whenever half of that
// has been written since it was last asked, whatever the caller does, so a caller held back
// by it is always let go once the disk has caught up. Ending a file, after Cancel or a failure too,
// never has more than that and the block being filled to write.
class FileWriter {
  public:
    static constexpr std::size_t BlockSize = 512 * 1024;
    static constexpr std::size_t Blocks = 4;
    static constexpr std::uint64_t MinNotDurable = 2 * BlockSize;
    static constexpr std::uint64_t MaxNotDurable = 16 * 1024 * 1024;
    static constexpr double DiskTimeAhead = 0.1;  // seconds

    // Opens a file for reading and writing at its start, creating it if it does not exist.
    // An existing file is not truncated; one that is not a regular file is refused.
    static FileWriter Open(const std::string& name, std::size_t recordSize);

    FileWriter(FileWriter&&) noexcept;
    FileWriter& operator=(FileWriter&&) noexcept;
    // Writes what was handed over and lets the file go as it is: no length set, no final
    // sync, so that a file that must not be touched (the source under another name) is not.
    // Callers end the file first (End).
    ~FileWriter();

    const std::string& Name() const { return name_; }
    const FileIdentity& Identity() const { return identity_; }
    bool Created() const { return created_; }
    // Bytes of each block: whole records.
    std::size_t BlockBytes() const { return capacity_; }

    // Whether Append can give room at once. Hands a full block over when the thread has a
    // free one and the disk is not too far behind. Reports a failure the thread met, once.
    bool Ready() { return capacity_ - pending_ >= recordSize_ || HandOver(); }

    // Waits until Ready may have changed, or for `seconds` at most.
    void WaitForRoom(double seconds);

    // Room for the next record, which the caller fills at once. Only after Ready.
    std::span<std::uint8_t> Append() {
        const auto room = std::span<std::uint8_t>(block_, capacity_).subspan(pending_, recordSize_);
        pending_ += recordSize_;
        return room;
    }

    // Records covered by each checksum of what was written.
    static constexpr std::size_t CheckedRecords = 48;

    enum class ReadBack { No, Yes };

    // Hands over what is buffered and asks the thread to end the file: every block written,
    // the length set to the whole records written where the file holds more, the file synced,
    // its folder synced when it was created, the file closed. Every step is tried even after
    // one fails. With ReadBack::Yes, a file ended without a failure is read back before it is
    // closed, from the device rather than from the system's cache wherever the system allows
    // it, and compared with what was written: its length, and a checksum (CRC-32C) of every
    // CheckedRecords records, kept as they were written, so that no copy of the file is held.
    // Returns at once.
    void StartEnd(ReadBack readBack = ReadBack::No);
    // Whether the ending has finished.
    bool Ended() const;
    // Waits for the ending, or for `seconds` at most.
    void WaitForEnd(double seconds);
    // StartEnd, then waits for the ending; a read-back in progress is given up after the read
    // in flight. Returns the first failure not yet reported, that of the run or of the ending,
    // or nothing when every step succeeded.
    std::optional<std::string> End();

    // Where the file read back first differs from what was written: the bytes of the checked
    // piece that holds the difference. Known once the file is ended.
    struct Difference {
        std::uint64_t from;
        std::uint64_t to;
    };
    std::optional<Difference> ReadBackDifference() const;

    // Bytes the system has accepted. Known once the file is ended.
    std::uint64_t BytesWritten() const;

  private:
    class Behind;

    FileWriter(std::unique_ptr<Behind> behind, std::string name, FileIdentity identity,
               bool created, std::size_t recordSize);
    bool HandOver();

    std::unique_ptr<Behind> behind_;
    std::string name_;
    FileIdentity identity_;
    bool created_ = false;
    std::size_t recordSize_ = 1;
    std::size_t capacity_ = 0;
    std::size_t current_ = 0;        // the buffer being filled
    std::uint8_t* block_ = nullptr;  // its bytes
    std::size_t pending_ = 0;        // bytes in it
};

// Removes a file or a link; never a folder. Returns whether the entry is gone.
bool RemoveFileOrLink(const std::string& name);

// The entry of the current folder that `name` stands for: the name itself when it exists,
// otherwise the only entry equal to it when ASCII letter case is ignored. Nothing when no
// entry or more than one matches.
std::optional<std::string> ResolveEntryName(std::string_view name);

}  // namespace conversion
