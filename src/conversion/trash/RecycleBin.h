#pragma once

// The Recycle Bin, as Explorer's Delete uses it: the shell's file operation (IFileOperation),
// with no dialog or progress window, a read-only file and a link (as the link) included. The
// shell deletes for good, without a word, what its Recycle Bin will not keep (a removable
// drive has none; a file too large for it; a bin set to delete at once), as Explorer's Delete
// does there. Which of the two it did is told by what it reports after the deletion: the
// item it made in the Recycle Bin, or none (PostDeleteItem's psiNewlyCreated, the documented
// answer). The flags it announces before are not documented well enough to refuse a
// deletion by: a recycle announced without TSF_DELETE_RECYCLE_IF_POSSIBLE would be refused,
// and the old file then lost to the replacing rename.

#include <windows.h>

#include <shellapi.h>
#include <shobjidl.h>

#include <optional>
#include <string>

namespace conversion {

// Watches one deletion of the shell's, and tells afterwards what became of the file.
class RecycleOnlySink final : public IFileOperationProgressSink {
  public:
    // Whether the shell's Recycle Bin has the file.
    bool Recycled() const { return recycled_; }
    // Whether the shell deleted it for good instead.
    bool Deleted() const { return deleted_; }

    HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem* item) override;
    HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD flags, IShellItem* item, HRESULT result,
                                             IShellItem* newlyCreated) override;

    // Lives on its owner's stack, for the one operation: counting is not needed.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT,
                                             IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                           IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                           IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT,
                                          IShellItem*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }

  private:
    bool recycled_ = false;
    bool deleted_ = false;
};

// The shell's calls, loaded when an old file is first to go (windows/SystemLibrary.h), or a
// test's.
struct ShellCalls {
    HRESULT(WINAPI* initialize)(LPVOID, DWORD);
    void(WINAPI* uninitialize)();
    HRESULT(WINAPI* create)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*);
    HRESULT(WINAPI* itemFromPath)(PCWSTR, IBindCtx*, REFIID, void**);
    int(WINAPI* fileOperation)(LPSHFILEOPSTRUCTW);
};
ShellCalls SystemShellCalls();

// Moves the entry of the current folder with this name to the Recycle Bin. Returns whether
// it is gone from its place: in the Recycle Bin, or deleted for good by the shell where the
// bin would not keep it; where it is not gone, it is still there as it was. Runs on a thread
// of the file layer's, which it makes a single-threaded apartment for the shell's objects.
// A path longer than the shell takes (MAX_PATH) is handed to it in its short form.
bool MoveToRecycleBin(const std::string& name, const ShellCalls& shell = SystemShellCalls());

// Why the Recycle Bin could not be handed the old file of the current folder: its path is too
// long for the shell even in its short form. Asked before anything moves, as the file would
// otherwise be deleted for want of a bin.
std::optional<std::string> RecycleBinRefusal();

}  // namespace conversion
