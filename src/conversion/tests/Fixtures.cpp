#include "Fixtures.h"

#include "conversion/AsciiCase.h"
#include "conversion/Utf8Path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ReferenceConversion.h"
#include "conversion/SystemCalls.h"

namespace fixtures {
namespace fs = std::filesystem;

Bytes Pattern(std::size_t size, std::uint32_t seed) {
    Bytes b(size);
    for (auto& byte : b) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return b;
}

std::optional<Bytes> ReadIfFile(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

bool IsOldFileName(const std::string& name) {
    constexpr std::string_view aside = "pellamor.ntr.old-";
    return conversion::EqualIgnoringAsciiCase(name, "pellamor.ntr") ||
           (name.size() > aside.size() && name.compare(0, aside.size(), aside) == 0 &&
            name.find_first_not_of("0123456789", aside.size()) == std::string::npos);
}

std::optional<Bytes> OldFileIn(const fs::path& trash) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(trash, ec)) {
        if (IsOldFileName(conversion::NameOf(entry.path().filename()))) {
            return ReadIfFile(entry.path());
        }
    }
    return std::nullopt;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw std::runtime_error("cannot write fixture " + path.string());
}

Bytes ReferenceTarget(const Bytes& source, std::size_t records) {
    return reference::ReferenceTarget(source, records);
}

ScratchFolder::ScratchFolder() {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        path_ = fs::temp_directory_path() / ("pellamor-test-" + std::to_string(random()));
        if (fs::create_directory(path_)) break;
        if (attempt == 100) throw std::runtime_error("cannot make a folder in the temp folder");
    }
    previous_ = fs::current_path();
    fs::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

Watchdog::Watchdog(const char* name)
    : thread_([this, name] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::seconds(60), [&] { return ended_; })) {
              std::fprintf(stderr, "%s: the run did not end within 60 s\n", name);
              std::_Exit(1);
          }
      }) {}

Watchdog::~Watchdog() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    done_.notify_one();
    thread_.join();
}

void EventCounter::Count() {
    {
        const std::lock_guard lock(mutex_);
        ++count_;
    }
    counted_.notify_all();
}

void EventCounter::WaitForMore(int n) {
    std::unique_lock lock(mutex_);
    ++waits_;
    const int until = count_ + n;
    counted_.wait(lock, [&] { return count_ >= until; });
}

int EventCounter::Counted() {
    const std::lock_guard lock(mutex_);
    return count_;
}

int EventCounter::Waits() {
    const std::lock_guard lock(mutex_);
    return waits_;
}

conversion::SystemCallsPtr HoldingSyncs(std::function<void()> hold) {
    conversion::SystemCalls calls = *conversion::RealSystemCalls();
#ifdef _WIN32
    calls.FlushFileBuffers = [hold](HANDLE file) {
        hold();
        return ::FlushFileBuffers(file);
    };
#else
    calls.fdatasync = [hold](int fd) {
        hold();
        return ::fdatasync(fd);
    };
    calls.fsync = [hold](int fd) {
        hold();
        return ::fsync(fd);
    };
#endif
    return std::make_shared<const conversion::SystemCalls>(std::move(calls));
}

namespace {

constexpr const char* FolderVariable = "PELLAMOR_TEST_FOLDER";

void SetFolderVariable(const fs::path* folder) {
#ifdef _WIN32
    const std::wstring name(FolderVariable,
                            FolderVariable + std::char_traits<char>::length(FolderVariable));
    SetEnvironmentVariableW(name.c_str(), folder ? folder->wstring().c_str() : nullptr);
#else
    if (folder) {
        ::setenv(FolderVariable, folder->c_str(), 1);
    } else {
        ::unsetenv(FolderVariable);
    }
#endif
}

}  // namespace

InheritedScratchFolder::InheritedScratchFolder() {
    if (const char* inherited = std::getenv(FolderVariable)) {
        fs::current_path(inherited);
        return;
    }
    scratch_.emplace();
    SetFolderVariable(&scratch_->Path());
}

InheritedScratchFolder::~InheritedScratchFolder() {
    if (scratch_) SetFolderVariable(nullptr);
}

std::set<std::string> EntriesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(conversion::NameOf(entry.path().filename()));
    }
    return names;
}

std::uintmax_t PartialTargetBytes() {
    std::error_code ec;
    for (fs::directory_iterator it(".", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().string().starts_with("pellamor.ntr.partial-")) {
            const std::uintmax_t bytes = fs::file_size(it->path(), ec);
            return ec ? 0 : bytes;
        }
    }
    return 0;
}

}  // namespace fixtures
