#include "Form1/win32/TaskbarButton.h"

#include <objbase.h>

#include "windows/SystemLibrary.h"

namespace win32 {
namespace {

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
    // COM is loaded only when a run first shows its progress (windows/SystemLibrary.h).
    const auto initialize =
        windows::SystemFunction<HRESULT(WINAPI*)(LPVOID, DWORD)>(L"ole32.dll", "CoInitializeEx");
    const auto create =
        windows::SystemFunction<HRESULT(WINAPI*)(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID*)>(
            L"ole32.dll", "CoCreateInstance");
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
