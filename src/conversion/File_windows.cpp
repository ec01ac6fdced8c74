// The file layer's Windows side. Handles are opened in binary by nature (there is no text
// mode below the C runtime), names are UTF-8 turned into UTF-16 for the wide calls, and the
// reason of a failure is the system's own message.

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "File.h"
#include "SystemCalls.h"

namespace conversion {

namespace windows {
SystemCalls& Calls() {
    static SystemCalls calls{::ReadFile,     ::WriteFile,        ::SetFilePointerEx,
                             ::SetEndOfFile, ::FlushFileBuffers, ::CloseHandle};
    return calls;
}
}  // namespace windows

namespace {

using windows::Calls;

std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
    return narrow;
}

[[noreturn]] void Fail(const char* operation, const std::string& name,
                       DWORD error = GetLastError()) {
    throw FileError(operation, name, windows::SystemMessage(error));
}

// Others may read the files while they are open, as on POSIX, but not change them.
HANDLE OpenHandle(const std::string& name, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(Wide(name).c_str(), access, FILE_SHARE_READ, nullptr, disposition, flags,
                       nullptr);
}

}  // namespace

std::string windows::SystemMessage(DWORD error) {
    wchar_t* message = nullptr;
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

void File::Release() noexcept {
    if (std::exchange(open_, false)) Calls().CloseHandle(handle_);
}

File File::OpenForReading(const std::string& name) {
    const HANDLE handle = OpenHandle(name, GENERIC_READ, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (handle == INVALID_HANDLE_VALUE) Fail("open", name);
    LARGE_INTEGER size{};
    const bool disk = GetFileType(handle) == FILE_TYPE_DISK;
    if (!disk || !GetFileSizeEx(handle, &size)) {
        const DWORD error = GetLastError();
        Calls().CloseHandle(handle);
        if (!disk) throw FileError("open", name, "Not a regular file");
        Fail("open", name, error);
    }
    return File(handle, name, false, static_cast<std::uint64_t>(size.QuadPart));
}

File File::OpenForWriting(const std::string& name) {
    bool created = true;
    HANDLE handle =
        OpenHandle(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        created = false;
        // Windows refuses to write a read-only file. Said here as well, so that the rule holds
        // where the attribute is only advisory, as under Wine running as root.
        const DWORD attributes = GetFileAttributesW(Wide(name).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            Fail("open", name, ERROR_ACCESS_DENIED);
        }
        handle =
            OpenHandle(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    }
    if (handle == INVALID_HANDLE_VALUE) Fail("open", name);
    return File(handle, name, created, 0);
}

std::size_t File::ReadSome(std::uint8_t* out, std::size_t size) {
    const auto request = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    DWORD got = 0;
    if (!Calls().ReadFile(handle_, out, request, &got, nullptr)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        Fail("read", name_);
    }
    return got;
}

std::size_t File::WriteSome(const std::uint8_t* bytes, std::size_t size) {
    const auto request = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    DWORD put = 0;
    if (!Calls().WriteFile(handle_, bytes, request, &put, nullptr)) Fail("write", name_);
    if (put == 0) Fail("write", name_, ERROR_WRITE_FAULT);
    return put;
}

void File::StartWriteOut(std::uint64_t, std::size_t) noexcept {
    // Nothing to ask: the system's lazy writer starts writing accepted bytes out by itself.
}

void File::SyncData() {
    if (!Calls().FlushFileBuffers(handle_)) Fail("sync", name_);
}

void File::Truncate(std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
        Fail("cut", name_, ERROR_FILE_TOO_LARGE);
    }
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(length);
    if (!Calls().SetFilePointerEx(handle_, position, nullptr, FILE_BEGIN) ||
        !Calls().SetEndOfFile(handle_)) {
        Fail("cut", name_);
    }
}

void File::Sync() {
    if (!Calls().FlushFileBuffers(handle_)) Fail("sync", name_);
}

void File::SyncFolder() const {
    // Nothing to do: Windows gives an ordinary program no flush of a folder. The entry is
    // file-system metadata, which NTFS keeps in its journal.
}

void File::Close() {
    if (std::exchange(open_, false) && !Calls().CloseHandle(handle_)) Fail("close", name_);
}

}  // namespace conversion
