#pragma once

// The window's texts and layout, the one source of them for every front end. Positions and
// sizes are in twips, 1440 to the inch, relative to the window's client area; a front end
// turns them into pixels at the window's dots per inch.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "Product.h"

namespace form1 {

struct TwipRect {
    int left;
    int top;
    int width;
    int height;
};

struct Control {
    std::string_view name;
    TwipRect rect;
    std::string_view text;
    int tabIndex;  // the order of the tab (TabOrder); Label1 takes no focus
};

inline constexpr std::string_view Caption = PELLAMOR_CAPTION;  // stated once, in Product.h
inline constexpr int ClientWidth = 9255;
inline constexpr int ClientHeight = 5355;

// A static text with a single-line border, left-aligned, wrapping at its width; no text until
// Form_Load sets it.
inline constexpr Control Label1{"Label1", {120, 120, 9015, 4095}, "", 0};
// The default button: Enter presses it.
inline constexpr Control Command1{"Command1", {1560, 4560, 1215, 495}, "OK", 1};
// Escape is not bound to it.
inline constexpr Control Command2{"Command2", {7200, 4560, 1215, 495}, "Cancel", 2};
inline constexpr std::array<Control, 3> Controls{Label1, Command1, Command2};

// The controls in their tab order, the one that both front ends give their windows.
constexpr std::array<Control, 3> TabOrder() {
    std::array<Control, 3> order = Controls;
    for (std::size_t i = 1; i < order.size(); ++i) {
        for (std::size_t j = i; j > 0 && order[j].tabIndex < order[j - 1].tabIndex; --j) {
            std::swap(order[j], order[j - 1]);
        }
    }
    return order;
}

struct FontSpec {
    std::string_view family;
    int points;
    int weight;  // 400 is normal; never italic, underlined or struck out
};
inline constexpr FontSpec Label1Font{"MS Sans Serif", 18, 400};

// Pixels for a length in twips at `dpi`, halves rounded up: 617 for the client area's width
// at 96 dpi, 926 at 144.
constexpr int Pixels(int twips, int dpi) { return (twips * dpi + 720) / 1440; }

struct PixelRect {
    int left;
    int top;
    int width;
    int height;
};

constexpr PixelRect Pixels(const TwipRect& r, int dpi) {
    return {Pixels(r.left, dpi), Pixels(r.top, dpi), Pixels(r.width, dpi), Pixels(r.height, dpi)};
}

// The introduction that Form_Load shows, in UTF-8, its paragraphs parted by CR LF CR LF.
std::string IntroductionText();

struct Point {
    int x;
    int y;
};

// Where the outer frame's top-left corner goes so that the frame is centred on the screen:
// the halves are computed in floating point and not clamped, so a screen smaller than the
// frame gives a negative edge.
Point CentredOrigin(int screenLeft, int screenTop, int screenWidth, int screenHeight,
                    int frameWidth, int frameHeight);

}  // namespace form1
