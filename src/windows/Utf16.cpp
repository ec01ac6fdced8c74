/*
 * Looks up a Windows error code's message and returns it trimmed, as UTF-8.
 */
#include "windows/Utf16.h"

namespace windows {

std::string SystemMessage(DWORD error) {
    wchar_t* message = nullptr;
    // ALLOCATE_BUFFER makes the call store a new buffer's address in message, hence the cast;
    // LocalFree releases it once text holds a copy.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length == 0) return "Windows error " + std::to_string(error);
    std::wstring text(message, length);
    LocalFree(message);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return Narrow(text);
}

}  // namespace windows
