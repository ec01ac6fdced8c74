#pragma once

// The message-box styles, with the names and values the platform gives them: MB_OK (no icon)
// and MB_ICONERROR (the critical, stop-sign icon). On Windows they are <windows.h>'s own, so
// that every file sees one definition of each, whatever the order of its includes; elsewhere
// they are defined here, outside any namespace as there.

#ifdef _WIN32
#include <windows.h>
#else
inline constexpr int MB_OK = 0;
inline constexpr int MB_ICONERROR = 16;
#endif

static_assert(MB_OK == 0 && MB_ICONERROR == 16, "the styles' values are the platform's");
