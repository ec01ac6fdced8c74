#pragma once

// The entries of the current folder as the run finds and removes them: by name, whatever
// the letter case, never following a link to remove what it leads to.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace conversion {

// Whether the entry is a file or a link, not a folder, nor missing.
bool IsFileOrLink(const std::string& name);

// The size of the file that `name` leads to; nothing where there is none.
std::optional<std::uint64_t> SizeOfFile(const std::string& name);

// The entry of the current folder that `name` stands for: the name itself when it exists,
// otherwise the only entry equal to it when ASCII letter case is ignored. Nothing when no
// entry or more than one matches.
std::optional<std::string> ResolveEntryName(std::string_view name);

// The names of the current folder's entries; none where it cannot be listed.
std::vector<std::string> EntriesOfCurrentFolder();

}  // namespace conversion
