#pragma once

// Names are UTF-8 throughout the program. A std::filesystem path made from a plain narrow
// string would mean the ANSI code page on Windows, so paths are made from, and read as, UTF-8.

#include <filesystem>
#include <string>

namespace conversion {

inline std::filesystem::path PathOf(const std::string& name) {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

inline std::string NameOf(const std::filesystem::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}

}  // namespace conversion
