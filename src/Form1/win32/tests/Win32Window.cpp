/*
 * Drives a real Win32 window for the shared window cases, by messages sent, posted or dispatched
 * on the test's own thread, and reads back what the window then shows. Input goes to the window
 * held in `form_`, and the queue is drained so that its effects have happened before a case looks.
 * While a conversion runs, the observed window's event hook calls the stored action once, and
 * `midRun_` then turns clicks and closing from sent messages into posted ones. Measurements come
 * from the live controls and their device contexts, in pixels.
 */
#include "Win32Window.h"

#include <cstdio>
#include <memory>
#include <utility>

#include "Fixtures.h"
#include "windows/Utf16.h"

namespace win32_tests {

using window_cases::Control;
using window_cases::HandleOf;
using window_cases::Key;
using window_cases::Which;

namespace {

std::string TextOf(HWND window) {
    // One character more than the length, for the terminator that GetWindowTextW writes; the
    // resize then cuts to the count copied, so an empty caption gives an empty string.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return windows::Narrow(text);
}

// Edges become a position and a size: left 10, top 20, right 110, bottom 50 gives 10, 20, 100, 30.
window_cases::Rect RectOf(const RECT& r) {
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

}  // namespace

RECT PlaceOf(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    // A RECT is laid out as two POINTs, so a count of 2 converts both corners from screen to
    // parent coordinates.
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void Pump(HWND window) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // A message that the dialog manager takes is already dispatched; falling through would
        // deliver it twice.
        if (IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Press(HWND window, WPARAM key) {
    MSG down{GetFocus(), WM_KEYDOWN, key, 1, static_cast<DWORD>(GetMessageTime()), {}};
    if (!IsDialogMessageW(window, &down)) DispatchMessageW(&down);
    // The focus is asked for again, since the key down may have moved it, as Tab does. The top two
    // bits of lParam mark a key that was down and is now released; the low 1 is the repeat count.
    MSG up{GetFocus(),
           WM_KEYUP,
           key,
           static_cast<LPARAM>(0xC0000001u),
           static_cast<DWORD>(GetMessageTime()),
           {}};
    if (!IsDialogMessageW(window, &up)) DispatchMessageW(&up);
    Pump(window);
}

void ObservedForm1::ShowStatus(const std::string& text) {
    std::fprintf(stderr, "status[%s]\n", text.c_str());
    Form1::ShowStatus(text);
}

void ObservedForm1::PumpEvents() {
    if (slow) {
        LARGE_INTEGER now{}, frequency{};
        QueryPerformanceFrequency(&frequency);
        QueryPerformanceCounter(&now);
        // Four microseconds in counter ticks: at 10,000,000 ticks a second, 40. The loop spins
        // because Sleep counts in milliseconds.
        const LONGLONG until = now.QuadPart + frequency.QuadPart * 4 / 1'000'000;
        do QueryPerformanceCounter(&now);
        while (now.QuadPart < until);
    }
    Form1::PumpEvents();
}

// The base class is not called, so no modal box waits for an answer.
void ObservedForm1::ShowBox(const std::string& text, const std::string& title, bool critical) {
    std::fprintf(stderr, "box[%s|%s|%s]\n", title.c_str(), text.c_str(),
                 critical ? "critical" : "no icon");
}

void ObservedForm1::ProcessPendingEvents() {
    if (act && fixtures::PartialTargetBytes() > 0) {
        std::fprintf(stderr, "acting mid-run\n");
        // `act` is emptied before it is called, so events pumped inside the action cannot start it
        // again.
        std::exchange(act, nullptr)();
    }
    Form1::ProcessPendingEvents();
}

void ObservedForm1::EndProcess(int status) {
    window_cases::EndsOnlyInADeathTest(status);
    Form1::EndProcess(status);
}

window_cases::Handles<HWND> Win32Window::Handles() const {
    return {form_.Window(), form_.Label1(), form_.Command1(), form_.Command2()};
}

HWND Win32Window::Handle(Control control) const { return HandleOf(Handles(), control); }

void Win32Window::Show() {
    form_.Show(SW_SHOWNORMAL);
    Pump();
}

// The window manager and a loaded machine may take a while to make the window active.
bool Win32Window::PumpUntilActive() {
    const HWND window = form_.Window();
    const DWORD start = GetTickCount();
    for (;;) {
        Pump();
        if (GetActiveWindow() == window && GetFocus() != nullptr) return true;
        // Unsigned subtraction keeps the elapsed time right even when the tick count wraps to
        // zero.
        if (GetTickCount() - start > 5000) return false;
        // Wakes on new input or after 10 ms, so the loop neither spins nor misses a change of
        // focus that brings no message.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

void Win32Window::Click(Control button) {
    const HWND control = Handle(button);
    if (midRun_) {
        PostMessageW(form_.Window(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
                     reinterpret_cast<LPARAM>(control));
    } else {
        // Sending returns only when the button's handler has finished.
        SendMessageW(control, BM_CLICK, 0, 0);
    }
}

void Win32Window::Press(Key key) {
    win32_tests::Press(form_.Window(), key == Key::Return   ? VK_RETURN
                                       : key == Key::Escape ? VK_ESCAPE
                                                            : VK_TAB);
}

void Win32Window::CloseBox() {
    if (midRun_) {
        PostMessageW(form_.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
        SendMessageW(form_.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    }
}

void Win32Window::OnceTargetHasRecords(std::function<void()> act) {
    form_.act = [this, act = std::move(act)] {
        midRun_ = true;
        act();
        midRun_ = false;
    };
}

std::string Win32Window::Text(Control control) { return TextOf(Handle(control)); }

std::optional<Control> Win32Window::Focused() { return Which(Handles(), GetFocus()); }

bool Win32Window::IsOpen() { return IsWindow(form_.Window()) && IsWindowVisible(form_.Window()); }

window_cases::Rect Win32Window::Place(Control control) {
    RECT r{};
    // The window itself is measured by its client area, so its left and top are 0; controls are
    // placed within that area.
    if (control == Control::Form1) {
        GetClientRect(form_.Window(), &r);
    } else {
        r = PlaceOf(Handle(control));
    }
    return RectOf(r);
}

window_cases::Rect Win32Window::Frame() {
    RECT frame{};
    GetWindowRect(form_.Window(), &frame);
    return RectOf(frame);
}

window_cases::Rect Win32Window::Screen() {
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(form_.Window(), MONITOR_DEFAULTTONEAREST), &monitor);
    return RectOf(monitor.rcMonitor);
}

window_cases::LabelFont Win32Window::Label1Font() {
    const HDC dc = GetDC(form_.Label1());
    // With the font selected, GDI reports the face and metrics it really uses, which may be a
    // substitute for the one requested.
    const HGDIOBJ previous = SelectObject(dc, form_.Label1Font());
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // The old font goes back before the context is released, so the label's font is not left
    // selected in it.
    SelectObject(dc, previous);
    ReleaseDC(form_.Label1(), dc);
    return {windows::Narrow(face), metrics.tmWeight == FW_NORMAL, metrics.tmItalic != 0,
            metrics.tmUnderlined != 0, metrics.tmStruckOut != 0};
}

window_cases::Size Win32Window::Label1Room() {
    RECT room{};
    GetClientRect(form_.Label1(), &room);
    return {room.right, room.bottom};
}

window_cases::Size Win32Window::Label1Needs(const std::string& text) {
    const HDC dc = GetDC(form_.Label1());
    const HGDIOBJ previous = SelectObject(dc, form_.Label1Font());
    // The label's width is the limit for wrapping. DT_CALCRECT draws nothing and sets the bottom
    // to the height needed; a word wider than the label also pushes out the right edge.
    RECT needed{0, 0, Label1Room().width, 0};
    const std::wstring wide = windows::Wide(text);
    DrawTextW(dc, wide.c_str(), -1, &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, previous);
    ReleaseDC(form_.Label1(), dc);
    return {needed.right, needed.bottom};
}

}  // namespace win32_tests

namespace window_cases {

std::unique_ptr<WindowDriver> MakeWindow() { return std::make_unique<win32_tests::Win32Window>(); }

// Windows answers an attempt to open a folder as a file with this error.
std::string FolderInTheTargetsPlace() { return windows::SystemMessage(ERROR_ACCESS_DENIED); }

}  // namespace window_cases
