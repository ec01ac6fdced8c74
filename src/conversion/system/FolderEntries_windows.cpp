// The current folder's entries on Windows: its list found with FindFirstFileW, and an entry's
// attributes, which a link has of its own.

#include <windows.h>

#include <memory>
#include <string_view>

#include "conversion/SystemCalls.h"
#include "system/FileSystem.h"
#include "windows/Utf16.h"

namespace conversion {

using windows::Wide;

bool IsFileOrLink(const SystemCalls& calls, const std::string& name) {
    const DWORD attributes = calls.GetFileAttributesW(Wide(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsLink(const SystemCalls& calls, const std::string& name) {
    const DWORD attributes = calls.GetFileAttributesW(Wide(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsRegularFile(const SystemCalls& calls, const std::string& name) {
    const DWORD attributes = calls.GetFileAttributesW(Wide(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

bool IsFolder(const SystemCalls& calls, const std::string& name) {
    const DWORD attributes = calls.GetFileAttributesW(Wide(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool HasEntry(const SystemCalls& calls, const std::string& name) {
    return calls.GetFileAttributesW(Wide(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::optional<std::uint64_t> SizeOfFile(const SystemCalls& calls, const std::string& name) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!calls.GetFileAttributesExW(Wide(name).c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::nullopt;
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::vector<std::string> EntriesOfCurrentFolder(const SystemCalls& calls) {
    std::vector<std::string> entries;
    WIN32_FIND_DATAW found{};
    const HANDLE search = calls.FindFirstFileW(L".\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    const auto close = [&calls](HANDLE handle) { calls.FindClose(handle); };
    const std::unique_ptr<void, decltype(close)> held(search, close);
    // Its end and its failure alike end the list.
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..") entries.push_back(windows::Narrow(found.cFileName));
    } while (calls.FindNextFileW(search, &found));
    return entries;
}

}  // namespace conversion
