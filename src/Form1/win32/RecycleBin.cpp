#include "RecycleBin.h"

#include <windows.h>

#include <shellapi.h>

#include <vector>

#include "windows/SystemLibrary.h"
#include "windows/Utf16.h"

namespace win32 {

bool MoveToRecycleBin(const std::string& name) {
    // The shell is loaded only when an old file is to go (windows/SystemLibrary.h).
    const auto fileOperation = windows::SystemFunction<int(WINAPI*)(LPSHFILEOPSTRUCTW)>(
        L"shell32.dll", "SHFileOperationW");
    if (!fileOperation) return false;
    // The shell asks for a full path, in a list that ends with an empty name.
    const std::wstring relative = windows::Wide(name);
    const DWORD size = GetFullPathNameW(relative.c_str(), 0, nullptr, nullptr);
    if (size == 0) return false;
    std::vector<wchar_t> from(size + 1, L'\0');
    if (GetFullPathNameW(relative.c_str(), size, from.data(), nullptr) == 0) return false;
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.data();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NO_UI;
    return fileOperation(&operation) == 0 && !operation.fAnyOperationsAborted;
}

}  // namespace win32
