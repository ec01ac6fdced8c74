#pragma once

// The window's class, registered once, and the program's icon at a dpi.

#include <windows.h>

#include <string>

#include "Form1/win32/Form1.h"

namespace win32 {

// `what` and the system's error code, for a failure that ends the program.
std::string LastError(const char* what);

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure, const wchar_t* className);
// The program's icon at the size the system gives `width` and `height` at `dpi`.
Icon LoadIconAt(HINSTANCE instance, int width, int height, int dpi);

}  // namespace win32
