#pragma once

// Names compared as the program's files are found on a file system that tells letter case
// apart: ASCII letters alike in either case, every other byte as it is.

#include <cstddef>
#include <string_view>

namespace conversion {

inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace conversion
