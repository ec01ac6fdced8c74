// The file layer's Windows side. Handles are opened in binary by nature (there is no text
// mode below the C runtime), names are UTF-8 turned into UTF-16 for the wide calls, and the
// reason of a failure is the system's own message.

#include <windows.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "File.h"
#include "SystemCalls.h"
#include "Utf16.h"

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

using windows::Narrow;
using windows::Wide;

[[noreturn]] void Fail(const char* operation, const std::string& name,
                       DWORD error = GetLastError()) {
    throw FileError(operation, name, windows::SystemMessage(error));
}

// Others may read the files while they are open, as on POSIX, but not change them.
HANDLE OpenHandle(const std::string& name, DWORD access, DWORD disposition, DWORD flags) {
    return CreateFileW(Wide(name).c_str(), access, FILE_SHARE_READ, nullptr, disposition, flags,
                       nullptr);
}

FileIdentity IdentityOfHandle(HANDLE handle, const std::string& name) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) Fail("open", name);
    return {info.dwVolumeSerialNumber,
            (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Keeps an open file only when it is a file on a disk, not a pipe, a console or a device.
Handle KeepRegular(HANDLE native, const std::string& name, FileIdentity& identity) {
    if (native == INVALID_HANDLE_VALUE) Fail("open", name);
    Handle handle(native);
    if (GetFileType(native) != FILE_TYPE_DISK) {
        throw FileError("open", name, "Not a regular file");
    }
    identity = IdentityOfHandle(native, name);
    return handle;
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

bool Handle::Close() noexcept {
    return !std::exchange(open_, false) || Calls().CloseHandle(native_);
}

std::optional<FileIdentity> IdentityOf(const std::string& name) {
    // No access asked for and every sharing allowed: only the identity is wanted, and it must
    // be had even while another program holds the file.
    const HANDLE native =
        CreateFileW(Wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (native == INVALID_HANDLE_VALUE) return std::nullopt;
    const Handle handle(native);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(native, &info)) return std::nullopt;
    return FileIdentity{
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

FileReader FileReader::Open(const std::string& name) {
    FileIdentity identity;
    Handle handle = KeepRegular(OpenHandle(name, GENERIC_READ, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN),
                                name, identity);
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle.Get(), &size)) Fail("open", name);
    return FileReader(std::move(handle), name, identity, static_cast<std::uint64_t>(size.QuadPart));
}

std::size_t FileReader::ReadSome(std::uint8_t* out, std::size_t size) {
    const auto request = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    DWORD got = 0;
    if (!Calls().ReadFile(handle_.Get(), out, request, &got, nullptr)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        Fail("read", name_);
    }
    return got;
}

void FileReader::Close() {
    if (!handle_.Close()) Fail("close", name_);
}

FileWriter FileWriter::Open(const std::string& name) {
    bool created = true;
    HANDLE native =
        OpenHandle(name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
    if (native == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
        created = false;
        // Windows refuses to write a read-only file. Said here as well, so that the rule holds
        // where the attribute is only advisory, as under Wine running as root.
        const DWORD attributes = GetFileAttributesW(Wide(name).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            Fail("open", name, ERROR_ACCESS_DENIED);
        }
        native =
            OpenHandle(name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    }
    FileIdentity identity;
    Handle handle = KeepRegular(native, name, identity);
    return FileWriter(std::move(handle), name, identity, created);
}

std::size_t FileWriter::WriteSome(const std::uint8_t* bytes, std::size_t size) {
    const auto request = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    DWORD put = 0;
    if (!Calls().WriteFile(handle_.Get(), bytes, request, &put, nullptr)) Fail("write", name_);
    if (put == 0) Fail("write", name_, ERROR_WRITE_FAULT);
    return put;
}

void FileWriter::StartWriteOut(std::uint64_t, std::size_t) noexcept {
    // Nothing to ask: the system's lazy writer starts writing accepted bytes out by itself.
}

void FileWriter::SyncData(Handle::Native handle, const std::string& name) {
    if (!Calls().FlushFileBuffers(handle)) Fail("sync", name);
}

void FileWriter::Truncate(std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
        Fail("cut", name_, ERROR_FILE_TOO_LARGE);
    }
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(length);
    if (!Calls().SetFilePointerEx(handle_.Get(), position, nullptr, FILE_BEGIN) ||
        !Calls().SetEndOfFile(handle_.Get())) {
        Fail("cut", name_);
    }
}

void FileWriter::Sync() {
    if (!Calls().FlushFileBuffers(handle_.Get())) Fail("sync", name_);
}

void FileWriter::SyncFolder() const {
    // Nothing to do: Windows gives an ordinary program no flush of a folder. The entry is
    // file-system metadata, which NTFS keeps in its journal.
}

void FileWriter::Close() {
    if (!handle_.Close()) Fail("close", name_);
}

}  // namespace conversion
