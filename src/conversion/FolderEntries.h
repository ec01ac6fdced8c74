#pragma once

// The entries of the current folder as the run finds and removes them: by name, whatever
// the letter case, never following a link to remove what it leads to.

#include <optional>
#include <string>
#include <string_view>

namespace conversion {

// Removes a file or a link; never a folder. Returns whether the entry is gone.
bool RemoveFileOrLink(const std::string& name);

// The entry of the current folder that `name` stands for: the name itself when it exists,
// otherwise the only entry equal to it when ASCII letter case is ignored. Nothing when no
// entry or more than one matches.
std::optional<std::string> ResolveEntryName(std::string_view name);

}  // namespace conversion
