#pragma once

// An open handle of the system, and the identity of a file: values that the public headers
// carry (a reader's and a writer's file, the run's hold on its folder). The calls that make
// them are the file layer's platform interface (system/FileSystem.h), whose files for each
// platform also close a handle (CloseQuietly) and tell an identity (IdentityOf).

#include <cstdint>
#include <utility>

#include "conversion/SystemCallsFwd.h"

namespace conversion {

// One open handle of the system, closed when it goes unless given up before, through the
// table of calls it was opened with: the table outlives it (a file keeps both, a call that
// opens a handle of its own holds its table while it runs). A close whose failure matters (a
// file written to) is made after Release instead, where its failure is told (FileSystem.h:
// Close).
class Handle {
  public:
#ifdef _WIN32
    using Native = void*;  // HANDLE
#else
    using Native = int;
#endif

    Handle() = default;
    Handle(const SystemCalls& calls, Native native)
        : calls_(&calls), native_(native), open_(true) {}
    Handle(Handle&& other) noexcept
        : calls_(other.calls_), native_(other.native_), open_(std::exchange(other.open_, false)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            CloseQuietly();
            calls_ = other.calls_;
            native_ = other.native_;
            open_ = std::exchange(other.open_, false);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { CloseQuietly(); }

    Native Get() const { return native_; }
    bool Open() const { return open_; }

    // The handle, no longer owned: the caller closes it.
    Native Release() {
        open_ = false;
        return native_;
    }

  private:
    void CloseQuietly() noexcept;  // per platform

    const SystemCalls* calls_ = nullptr;
    Native native_{};
    bool open_ = false;
};

// What a name leads to, links followed: equal identities are the same file.
struct FileIdentity {
    std::uint64_t device = 0;     // the volume's serial number on Windows
    std::uint64_t index = 0;      // the inode; the file id's low half on Windows
    std::uint64_t indexHigh = 0;  // the high half of a 128-bit file id (ReFS); 0 on POSIX
    // Where a file system gives every file the id 0 (user-mode file systems on Windows), what
    // else tells the file apart: its size and its times of creation and last write. 0 where
    // the id says it all.
    std::uint64_t size = 0, created = 0, written = 0;

    bool operator==(const FileIdentity&) const = default;
};

}  // namespace conversion
