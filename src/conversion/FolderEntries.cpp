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
    // Found in the folder's list first, so that a file system that ignores case (Windows,
    // FAT) gives the entry's own name, as one that tells case apart does.
    std::vector<std::string> matches;
    for (const std::string& entry : EntriesOfCurrentFolder()) {
        if (entry == name) return entry;
        if (EqualIgnoringAsciiCase(entry, name)) matches.push_back(entry);
    }
    if (matches.size() == 1) return matches.front();
    if (matches.size() > 1) return std::nullopt;
    // A folder that may not be listed still lets the name be looked up.
    const std::string exact(name);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(PathOf(exact), ec))) return exact;
    return std::nullopt;
}

std::vector<std::string> EntriesOfCurrentFolder() {
    std::vector<std::string> entries;
    std::error_code ec;
    fs::directory_iterator it(".", ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        entries.push_back(NameOf(it->path().filename()));
    }
    return entries;
}

}  // namespace conversion
