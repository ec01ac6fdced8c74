#pragma once

// The window's dots per inch. The dpi functions came with Windows 10; they are looked up, so
// that the program still starts on Windows 7 and 8, where the system's dpi is the window's.

#include <windows.h>

namespace win32 {

// The functions of Windows 10 that take a dpi; each is null where the system lacks it.
struct DpiFunctions {
    UINT(WINAPI* getDpiForWindow)(HWND);
    int(WINAPI* getSystemMetricsForDpi)(int, UINT);
    BOOL(WINAPI* adjustWindowRectExForDpi)(LPRECT, DWORD, BOOL, DWORD, UINT);
    BOOL(WINAPI* systemParametersInfoForDpi)(UINT, UINT, PVOID, UINT, UINT);
};

const DpiFunctions& DpiApi();

int SystemDpi();
// The window's own dpi where the system tells it, the system's otherwise.
int WindowDpi(HWND window);
// The outer size of a window of `style` whose client area is the layout's, at `dpi`.
SIZE OuterSize(int dpi, DWORD style, DWORD exStyle);

}  // namespace win32
