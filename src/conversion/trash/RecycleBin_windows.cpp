#include "trash/RecycleBin.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <optional>
#include <vector>

#include "windows/SystemLibrary.h"
#include "windows/Utf16.h"

namespace conversion {
namespace {

// A path the shell's calls take: shorter than MAX_PATH, which they do not go beyond.
constexpr std::size_t ShellPathLimit = MAX_PATH;

// What a call that fills a buffer of a size it is told gives, in a buffer that grows to the
// size the call asks for; empty where it fails.
template <typename Fill>
std::wstring Grown(Fill&& fill) {
    std::vector<wchar_t> buffer(ShellPathLimit, L'\0');
    for (int tries = 0; tries < 3; ++tries) {
        const DWORD size = fill(buffer.data(), static_cast<DWORD>(buffer.size()));
        if (size == 0) return {};
        if (size < buffer.size()) return std::wstring(buffer.data(), size);
        buffer.assign(size + 1, L'\0');
    }
    return {};
}

// The current folder's full path, with a backslash at its end.
std::wstring CurrentFolder() {
    std::wstring folder =
        Grown([](wchar_t* out, DWORD size) { return GetCurrentDirectoryW(size, out); });
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

// The entry's path as the shell takes it: the full one where it is short enough, otherwise
// the folder's short form (its 8.3 names) and the entry's own name; empty where even that is
// too long, or the volume keeps no short names.
std::wstring ShellPath(const std::string& name) {
    const std::wstring folder = CurrentFolder(), own = windows::Wide(name);
    if (folder.empty()) return {};
    if (folder.size() + own.size() < ShellPathLimit) return folder + own;
    const std::wstring shortFolder = Grown(
        [&](wchar_t* out, DWORD size) { return GetShortPathNameW(folder.c_str(), out, size); });
    if (shortFolder.empty() || shortFolder.size() + own.size() >= ShellPathLimit) return {};
    return shortFolder + own;
}

enum class Outcome { Gone, Stayed, NoFileOperation };

Outcome RecycleThroughFileOperation(const ShellCalls& shell, const std::wstring& path) {
    IFileOperation* operation = nullptr;
    const HRESULT created = shell.create(CLSID_FileOperation, nullptr, CLSCTX_ALL,
                                         IID_IFileOperation, reinterpret_cast<void**>(&operation));
    // A shell without the operation at all; any other failure keeps the file where it is.
    if (created == REGDB_E_CLASSNOTREG || created == E_NOINTERFACE) return Outcome::NoFileOperation;
    if (FAILED(created) || !operation) return Outcome::Stayed;
    Outcome outcome = Outcome::Stayed;
    IShellItem* item = nullptr;
    RecycleOnlySink sink;
    // FOF_ALLOWUNDO asks for the Recycle Bin on Windows 7, FOFX_RECYCLEONDELETE from Windows 8;
    // a shell that refuses the extended flag (Windows 7 may) runs without it.
    HRESULT flags = operation->SetOperationFlags(FOF_ALLOWUNDO | FOF_NO_UI | FOFX_RECYCLEONDELETE);
    if (FAILED(flags) && flags != E_NOTIMPL)
        flags = operation->SetOperationFlags(FOF_ALLOWUNDO | FOF_NO_UI);
    if (flags == E_NOTIMPL) {
        // An incomplete shell (Wine's): the older operation is all there is.
        outcome = Outcome::NoFileOperation;
    } else if (SUCCEEDED(flags) &&
               SUCCEEDED(shell.itemFromPath(path.c_str(), nullptr, IID_IShellItem,
                                            reinterpret_cast<void**>(&item))) &&
               item && SUCCEEDED(operation->DeleteItem(item, &sink))) {
        operation->PerformOperations();
        if (sink.Recycled() || sink.Deleted()) outcome = Outcome::Gone;
    }
    if (item) item->Release();
    operation->Release();
    return outcome;
}

// SHFileOperationW, where the shell has no IFileOperation: it cannot tell a recycle from a
// deletion, so a file it removed counts as recycled.
bool RecycleThroughOldOperation(const ShellCalls& shell, const std::wstring& path) {
    if (!shell.fileOperation) return false;
    std::vector<wchar_t> from(path.begin(), path.end());
    from.resize(from.size() + 2, L'\0');  // a list that ends with an empty name
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.data();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NO_UI;
    return shell.fileOperation(&operation) == 0 && !operation.fAnyOperationsAborted;
}

}  // namespace

HRESULT RecycleOnlySink::PreDeleteItem(DWORD, IShellItem*) { return S_OK; }

HRESULT RecycleOnlySink::PostDeleteItem(DWORD, IShellItem*, HRESULT result,
                                        IShellItem* newlyCreated) {
    // The shell names the file's new place in the Recycle Bin; a file deleted for good has
    // none.
    recycled_ = SUCCEEDED(result) && newlyCreated != nullptr;
    deleted_ = SUCCEEDED(result) && newlyCreated == nullptr;
    return S_OK;
}

HRESULT RecycleOnlySink::QueryInterface(REFIID id, void** object) {
    if (!object) return E_POINTER;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IFileOperationProgressSink)) {
        *object = static_cast<IFileOperationProgressSink*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ShellCalls SystemShellCalls() {
    using windows::SystemFunction;
    return {
        SystemFunction<HRESULT(WINAPI*)(LPVOID, DWORD)>(L"ole32.dll", "CoInitializeEx"),
        SystemFunction<void(WINAPI*)()>(L"ole32.dll", "CoUninitialize"),
        SystemFunction<HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*)>(
            L"ole32.dll", "CoCreateInstance"),
        SystemFunction<HRESULT(WINAPI*)(PCWSTR, IBindCtx*, REFIID, void**)>(
            L"shell32.dll", "SHCreateItemFromParsingName"),
        SystemFunction<int(WINAPI*)(LPSHFILEOPSTRUCTW)>(L"shell32.dll", "SHFileOperationW"),
    };
}

bool MoveToRecycleBin(const std::string& name, const ShellCalls& shell) {
    if (!shell.initialize || !shell.uninitialize || !shell.create || !shell.itemFromPath) {
        return false;
    }
    const std::wstring path = ShellPath(name);
    if (path.empty()) return false;
    // Only a file or a link goes: a folder of the old file's name is the user's, not the old
    // file, whatever an earlier look at it could not tell.
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
        return false;
    }
    const HRESULT initialized = shell.initialize(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(initialized) && initialized != RPC_E_CHANGED_MODE) return false;
    Outcome outcome = RecycleThroughFileOperation(shell, path);
    if (SUCCEEDED(initialized)) shell.uninitialize();
    if (outcome == Outcome::NoFileOperation) return RecycleThroughOldOperation(shell, path);
    return outcome == Outcome::Gone;
}

std::optional<std::string> RecycleBinRefusal() {
    // The longest name the run hands it: the old file's second name, with a process id of
    // ten digits.
    const std::string longest = "pellamor.ntr.old-4294967295";
    if (!ShellPath(longest).empty()) return std::nullopt;
    return "Cannot replace pellamor.ntr: the path of its folder is too long for the Recycle "
           "Bin, which takes paths of fewer than 260 characters, even in their short form. "
           "Nothing was changed. Move the folder to a shorter path, or move pellamor.ntr out "
           "of it, and convert again.";
}

}  // namespace conversion
