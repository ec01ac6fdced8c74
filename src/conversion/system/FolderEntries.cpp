#include "system/FileSystem.h"

#include "conversion/AsciiCase.h"

namespace conversion {

std::optional<std::string> ResolveEntryName(const SystemCalls& calls, std::string_view name) {
    // Found in the folder's list first, so that a file system that ignores case (Windows,
    // FAT) gives the entry's own name, as one that tells case apart does.
    std::vector<std::string> matches;
    for (const std::string& entry : EntriesOfCurrentFolder(calls)) {
        if (entry == name) return entry;
        if (EqualIgnoringAsciiCase(entry, name)) matches.push_back(entry);
    }
    if (matches.size() == 1) return matches.front();
    if (matches.size() > 1) return std::nullopt;
    // A folder that may not be listed still lets the name be looked up.
    const std::string exact(name);
    if (HasEntry(calls, exact)) return exact;
    return std::nullopt;
}

}  // namespace conversion
