#pragma once

#include <windows.h>

#include <shobjidl.h>

#include <cstdint>
#include <memory>

namespace win32 {

// The window's button on the taskbar, as far as the progress of a run goes: the shell's
// ITaskbarList3, as Explorer's copies show theirs. A window's tests put a fake in its place.
class TaskbarButton {
  public:
    virtual ~TaskbarButton() = default;
    virtual void SetProgressState(TBPFLAG state) = 0;
    virtual void SetProgressValue(std::uint64_t done, std::uint64_t total) = 0;
};

// The button of `window`; nothing where the shell has no taskbar list (an older shell, Wine)
// or COM cannot be had on this thread.
std::unique_ptr<TaskbarButton> TaskbarButtonOf(HWND window);

}  // namespace win32
