#include "File.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace conversion {
namespace fs = std::filesystem;

FileError::FileError(std::string operation, std::string fileName, std::string reason)
    : std::runtime_error("Cannot " + operation + " " + fileName + ": " + reason),
      reason_(std::move(reason)) {}

File::File(NativeHandle handle, std::string name, bool created, std::uint64_t sizeAtOpen)
    : handle_(handle),
      open_(true),
      name_(std::move(name)),
      created_(created),
      sizeAtOpen_(sizeAtOpen),
      buffer_(BlockSize) {}

File::File(File&& other) noexcept
    : handle_(other.handle_),
      open_(std::exchange(other.open_, false)),
      name_(std::move(other.name_)),
      created_(other.created_),
      sizeAtOpen_(other.sizeAtOpen_),
      read_(other.read_),
      buffer_(std::move(other.buffer_)),
      bufferStart_(other.bufferStart_),
      bufferEnd_(other.bufferEnd_),
      written_(other.written_),
      synced_(other.synced_) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        Release();
        handle_ = other.handle_;
        open_ = std::exchange(other.open_, false);
        name_ = std::move(other.name_);
        created_ = other.created_;
        sizeAtOpen_ = other.sizeAtOpen_;
        read_ = other.read_;
        buffer_ = std::move(other.buffer_);
        bufferStart_ = other.bufferStart_;
        bufferEnd_ = other.bufferEnd_;
        written_ = other.written_;
        synced_ = other.synced_;
    }
    return *this;
}

File::~File() { Release(); }

std::size_t File::ReadThroughBlocks(std::span<std::uint8_t> out) {
    std::size_t delivered = 0;
    while (delivered < out.size()) {
        if (bufferStart_ == bufferEnd_) {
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
            bufferStart_ = 0;
            bufferEnd_ = got;
        }
        const std::size_t n = std::min(out.size() - delivered, bufferEnd_ - bufferStart_);
        std::memcpy(out.data() + delivered, buffer_.data() + bufferStart_, n);
        bufferStart_ += n;
        delivered += n;
    }
    return delivered;
}

void File::Flush() {
    const std::uint64_t start = written_;
    std::size_t done = 0;
    try {
        while (done < bufferEnd_) {
            const std::size_t put = WriteSome(buffer_.data() + done, bufferEnd_ - done);
            done += put;
            written_ += put;
        }
    } catch (...) {
        bufferEnd_ = 0;
        throw;
    }
    bufferEnd_ = 0;
    if (done == 0) return;
    StartWriteOut(start, done);
    if (written_ - synced_ >= SyncInterval) {
        SyncData();
        synced_ = written_;
    }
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
