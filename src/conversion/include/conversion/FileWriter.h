#pragma once

// Writes a regular file of fixed-size records from its start, for a record-at-a-time caller
// on a window's thread that must never make a system call per record nor wait inside one.
// The caller fills blocks, a record at a time; the file's thread writes the full ones and
// starts them out to the disk, and a helper thread makes them durable as it goes, so that
// the caller never waits for a write or a sync, and the writing goes on during a sync. The
// caller's side is a fast check (Ready) whether a record can be appended without waiting,
// and a wait of the caller's choosing (WaitForRoom) that returns after a slice of time at
// most, so that a window's events can run in between.
//
// Every block holds whole records (BlockSize rounded down to a multiple of the record
// size), so the file holds whole records between any two of its writes. How much may be
// handed over before the disk has made it durable follows the disk (SyncPacing.h); ending a
// file, after Cancel or a failure too, never has more than that and the block being filled
// to write.
//
// Only regular files are written: the open never blocks, so a pipe or a device under the
// name is refused at once instead of hanging the program.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Handle.h"
#include "ReadBackCheck.h"
#include "SystemCallsFwd.h"

namespace conversion {

// How a file's ending went, for the step that follows it.
struct WriterEnding {
    // Every step of the ending succeeded, and what was read back matched.
    bool whole = false;
    // The ending was asked with its read-back, which was not given up: the run completed,
    // and no Cancel or signal is waiting for it.
    bool completed = false;
};

// How a FileWriter opens and ends its file.
struct WriterOptions {
    // An existing file is written over without being truncated, or else refused ("File
    // exists").
    bool mayExist = true;
    // The name the file's failures are told under, where it is written under another.
    std::string shownName;
    // Runs on the file's thread before the file's final sync, given the open file, so that
    // what it sets (the access the file keeps) is durable with it. What it throws is ignored.
    std::function<void(Handle::Native)> beforeSync;
    // Runs on the file's thread once the file is closed, told how its ending went. What it
    // throws is a failure of the ending.
    std::function<void(const WriterEnding&)> afterClose;
    // What the file is expected to hold, so that what its read-back needs is had at the
    // open, not half way through the run.
    std::uint64_t expectedBytes = 0;
};

class FileWriter {
  public:
    static constexpr std::size_t BlockSize = 512 * 1024;
    static constexpr std::size_t Blocks = 4;
    // Records covered by each checksum of what was written (ReadBackCheck.h).
    static constexpr std::size_t CheckedRecords = 48;

    // Opens a file for reading and writing at its start, creating it if it does not exist.
    // One that is not a regular file is refused. The file's system calls are those of `calls`.
    static FileWriter Open(const std::string& name, std::size_t recordSize,
                           SystemCallsPtr calls = RealSystemCalls(), WriterOptions options = {});

    FileWriter(FileWriter&&) noexcept;
    FileWriter& operator=(FileWriter&&) noexcept;
    // Writes what was handed over and lets the file go as it is: no length set, no final
    // sync, so that a file that must not be touched (the source under another name) is not.
    // Callers end the file first (End).
    ~FileWriter();

    const FileIdentity& Identity() const { return identity_; }
    // Bytes of each block: whole records.
    std::size_t BlockBytes() const { return capacity_; }

    // Whether Append can give room at once. Hands a full block over when the thread has a
    // free one and the disk is not too far behind. Reports a failure the thread met, once.
    bool Ready() { return RoomAtHand() || HandOver(); }
    // Whether the block being filled has room for a record: a check of two numbers, for a
    // caller's fast path.
    bool RoomAtHand() const { return capacity_ - pending_ >= recordSize_; }

    // Waits until Ready may have changed, or for `seconds` at most.
    void WaitForRoom(double seconds);

    // Room for the next record, which the caller fills at once. Only after Ready.
    std::span<std::uint8_t> Append() {
        const auto room = std::span<std::uint8_t>(block_, capacity_).subspan(pending_, recordSize_);
        pending_ += recordSize_;
        return room;
    }

    enum class ReadBack { No, Yes };

    // Hands over what is buffered and asks the thread to end the file: every block written,
    // the length set to the whole records written where the file holds more, the file synced,
    // and, where a sync failed, the file cut back to the whole records the last good sync
    // made durable and synced again; its folder synced when it was created, the file closed, and
    // the step to follow it run (WriterOptions::afterClose). Every
    // step is tried even after one fails. With ReadBack::Yes, a file ended without a failure is
    // read back before it is closed, from the device rather than from the system's cache wherever
    // the system allows it, and compared with what was written (ReadBackCheck.h). Returns at once.
    void StartEnd(ReadBack readBack = ReadBack::No);
    // Whether the ending has finished.
    bool Ended() const;
    // Waits for the ending, or for `seconds` at most.
    void WaitForEnd(double seconds);
    // A read-back in progress, or one yet to start, is given up after the read in flight.
    void GiveUpReadBack();
    // GiveUpReadBack and StartEnd, then waits for the ending. Returns the first failure not yet
    // reported, that of the run or of the ending, or nothing when every step succeeded.
    std::optional<std::string> End();

    // Where the file read back first differs from what was written: the bytes of the checked
    // piece that holds the difference. Known once the file is ended.
    std::optional<ByteRange> ReadBackDifference() const;

    // Bytes the system has accepted. Known once the file is ended.
    std::uint64_t BytesWritten() const;

    // Bytes read back and compared so far, from the file's start: rises during the read-back
    // of an ending asked with it (StartEnd), and may be asked at any time.
    std::uint64_t BytesReadBack() const;

  private:
    class WriteBehind;

    FileWriter(std::unique_ptr<WriteBehind> writeBehind, FileIdentity identity,
               std::size_t recordSize, std::size_t capacity);
    bool HandOver();

    std::unique_ptr<WriteBehind> writeBehind_;
    FileIdentity identity_;
    std::size_t recordSize_ = 1;
    std::size_t capacity_ = 0;
    std::size_t current_ = 0;        // the buffer being filled
    std::uint8_t* block_ = nullptr;  // its bytes
    std::size_t pending_ = 0;        // bytes in it
    bool checked_ = false;           // its sums taken, as it waits to be handed over
};

}  // namespace conversion
