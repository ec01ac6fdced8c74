// The current folder's entries on POSIX: its list read with readdir, and an entry's status
// with fstatat, a link followed only where the size of what it leads to is asked.

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

#include "conversion/SystemCalls.h"
#include "system/FileSystem.h"

namespace conversion {
namespace {

std::optional<struct stat> StatusOf(const SystemCalls& calls, const std::string& name, int flags) {
    struct stat st {};
    if (calls.fstatat(AT_FDCWD, name.c_str(), &st, flags) != 0) return std::nullopt;
    return st;
}

}  // namespace

bool IsFileOrLink(const SystemCalls& calls, const std::string& name) {
    const auto st = StatusOf(calls, name, AT_SYMLINK_NOFOLLOW);
    return st && !S_ISDIR(st->st_mode);
}

bool IsLink(const SystemCalls& calls, const std::string& name) {
    const auto st = StatusOf(calls, name, AT_SYMLINK_NOFOLLOW);
    return st && S_ISLNK(st->st_mode);
}

bool IsRegularFile(const SystemCalls& calls, const std::string& name) {
    const auto st = StatusOf(calls, name, AT_SYMLINK_NOFOLLOW);
    return st && S_ISREG(st->st_mode);
}

bool IsFolder(const SystemCalls& calls, const std::string& name) {
    const auto st = StatusOf(calls, name, AT_SYMLINK_NOFOLLOW);
    return st && S_ISDIR(st->st_mode);
}

bool HasEntry(const SystemCalls& calls, const std::string& name) {
    return StatusOf(calls, name, AT_SYMLINK_NOFOLLOW).has_value();
}

std::optional<std::uint64_t> SizeOfFile(const SystemCalls& calls, const std::string& name) {
    const auto st = StatusOf(calls, name, 0);
    if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st->st_size);
}

std::vector<std::string> EntriesOfCurrentFolder(const SystemCalls& calls) {
    std::vector<std::string> entries;
    const auto close = [&calls](DIR* folder) { calls.closedir(folder); };
    const std::unique_ptr<DIR, decltype(close)> folder(calls.opendir("."), close);
    if (!folder) return entries;
    // Its end and its failure alike end the list.
    while (const dirent* const entry = calls.readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.emplace_back(name);
    }
    return entries;
}

}  // namespace conversion
