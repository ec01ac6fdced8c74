/*
 * Picks the fonts for one dpi. ChooseLabelFont builds each candidate face, has Suits measure it
 * with the introduction, and takes the first that passes; if none does, it takes MessageFont's,
 * unmeasured. MessageFont asks the system at the given dpi, then at the system's dpi with scaling,
 * then settles for a fixed face.
 */
#include "Fonts.h"

#include <cstdlib>
#include <cwchar>
#include <string>

#include "Dpi.h"
#include "Form1/Form1Layout.h"

namespace win32 {
namespace {

LOGFONTW LabelFontNamed(const std::wstring& face, int dpi) {
    LOGFONTW font{};
    // Negative, so that it means the height of the characters without internal leading: 18 points
    // at 96 dpi give -24.
    font.lfHeight = -MulDiv(form1::Label1Font.points, dpi, 72);
    font.lfWeight = form1::Label1Font.weight;
    font.lfCharSet = DEFAULT_CHARSET;
    font.lfQuality = DEFAULT_QUALITY;
    // Copies no terminator; the zeroed struct supplies it, as at most LF_FACESIZE - 1 characters
    // are written.
    face.copy(font.lfFaceName, LF_FACESIZE - 1);
    return font;
}

// Whether `font` has the size it was asked for (a bitmap font comes in a few sizes only)
// and shows all of `text` within `room`, wrapped as the label wraps it.
bool Suits(HFONT font, const LOGFONTW& asked, const std::wstring& text, SIZE room) {
    const HDC dc = GetDC(nullptr);
    const HGDIOBJ previous = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    RECT needed{0, 0, room.cx, 0};
    DrawTextW(dc, text.c_str(), -1, &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    // The font must be out of the device context before its owner can delete it.
    SelectObject(dc, previous);
    ReleaseDC(nullptr, dc);
    const int em = metrics.tmHeight - metrics.tmInternalLeading;
    // lfHeight is negative, so the sum is the difference: 25 against -24 passes, 26 does not. A
    // word too long to wrap widens needed.right beyond the room.
    return std::abs(em + asked.lfHeight) <= 1 && needed.right <= room.cx &&
           needed.bottom <= room.cy;
}

}  // namespace

LOGFONTW MessageFont(int dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (DpiApi().systemParametersInfoForDpi &&
        DpiApi().systemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                            static_cast<UINT>(dpi))) {
        return metrics.lfMessageFont;
    }
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        // Given at the system's dpi.
        metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, SystemDpi());
        return metrics.lfMessageFont;
    }
    metrics.lfMessageFont = {};
    metrics.lfMessageFont.lfHeight = -MulDiv(9, dpi, 72);  // 9 points at `dpi`
    std::wcscpy(metrics.lfMessageFont.lfFaceName, L"MS Shell Dlg 2");
    return metrics.lfMessageFont;
}

Font ChooseLabelFont(int dpi, SIZE room) {
    const std::wstring introduction = Wide(form1::IntroductionText());
    const std::wstring shared = Wide(std::string(form1::Label1Font.family));
    for (const std::wstring& face : {shared, std::wstring(L"Microsoft Sans Serif")}) {
        const LOGFONTW asked = LabelFontNamed(face, dpi);
        Font font(CreateFontIndirectW(&asked));
        if (font && Suits(font.get(), asked, introduction, room)) return font;
    }
    const LOGFONTW message = MessageFont(dpi);
    return Font(CreateFontIndirectW(&message));
}

}  // namespace win32
