/*
 * Finds the dpi the window is laid out at and the outer size its client area needs there. The
 * newer calls are looked up in user32.dll by name. Where an entry is null, the caller falls back
 * on the older call, which knows only the system's dpi.
 */
#include "Dpi.h"

#include "Form1/Form1Layout.h"
#include "windows/SystemLibrary.h"

namespace win32 {
namespace {

template <typename Function>
Function Lookup(const char* name) {
    return windows::SystemFunction<Function>(L"user32.dll", name);
}

}  // namespace

const DpiFunctions& DpiApi() {
    // Filled once, on the first call; the names must keep the order of the struct's fields.
    static const DpiFunctions functions{
        Lookup<decltype(DpiFunctions::getDpiForWindow)>("GetDpiForWindow"),
        Lookup<decltype(DpiFunctions::getSystemMetricsForDpi)>("GetSystemMetricsForDpi"),
        Lookup<decltype(DpiFunctions::adjustWindowRectExForDpi)>("AdjustWindowRectExForDpi"),
        Lookup<decltype(DpiFunctions::systemParametersInfoForDpi)>("SystemParametersInfoForDpi"),
    };
    return functions;
}

int SystemDpi() {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

int WindowDpi(HWND window) {
    const UINT dpi = DpiApi().getDpiForWindow ? DpiApi().getDpiForWindow(window) : 0;
    return dpi > 0 ? static_cast<int>(dpi) : SystemDpi();
}

SIZE OuterSize(int dpi, DWORD style, DWORD exStyle) {
    RECT r{0, 0, form1::Pixels(form1::ClientWidth, dpi), form1::Pixels(form1::ClientHeight, dpi)};
    if (DpiApi().adjustWindowRectExForDpi) {
        DpiApi().adjustWindowRectExForDpi(&r, style, FALSE, exStyle, static_cast<UINT>(dpi));
    } else {
        AdjustWindowRectEx(&r, style, FALSE, exStyle);
    }
    // The frame pushes left and top below zero, so the size is the difference.
    return {r.right - r.left, r.bottom - r.top};
}

}  // namespace win32
