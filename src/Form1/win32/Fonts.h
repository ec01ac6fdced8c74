#pragma once

// The window's two fonts at a dpi: the system's message font for the buttons, and the
// label's font, the layout's where it can be had at its size and shows the whole
// introduction.

#include <windows.h>

#include "Form1/win32/Form1.h"

namespace win32 {

// The system's message font, at `dpi`: the buttons' font, and the label's last resort.
LOGFONTW MessageFont(int dpi);
// "MS Sans Serif" at 18 points where it can be had at that size and the introduction fits
// `room`; else "Microsoft Sans Serif"; else the system's message font.
Font ChooseLabelFont(int dpi, SIZE room);

}  // namespace win32
