#include "windows/SystemLibrary.h"

#include <string>

namespace windows {

HMODULE SystemLibrary(const wchar_t* name) {
    // Windows 7 without its update KB2533623 does not know the flag and refuses the call: the
    // DLL is then named by its full path in System32.
    if (const HMODULE module = LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
        return module;
    }
    if (GetLastError() != ERROR_INVALID_PARAMETER) return nullptr;
    // Asked for its length first: a system folder longer than MAX_PATH is had whole too.
    const UINT needed = GetSystemDirectoryW(nullptr, 0);
    if (needed == 0) return nullptr;
    std::wstring folder(needed, L'\0');
    const UINT length = GetSystemDirectoryW(folder.data(), needed);
    if (length == 0 || length >= needed) return nullptr;
    folder.resize(length);
    const std::wstring path = folder + L"\\" + name;
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace windows
