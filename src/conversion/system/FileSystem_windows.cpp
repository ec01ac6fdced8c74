// The file layer's Windows side: the system's calls, and the system's ways of telling a file
// on a disk and a file's identity. Handles are opened in binary by nature (there is no text
// mode below the C runtime), names are UTF-8 turned into UTF-16 for the wide calls, and the
// reason of a failure is the system's own message.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conversion/SystemCalls.h"
#include "files/FileError.h"
#include "run/OldFile.h"
#include "system/FileSystem.h"
#include "windows/Utf16.h"

namespace conversion {

// Each row's system function, called with the arguments the row's type gives it.
SystemCallsPtr RealSystemCalls() {
    static const SystemCallsPtr calls = std::make_shared<const SystemCalls>(SystemCalls{
#define PELLAMOR_CALL(name, type) .name = [](auto... arguments) { return ::name(arguments...); },
#include PELLAMOR_SYSTEM_CALL_ROWS
#undef PELLAMOR_CALL
    });
    return calls;
}

namespace {

using windows::Wide;

[[noreturn]] void Fail(const char* operation, const std::string& name,
                       DWORD error = GetLastError()) {
    throw FileError(operation, name, windows::SystemMessage(error));
}

// Another program's momentary hold of a file. Antivirus scanners, the search indexer, sync
// and backup clients open a file for a moment once another program has closed or changed
// it, most of them without FILE_SHARE_DELETE. A call that such an open refuses is made again
// after waits of 10 ms that double up to half a second, 5 s of waits in all, so that only a
// refusal that outlasts them counts, and then as any other. What counts as such a hold:
// - ERROR_SHARING_VIOLATION: another open of the file shares less than this one asks for;
// - ERROR_LOCK_VIOLATION: another program has locked a part of the file;
// - ERROR_ACCESS_DENIED, of a removal or a rename alone, where no entry it concerns is
//   read-only or a folder and each may be opened for its deletion (an open that shares
//   everything, so that only the file's access list can refuse it): what refuses it then is
//   another program's open, as Windows refuses a rename over a file held open, and keeps a
//   file deleted while open until it is closed. An open is denied access by the access list
//   or the read-only attribute alone: for it, as for any other error, that is an answer.
// The waits are the table's, so that a test runs them on a clock of its own.
constexpr DWORD FirstHoldWait = 10, LongestHoldWait = 500, AllHoldWaits = 5000;  // ms

// Makes `attempt` until it works, or until its failure, the thread's last error, is no hold
// that `held` knows or has outlasted the waits; that error is then the thread's last again.
template <typename Attempt, typename Held>
bool WaitOutHolds(const SystemCalls& calls, Attempt&& attempt, Held&& held) {
    DWORD waited = 0;
    for (DWORD wait = FirstHoldWait;; wait = std::min(2 * wait, LongestHoldWait)) {
        if (attempt()) return true;
        const DWORD error = GetLastError();
        if (waited >= AllHoldWaits || !held(error)) {
            SetLastError(error);
            return false;
        }
        wait = std::min(wait, AllHoldWaits - waited);
        // Cut short by an ending (EndingWaitsWhen): the refusal counts now.
        if (calls.SleepEx(wait, FALSE) == WAIT_IO_COMPLETION) {
            SetLastError(error);
            return false;
        }
        waited += wait;
    }
}

bool HeldOpen(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// What refuses this process an open of the entry for its deletion that shares everything: 0
// where nothing does, a hold (HeldOpen) where another program has it open without delete
// sharing, ERROR_ACCESS_DENIED where its access list denies it.
DWORD DeletionOpenRefused(const SystemCalls& calls, const std::wstring& name) {
    const HANDLE native = calls.CreateFileW(
        name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (native == INVALID_HANDLE_VALUE) return GetLastError();
    calls.CloseHandle(native);
    return 0;
}

// Whether `error`, of a removal or a rename of `entries`, is another program's hold.
bool HeldFromRemoval(const SystemCalls& calls, DWORD error,
                     std::initializer_list<const std::wstring*> entries) {
    if (HeldOpen(error)) return true;
    if (error != ERROR_ACCESS_DENIED) return false;
    for (const std::wstring* entry : entries) {
        const DWORD attributes = calls.GetFileAttributesW(entry->c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;  // not there: not what refuses
        if (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) return false;
        if (DeletionOpenRefused(calls, *entry) == ERROR_ACCESS_DENIED) return false;
    }
    return true;
}

// Others may read the files while they are open, as on POSIX, but not change them.
HANDLE OpenHandle(const SystemCalls& calls, const std::string& name, DWORD access,
                  DWORD disposition, DWORD flags) {
    const std::wstring wide = Wide(name);
    HANDLE native = INVALID_HANDLE_VALUE;
    WaitOutHolds(
        calls,
        [&] {
            native = calls.CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, disposition,
                                       flags, nullptr);
            return native != INVALID_HANDLE_VALUE;
        },
        HeldOpen);
    return native;
}

std::uint64_t TimeOf(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The 128-bit file id where the file system gives one (ReFS and Dev Drives need all of it);
// the older 64-bit index where the call is refused, as on Windows 7 or older file systems, or
// where the id is 0 and the index is not. A user-mode file system may give every file the id
// and the index 0: then the file's size and times tell it apart, so that two files are never
// taken for one.
std::optional<FileIdentity> IdentityOfHandle(const SystemCalls& calls, HANDLE handle) {
    std::optional<FileIdentity> identity;
    FILE_ID_INFO id{};
    if (calls.GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id)) {
        std::uint64_t low = 0, high = 0;
        for (int i = 0; i < 8; ++i) {
            low |= static_cast<std::uint64_t>(id.FileId.Identifier[i]) << (8 * i);
            high |= static_cast<std::uint64_t>(id.FileId.Identifier[8 + i]) << (8 * i);
        }
        identity = FileIdentity{id.VolumeSerialNumber, low, high};
        if (low != 0 || high != 0) return identity;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!calls.GetFileInformationByHandle(handle, &info)) return identity;
    const std::uint64_t index =
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    FileIdentity known{info.dwVolumeSerialNumber, index, 0};
    if (index == 0) {
        known.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        known.created = TimeOf(info.ftCreationTime);
        known.written = TimeOf(info.ftLastWriteTime);
    }
    return known;
}

// Keeps an open file only when it is a file on a disk, not a pipe, a console or a device.
system::OpenFile KeepRegular(const SystemCalls& calls, HANDLE native, const std::string& name) {
    if (native == INVALID_HANDLE_VALUE) Fail("open", name);
    system::OpenFile file{Handle(calls, native)};
    if (calls.GetFileType(native) != FILE_TYPE_DISK) {
        throw FileError("open", name, "Not a regular file");
    }
    const auto identity = IdentityOfHandle(calls, native);
    if (!identity) Fail("open", name);
    file.identity = *identity;
    LARGE_INTEGER size{};
    if (!calls.GetFileSizeEx(native, &size)) Fail("open", name);
    file.size = static_cast<std::uint64_t>(size.QuadPart);
    return file;
}

}  // namespace

void Handle::CloseQuietly() noexcept {
    if (std::exchange(open_, false)) calls_->CloseHandle(native_);
}

std::optional<FileIdentity> IdentityOf(const SystemCalls& calls, const std::string& name) {
    // No access asked for and every sharing allowed: only the identity is wanted, and it must
    // be had even while another program holds the file.
    const HANDLE native = calls.CreateFileW(
        Wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (native == INVALID_HANDLE_VALUE) return std::nullopt;
    const Handle handle(calls, native);
    return IdentityOfHandle(calls, native);
}

namespace system {

OpenFile OpenForReading(const SystemCalls& calls, const std::string& name) {
    return KeepRegular(calls,
                       OpenHandle(calls, name, GENERIC_READ, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN),
                       name);
}

// The handle is asynchronous (FILE_FLAG_OVERLAPPED) so that the writer's thread and the sync
// helper's may use it at once: the calls on a synchronous handle take turns, a write waiting
// out a whole sync. A second handle for the sync would need write access, which only a file
// shared for writing gives, opening the new file to other writers while it is made.
OpenFile OpenForWriting(const SystemCalls& calls, const std::string& name, Existing existing,
                        const std::string& shownName) {
    constexpr DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED;
    bool created = existing != Existing::Only;
    HANDLE native = created
                        ? OpenHandle(calls, name, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, flags)
                        : INVALID_HANDLE_VALUE;
    if ((native == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS &&
         existing == Existing::WrittenOver) ||
        existing == Existing::Only) {
        created = false;
        // Windows refuses to write a read-only file. Said here as well, so that the rule holds
        // where the attribute is only advisory, as under Wine running as root.
        const DWORD attributes = calls.GetFileAttributesW(Wide(name).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            Fail("open", shownName, ERROR_ACCESS_DENIED);
        }
        native = OpenHandle(calls, name, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, flags);
    }
    OpenFile file = KeepCreatedOrRemove(calls, name, created && native != INVALID_HANDLE_VALUE,
                                        [&] { return KeepRegular(calls, native, shownName); });
    file.created = created;
    return file;
}

std::size_t ReadSome(const SystemCalls& calls, Handle::Native handle, const std::string& name,
                     std::uint8_t* out, std::size_t size) {
    const auto request = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    DWORD got = 0;
    if (!calls.ReadFile(handle, out, request, &got, nullptr)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        Fail("read", name);
    }
    return got;
}

std::size_t WriteSome(const SystemCalls& calls, Handle::Native handle, const std::string& name,
                      const std::uint8_t* bytes, std::size_t size, std::uint64_t offset) {
    const auto request = static_cast<DWORD>(std::min<std::size_t>(size, MAXDWORD));
    // An event of the write's own: the handle itself is signalled by any of its calls that
    // ends, the helper's sync among them.
    const HANDLE event = calls.CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) Fail("write", name);
    const Handle done(calls, event);
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    at.hEvent = event;
    DWORD put = 0;
    if (!calls.WriteFile(handle, bytes, request, &put, &at)) {
        if (GetLastError() != ERROR_IO_PENDING) Fail("write", name);
        if (!calls.GetOverlappedResult(handle, &at, &put, TRUE)) Fail("write", name);
    }
    if (put == 0) Fail("write", name, ERROR_WRITE_FAULT);
    return put;
}

void StartWriteOut(const SystemCalls&, Handle::Native, std::uint64_t, std::size_t) noexcept {
    // Nothing to ask: the system's lazy writer starts writing accepted bytes out by itself.
}

void SyncData(const SystemCalls& calls, Handle::Native handle, const std::string& name) {
    if (!calls.FlushFileBuffers(handle)) Fail("sync", name);
}

void Sync(const SystemCalls& calls, Handle::Native handle, const std::string& name) {
    SyncData(calls, handle, name);
}

std::uint64_t SizeOf(const SystemCalls& calls, Handle::Native handle, const std::string& name) {
    LARGE_INTEGER size{};
    if (!calls.GetFileSizeEx(handle, &size)) Fail("find the length of", name);
    return static_cast<std::uint64_t>(size.QuadPart);
}

void SetLength(const SystemCalls& calls, Handle::Native handle, const std::string& name,
               std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
        Fail("set the length of", name, ERROR_FILE_TOO_LARGE);
    }
    // The file's pointer serves only this: the writes say where they go.
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(length);
    if (!calls.SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) ||
        !calls.SetEndOfFile(handle)) {
        Fail("set the length of", name);
    }
}

namespace {

// The current folder's path, however long, with a backslash at its end, as the calls on a
// share's path want it.
std::optional<std::wstring> CurrentFolderPath(const SystemCalls& calls) {
    std::wstring path(MAX_PATH + 1, L'\0');
    // A second try for a folder longer than the first guess, and a third should the current
    // folder change between them.
    for (int tries = 0; tries < 3; ++tries) {
        const DWORD length =
            calls.GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
        if (length == 0) return std::nullopt;
        if (length < path.size()) {
            path.resize(length);
            if (path.empty() || path.back() != L'\\') path += L'\\';
            return path;
        }
        path.assign(length + 1, L'\0');  // the length asked for counts the final null
    }
    return std::nullopt;
}

// The root of the volume that holds `folder`: a drive, or the folder where a volume is
// mounted. It is never longer than the folder's path.
std::optional<std::wstring> VolumeOf(const SystemCalls& calls, const std::wstring& folder) {
    std::wstring root(folder.size() + 2, L'\0');
    if (!calls.GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
        return std::nullopt;
    }
    root.resize(std::wcslen(root.c_str()));
    return root;
}

}  // namespace

// The volume of the current folder itself, a volume mounted in a folder or reached through a
// junction included, not the root of the current drive.
std::optional<VolumeSpace> SpaceOfCurrentFolder(const SystemCalls& calls) {
    const auto here = CurrentFolderPath(calls);
    ULARGE_INTEGER available{};
    if (!here || !calls.GetDiskFreeSpaceExW(here->c_str(), &available, nullptr, nullptr)) {
        return std::nullopt;
    }
    // A share or a mount point may not tell its clusters; a sector is the least they take.
    std::uint64_t block = 512;
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
    if (const auto root = VolumeOf(calls, *here);
        root && calls.GetDiskFreeSpaceW(root->c_str(), &sectorsPerCluster, &bytesPerSector,
                                        &freeClusters, &clusters)) {
        block = static_cast<std::uint64_t>(sectorsPerCluster) * bytesPerSector;
    }
    return VolumeSpace{available.QuadPart, block};
}

// Asked of the current folder opened as a folder, with no access, rather than of its volume's
// root: a root asked by name is opened as a device, which Wine refuses to a user, saying so on
// the terminal at every run, for the label and serial this does not need.
std::optional<FileSizeLimit> FileSizeLimitOfCurrentFolder(const SystemCalls& calls) {
    const HANDLE folder =
        calls.CreateFileW(L".", 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
    const Handle held(calls, folder);
    // A file system's name is short: MAX_PATH + 1 is what the call's documentation asks for.
    wchar_t name[MAX_PATH + 1] = L"";
    if (!calls.GetVolumeInformationByHandleW(folder, nullptr, 0, nullptr, nullptr, nullptr, name,
                                             MAX_PATH + 1)) {
        return std::nullopt;
    }
    // FAT12, FAT16 and FAT32 keep sizes in 32 bits; exFAT and NTFS do not.
    const std::wstring system(name);
    if (system == L"FAT32" || system == L"FAT") {
        return FileSizeLimit{system == L"FAT32" ? "FAT32" : "FAT", 0xFFFF'FFFFull};
    }
    return std::nullopt;
}

bool RemoveEntry(const SystemCalls& calls, const std::string& name) {
    // DeleteFileW removes a link itself and refuses a folder.
    const std::wstring wide = Wide(name);
    return WaitOutHolds(
        calls, [&] { return calls.DeleteFileW(wide.c_str()) != 0; },
        [&](DWORD error) { return HeldFromRemoval(calls, error, {&wide}); });
}

bool RemoveUnusedFile(const SystemCalls& calls, const std::string& name) {
    // A file a run writes is open without delete sharing: DeleteFileW refuses it.
    return RemoveEntry(calls, name);
}

unsigned long ProcessId() { return GetCurrentProcessId(); }

bool WaitingOutHolds(const SystemCalls& calls, const std::string& name,
                     const std::function<bool()>& attempt) {
    // What refused it is told by an open for the entry's deletion, made once it is refused.
    const std::wstring wide = Wide(name);
    return WaitOutHolds(
        calls,
        [&] {
            if (attempt()) return true;
            const DWORD refused = HasEntry(calls, name) ? DeletionOpenRefused(calls, wide) : 0;
            SetLastError(refused);
            return false;
        },
        HeldOpen);
}

SystemCallsPtr EndingWaitsWhen(const SystemCallsPtr& calls, std::function<bool()> ended) {
    // On the system's own clock a wait is made in slices, so that an ending is seen within
    // one; a test's clock, which passes at once, is asked for each wait whole, as before.
    using Sleep = DWORD(WINAPI*)(DWORD, BOOL);
    const Sleep* const own = calls->SleepEx.target<Sleep>();
    const DWORD slice = own && *own == &::SleepEx ? 20 : INFINITE;  // ms
    SystemCalls waits = *calls;
    waits.SleepEx = [sleep = calls->SleepEx, ended = std::move(ended), slice](DWORD ms,
                                                                              BOOL) -> DWORD {
        for (DWORD left = ms; left > 0;) {
            if (ended()) return WAIT_IO_COMPLETION;
            const DWORD part = std::min(left, slice);
            sleep(part, FALSE);
            left -= part;
        }
        return ended() ? WAIT_IO_COMPLETION : 0;
    };
    return std::make_shared<const SystemCalls>(std::move(waits));
}

SystemCallsPtr NotWaiting(const SystemCallsPtr& calls) {
    SystemCalls own = *calls;
    own.SleepEx = [](DWORD, BOOL) -> DWORD { throw WouldWait{}; };
    return std::make_shared<const SystemCalls>(std::move(own));
}

bool MayRemoveEntry(const SystemCalls& calls, const std::string& name) {
    // A file that another program holds open without FILE_SHARE_DELETE cannot be opened for
    // its removal until it is closed. A read-only file goes at the end as any other: the
    // rename that replaces it ignores, or clears, the attribute, and the Recycle Bin takes it.
    const std::wstring wide = Wide(name);
    DWORD refused = 0;
    WaitOutHolds(
        calls,
        [&] {
            refused = DeletionOpenRefused(calls, wide);
            SetLastError(refused);
            return refused == 0;
        },
        HeldOpen);
    return refused != ERROR_ACCESS_DENIED && !HeldOpen(refused);
}

namespace {

// FileRenameInfoEx and its flags, which Windows 10 offers from version 1709 on (the flag that
// ignores the read-only attribute from 1809): the headers for the oldest Windows this program
// runs on name none of them.
constexpr auto FileRenameInfoExClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD RenameReplaceIfExists = 0x1, RenamePosixSemantics = 0x2,
                RenameIgnoreReadOnly = 0x40;

// What an older Windows, or a file system without POSIX semantics (FAT32, exFAT, a share),
// answers a rename through FileRenameInfoEx.
bool RenameExNotOffered(DWORD error) {
    return error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION || error == ERROR_CALL_NOT_IMPLEMENTED;
}

enum class ByHandle { Renamed, Refused, NotOffered };

// `from` given the name `to`, replacing it in one step with POSIX semantics: another
// program's open of `to` that shares deletion does not block it, and a read-only `to` goes
// as any other. Refused leaves the reason the thread's last error.
ByHandle RenameByHandle(const SystemCalls& calls, const std::wstring& from,
                        const std::wstring& to) {
    const HANDLE native = calls.CreateFileW(
        from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (native == INVALID_HANDLE_VALUE) return ByHandle::Refused;
    // The name follows the structure's fixed part; its first field is a BOOLEAN in the older
    // headers and the flags' DWORD in the newer ones, at the same place.
    std::vector<std::uint8_t> info(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t), 0);
    auto* const rename = reinterpret_cast<FILE_RENAME_INFO*>(info.data());
    const DWORD flags = RenameReplaceIfExists | RenamePosixSemantics | RenameIgnoreReadOnly;
    std::memcpy(info.data(), &flags, sizeof flags);
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, to.c_str(), to.size() * sizeof(wchar_t));
    const BOOL renamed = calls.SetFileInformationByHandle(
        native, FileRenameInfoExClass, info.data(), static_cast<DWORD>(info.size()));
    const DWORD error = GetLastError();
    calls.CloseHandle(native);
    if (renamed) return ByHandle::Renamed;
    if (RenameExNotOffered(error)) return ByHandle::NotOffered;
    SetLastError(error);
    return ByHandle::Refused;
}

// Gives the entry `name` these attributes, quietly: FILE_ATTRIBUTE_NORMAL stands only alone,
// and times of 0 are left as they are.
void SetAttributesOf(const SystemCalls& calls, const std::wstring& name, DWORD attributes) {
    const HANDLE native = calls.CreateFileW(
        name.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (native == INVALID_HANDLE_VALUE) return;
    const Handle held(calls, native);
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
    calls.SetFileInformationByHandle(native, FileBasicInfo, &basic, sizeof basic);
}

}  // namespace

void Rename(const SystemCalls& calls, const std::string& from, const std::string& to,
            Replace replace) {
    // Write-through matters where the move is made as a copy; within one folder it is a
    // rename, which NTFS keeps in its journal.
    const DWORD flags =
        MOVEFILE_WRITE_THROUGH | (replace == Replace::Yes ? MOVEFILE_REPLACE_EXISTING : 0);
    const std::wstring source = Wide(from), target = Wide(to);
    // A replacing rename goes through FileRenameInfoEx where Windows offers it, MoveFileExW
    // otherwise, which refuses to replace a read-only file: its attribute is cleared for the
    // rename, and given back where the rename is refused.
    bool byHandle = replace == Replace::Yes;
    std::optional<DWORD> readOnlyCleared;
    const auto attempt = [&] {
        if (byHandle) {
            switch (RenameByHandle(calls, source, target)) {
                case ByHandle::Renamed:
                    return true;
                case ByHandle::Refused:
                    return false;
                case ByHandle::NotOffered:
                    byHandle = false;
                    break;
            }
            const DWORD attributes = calls.GetFileAttributesW(target.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
                !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                readOnlyCleared = attributes;
                SetAttributesOf(calls, target, attributes & ~FILE_ATTRIBUTE_READONLY);
            }
        }
        return calls.MoveFileExW(source.c_str(), target.c_str(), flags) != 0;
    };
    if (!WaitOutHolds(calls, attempt, [&](DWORD error) {
            return HeldFromRemoval(calls, error, {&source, &target});
        })) {
        const DWORD error = GetLastError();
        if (readOnlyCleared) SetAttributesOf(calls, target, *readOnlyCleared);
        Fail("give the new file the name", to, error);
    }
}

namespace {

// The bytes of `from` written to the new file `to`, synced and closed; removed again where
// any step fails.
void CopyWhole(const SystemCalls& calls, const std::string& from, const std::string& to) {
    OpenFile source = OpenForReading(calls, from);
    OpenFile copy = OpenForWriting(calls, to, Existing::Refused, to);
    try {
        std::vector<std::uint8_t> buffer(1024 * 1024);
        for (std::uint64_t at = 0;;) {
            const std::size_t got =
                ReadSome(calls, source.handle.Get(), from, buffer.data(), buffer.size());
            if (got == 0) break;
            for (std::size_t done = 0; done < got;) {
                done += WriteSome(calls, copy.handle.Get(), to, buffer.data() + done, got - done,
                                  at + done);
            }
            at += got;
        }
        Sync(calls, copy.handle.Get(), to);
        Close(calls, copy.handle, to);
    } catch (...) {
        copy.handle = Handle();
        RemoveEntry(calls, to);
        throw;
    }
}

}  // namespace

bool KeepUnderSecondName(const SystemCalls& calls, const std::string& name,
                         const std::string& aside, bool mayCopy) {
    const std::wstring existing = Wide(name), second = Wide(aside);
    const bool linked = WaitOutHolds(
        calls,
        [&] { return calls.CreateHardLinkW(second.c_str(), existing.c_str(), nullptr) != 0; },
        HeldOpen);
    if (!linked) {
        // FAT32 and exFAT have no second names: a copy, where there is room for one.
        if (!mayCopy) return false;
        try {
            CopyWhole(calls, name, aside);
        } catch (const FileError&) {
            return false;
        }
    }
    // The second name is durable before the name it keeps changes hands.
    try {
        SyncFolder(calls, aside);
    } catch (...) {
        RemoveEntry(calls, aside);
        throw;
    }
    return true;
}

// A read-only volume refuses the writes themselves, with the system's own words.
bool CurrentFolderIsReadOnly(const SystemCalls&) { return false; }

// Two runs in one folder keep apart by their files' sharing: a partial file being written is
// held open without delete sharing, and cannot be removed by another run.
FolderHold HoldCurrentFolder(const SystemCalls&, Handle&) { return FolderHold::Unavailable; }

// A new file takes the folder's inherited access list, as every file made there does. Of the
// old file's attributes it keeps the hidden one, which the user gave it: read-only would
// keep the next run from replacing it, and the others are the system's. Quietly, as the
// access on POSIX: a file system without the attribute (a share, say) shows the file.
std::optional<FileAccess> AccessOf(const SystemCalls& calls, const std::string& name) {
    const DWORD attributes = calls.GetFileAttributesW(Wide(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        return std::nullopt;
    }
    return FileAccess{attributes & FILE_ATTRIBUTE_HIDDEN, {}, {}};
}

std::optional<FileAccess> AccessNoWiderThan(const SystemCalls&, const std::string&) {
    return std::nullopt;
}

void GiveAccess(const SystemCalls& calls, const FileAccess& access, Handle::Native to) {
    FILE_BASIC_INFO basic{};
    if ((access.mode & FILE_ATTRIBUTE_HIDDEN) &&
        calls.GetFileInformationByHandleEx(to, FileBasicInfo, &basic, sizeof basic)) {
        // Times of 0 are left as they are; FILE_ATTRIBUTE_NORMAL stands only alone.
        basic.CreationTime.QuadPart = basic.LastAccessTime.QuadPart = 0;
        basic.LastWriteTime.QuadPart = basic.ChangeTime.QuadPart = 0;
        basic.FileAttributes =
            (basic.FileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_HIDDEN;
        calls.SetFileInformationByHandle(to, FileBasicInfo, &basic, sizeof basic);
    }
}

// The folder opened as a folder (FILE_FLAG_BACKUP_SEMANTICS), with the write access a flush
// needs, and flushed, which NTFS does for a folder. Skipped where the folder cannot be opened
// so, or its file system or a share refuses a folder's flush (FAT32 and exFAT may): its entry
// is then as durable as the file system's lazy writer, or NTFS's journal, has made it. An I/O
// error is a failure.
void SyncFolder(const SystemCalls& calls, const std::string& name) {
    const HANDLE folder = calls.CreateFileW(
        L".", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return;
    const Handle held(calls, folder);
    if (!calls.FlushFileBuffers(folder)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_INVALID_FUNCTION &&
            error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_PARAMETER &&
            error != ERROR_INVALID_HANDLE) {
            Fail("sync the folder of", name, error);
        }
    }
}

namespace {

constexpr std::size_t ReadBackBlock = 1024 * 1024;
// What unbuffered reads ask of offsets, sizes and buffers: a multiple of the sector size,
// which is 512 or 4096 bytes on the disks in use.
constexpr std::uint64_t SectorAlignment = 4096;

// Reads at `offset`; 0 at the end of the file.
std::size_t ReadAt(const SystemCalls& calls, HANDLE handle, const std::string& name,
                   std::uint8_t* out, std::size_t size, std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    if (!calls.ReadFile(handle, out, static_cast<DWORD>(size), &got, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) return 0;
        Fail("read back", name);
    }
    return got;
}

struct VirtualFree_ {
    void operator()(void* p) const { VirtualFree(p, 0, MEM_RELEASE); }
};

}  // namespace

// Every byte is read through a second handle of the file that bypasses the system's cache
// (FILE_FLAG_NO_BUFFERING), in whole sectors: a read that reaches past the end of the file
// gives the bytes there are. Where no such handle can be had, the file cannot be checked,
// which is a failure.
std::uint64_t ReadBack(const SystemCalls& calls, Handle::Native handle, const std::string& name,
                       std::uint64_t length,
                       const std::function<bool(std::span<const std::uint8_t>)>& take) {
    const std::unique_ptr<void, VirtualFree_> memory(
        VirtualAlloc(nullptr, ReadBackBlock, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!memory) Fail("read back", name);
    auto* const buffer = static_cast<std::uint8_t*>(memory.get());
    const HANDLE unbuffered = calls.ReOpenFile(
        handle, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_FLAG_NO_BUFFERING);
    if (unbuffered == INVALID_HANDLE_VALUE) {
        throw FileError("check", name,
                        "it could not be read from the disk past the system's cache (" +
                            windows::SystemMessage(GetLastError()) + ")");
    }
    const Handle direct(calls, unbuffered);
    std::uint64_t offset = 0;
    while (offset < length) {
        const std::uint64_t rest = std::min<std::uint64_t>(ReadBackBlock, length - offset);
        const auto want = static_cast<std::size_t>((rest + SectorAlignment - 1) / SectorAlignment *
                                                   SectorAlignment);
        const std::size_t got = ReadAt(calls, unbuffered, name, buffer, want, offset);
        if (got == 0) break;
        const auto useful = static_cast<std::size_t>(std::min<std::uint64_t>(got, rest));
        offset += useful;
        if (!take({buffer, useful})) break;
        if (got < want) break;  // the end of the file
    }
    return offset;
}

void Close(const SystemCalls& calls, Handle& handle, const std::string& name) {
    if (handle.Open() && !calls.CloseHandle(handle.Release())) Fail("close", name);
}

}  // namespace system
}  // namespace conversion
