#include "Form1/win32/TaskbarButton.h"

#include <objbase.h>

namespace win32 {
namespace {

// COM is loaded from System32 only when a run first shows its progress, so that the program
// imports no more DLLs than it did and starts as quickly.
template <typename Function>
Function Ole32(const char* name) {
    static const HMODULE ole32 =
        LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    const FARPROC found = ole32 ? GetProcAddress(ole32, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

class ShellTaskbarButton : public TaskbarButton {
  public:
    ShellTaskbarButton(HWND window, ITaskbarList3* list) : window_(window), list_(list) {}
    ~ShellTaskbarButton() override { list_->Release(); }
    ShellTaskbarButton(const ShellTaskbarButton&) = delete;
    ShellTaskbarButton& operator=(const ShellTaskbarButton&) = delete;

    void SetProgressState(TBPFLAG state) override { list_->SetProgressState(window_, state); }
    void SetProgressValue(std::uint64_t done, std::uint64_t total) override {
        list_->SetProgressValue(window_, done, total);
    }

  private:
    HWND window_;
    ITaskbarList3* list_;
};

}  // namespace

std::unique_ptr<TaskbarButton> TaskbarButtonOf(HWND window) {
    const auto initialize = Ole32<HRESULT(WINAPI*)(LPVOID, DWORD)>("CoInitializeEx");
    const auto create =
        Ole32<HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*)>("CoCreateInstance");
    if (!initialize || !create) return nullptr;
    // The window's thread is a single-threaded apartment, as the shell's objects want it. COM
    // stays initialised for the rest of the process.
    const HRESULT initialized = initialize(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(initialized) && initialized != RPC_E_CHANGED_MODE) return nullptr;
    ITaskbarList3* list = nullptr;
    if (FAILED(create(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                      reinterpret_cast<void**>(&list))) ||
        !list) {
        return nullptr;
    }
    if (FAILED(list->HrInit())) {
        list->Release();
        return nullptr;
    }
    return std::make_unique<ShellTaskbarButton>(window, list);
}

}  // namespace win32
