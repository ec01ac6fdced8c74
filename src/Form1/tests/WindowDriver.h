#pragma once

// The window as its tests drive it, whatever toolkit draws it. The cases that every front end
// must pass are written once against this (WindowCases.cpp); each front end's test program
// gives the driver, over its toolkit's own means: QTest and the widgets for Qt, messages to
// the real window for Win32.
//
// What the window shows on its way out it writes to stderr, one line each, so that a test of
// a process that ends can read it back (WindowEndings.h): "status[text]" for each status, and
// "box[title|text|icon]" for each message box, which is answered at once, as a user would.

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

namespace window_cases {

enum class Control { Form1, Label1, Command1, Command2 };
enum class Key { Return, Escape, Tab };

// As the form and the layout name them.
inline const char* NameOf(Control c) {
    return c == Control::Form1      ? "Form1"
           : c == Control::Label1   ? "Label1"
           : c == Control::Command1 ? "Command1"
                                    : "Command2";
}
inline std::ostream& operator<<(std::ostream& os, Control c) { return os << NameOf(c); }

// A front end's handles of the window and its controls, in the order of Control.
template <typename Handle>
using Handles = std::array<Handle, 4>;

template <typename Handle>
Handle HandleOf(const Handles<Handle>& handles, Control c) {
    return handles[static_cast<std::size_t>(c)];
}

// Which of the window and its controls `handle` is, if any.
template <typename Handle>
std::optional<Control> Which(const Handles<Handle>& handles, Handle handle) {
    for (std::size_t i = 0; i < handles.size(); ++i) {
        if (handle && handles[i] == handle) return static_cast<Control>(i);
    }
    return std::nullopt;
}

struct Rect {
    int left, top, width, height;  // pixels
};
struct Size {
    int width, height;
};
inline std::ostream& operator<<(std::ostream& os, Size s) {
    return os << s.width << " x " << s.height;
}

// The label's font, its family as the toolkit resolved it.
struct LabelFont {
    std::string family;
    bool normalWeight, italic, underline, strikeOut;
};

// One window, made by the driver and not shown yet.
class WindowDriver {
  public:
    virtual ~WindowDriver() = default;

    // Shows the window and lets its events run until it is drawn.
    virtual void Show() = 0;
    // Lets the window's events run until it is active with a control focused, as the window
    // manager and a loaded machine may take a while to make it; false after a few seconds.
    virtual bool PumpUntilActive() = 0;
    // Lets the window's pending events run, as its loop would.
    virtual void Pump() = 0;

    // What a user does, and the events it makes run. A click on OK runs the conversion,
    // which ends the process; inside the action of OnceTargetHasRecords, what the user does
    // comes in as the system sends it during a run, and the run's own pump takes it.
    virtual void Click(Control button) = 0;
    virtual void Press(Key key) = 0;  // on the control that has the focus
    virtual void CloseBox() = 0;

    // A disk on which every record takes a few microseconds at least, so that a run of some
    // ten thousand records lasts long enough to act in its middle.
    virtual void SlowDisk() = 0;
    // Runs `act` once, between the window's events, once the target has received records, as
    // a user acts in the middle of a run; writes "acting mid-run" to stderr first.
    virtual void OnceTargetHasRecords(std::function<void()> act) = 0;

    virtual std::string Text(Control control) = 0;  // Form1's is its title
    virtual std::optional<Control> Focused() = 0;   // Form1 where the frame itself has it
    virtual bool IsOpen() = 0;                      // shown, neither closed nor rejected
    // A control's rectangle in its parent's client area; Form1's is its client area.
    virtual Rect Place(Control control) = 0;
    virtual Rect Frame() = 0;   // the outer frame, on the screen
    virtual Rect Screen() = 0;  // the screen the window is on
    virtual int Dpi() = 0;      // the pixels to the inch that the window is laid out at
    virtual LabelFont Label1Font() = 0;
    // Where the label's text goes, and what `text` takes there, wrapped as the label wraps it.
    virtual Size Label1Room() = 0;
    virtual Size Label1Needs(const std::string& text) = 0;
};

// Where a test's window ends the process, before it does: outside a death test that would end
// the whole test program, and a status 0 would pass for its success, so the program ends with
// status 3 instead, and says why.
inline void EndsOnlyInADeathTest(int status) {
    if (testing::internal::InDeathTestChild()) return;
    std::fprintf(stderr, "a window ended the test program outside a death test, with status %d\n",
                 status);
    std::fflush(nullptr);
    std::_Exit(3);
}

// Given by each front end's test program.
std::unique_ptr<WindowDriver> MakeWindow();
// What the system says of a folder that stands where the target is to be opened.
std::string FolderInTheTargetsPlace();

}  // namespace window_cases
