#pragma once

// The Recycle Bin, as Explorer's Delete uses it: the shell's file operation (IFileOperation),
// with no dialog or progress window, a read-only file and a link (as the link) included. The
// shell deletes for good, without a word, what its Recycle Bin will not keep (a removable
// drive has none; a file too large for it; a bin set to delete at once): a progress sink asks
// before every deletion and refuses any that would not recycle, so that the run decides what
// happens to the file instead, and the README can say truthfully where it went.

#include <windows.h>

#include <shobjidl.h>

#include <string>

namespace win32 {

// Watches one deletion of the shell's: refuses it where the shell would not recycle, and
// tells afterwards whether the file reached the Recycle Bin.
class RecycleOnlySink final : public IFileOperationProgressSink {
  public:
    // Whether the shell's Recycle Bin has the file.
    bool Recycled() const { return recycled_; }
    // Whether the shell would have deleted it for good, and was stopped.
    bool Refused() const { return refused_; }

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
    bool refused_ = false;
};

// Moves the entry of the current folder with this name to the Recycle Bin. Returns whether
// it is there; where it is not, the entry is still in its place. Runs on a thread of the file
// layer's, which it makes a single-threaded apartment for the shell's objects.
bool MoveToRecycleBin(const std::string& name);

}  // namespace win32
