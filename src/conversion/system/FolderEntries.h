#pragma once

// The entries of the current folder as the run finds and removes them: by name, whatever
// the letter case, never following a link to remove what it leads to. The system is asked
// through the run's table of calls (SystemCalls.h), one implementation per platform
// (FolderEntries_posix.cpp, FolderEntries_windows.cpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/SystemCallsFwd.h"

namespace conversion {

// Whether the entry is a file or a link, not a folder, nor missing.
bool IsFileOrLink(const SystemCalls& calls, const std::string& name);

// Whether the entry is a symbolic link (on Windows, any reparse point), not followed.
bool IsLink(const SystemCalls& calls, const std::string& name);

// Whether the entry is a regular file itself, not a link to one.
bool IsRegularFile(const SystemCalls& calls, const std::string& name);

// Whether the entry is known to be a folder: not where its kind cannot be read, so that an
// old file the system fails to describe is still treated as a file, and kept.
bool IsFolder(const SystemCalls& calls, const std::string& name);

// Whether there is an entry of the name at all, of any kind; a link is not followed.
bool HasEntry(const SystemCalls& calls, const std::string& name);

// The size of the file that `name` leads to; nothing where there is none.
std::optional<std::uint64_t> SizeOfFile(const SystemCalls& calls, const std::string& name);

// The entry of the current folder that `name` stands for: the name itself when it exists,
// otherwise the only entry equal to it when ASCII letter case is ignored. Nothing when no
// entry or more than one matches.
std::optional<std::string> ResolveEntryName(const SystemCalls& calls, std::string_view name);

// The names of the current folder's entries; none where it cannot be listed, and those
// listed so far where the listing fails on the way.
std::vector<std::string> EntriesOfCurrentFolder(const SystemCalls& calls);

}  // namespace conversion
