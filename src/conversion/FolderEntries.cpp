#include "FolderEntries.h"

#include <filesystem>
#include <system_error>

#include "conversion/AsciiCase.h"
#include "conversion/Utf8Path.h"

namespace conversion {
namespace {

namespace fs = std::filesystem;

}  // namespace

bool IsFileOrLink(const std::string& name) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(PathOf(name), ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

std::optional<std::uint64_t> SizeOfFile(const std::string& name) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(PathOf(name), ec);
    if (ec) return std::nullopt;
    return size;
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
