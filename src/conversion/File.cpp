#include "File.h"

#include <filesystem>
#include <system_error>

namespace conversion {
namespace fs = std::filesystem;

FileError::FileError(std::string operation, std::string fileName, std::string reason)
    : std::runtime_error("Cannot " + operation + " " + fileName + ": " + reason),
      reason_(std::move(reason)) {}

bool RemoveFileOrLink(const std::string& name) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(name, ec);
    if (ec || fs::is_directory(status)) return false;
    return fs::remove(name, ec) && !ec;
}

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::string> ResolveEntryName(std::string_view name) {
    const std::string exact(name);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(exact, ec))) return exact;

    std::optional<std::string> match;
    fs::directory_iterator it(".", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        if (!EqualIgnoringAsciiCase(entry, name)) continue;
        if (match) return std::nullopt;
        match = entry;
    }
    return match;
}

}  // namespace conversion
