#include "Form1/win32/Form1.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "Dpi.h"
#include "Fonts.h"
#include "Form1/Form1Layout.h"
#include "Product.h"
#include "WindowClass.h"
#include "conversion/DesktopTrash.h"

namespace win32 {
namespace {

constexpr wchar_t ClassName[] = L"" PELLAMOR_PROGRAM_NAME ".Form1";

// Sent by Explorer once a window's taskbar button exists, and again after Explorer restarts.
UINT TaskbarButtonCreated() {
    static const UINT message = RegisterWindowMessageW(L"TaskbarButtonCreated");
    return message;
}
// A frame that can be moved and minimised, not resized or maximised.
constexpr DWORD Style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD ExStyle = WS_EX_CONTROLPARENT;

HWND CreateControl(HWND parent, HINSTANCE instance, const wchar_t* kind, const form1::Control& c,
                   DWORD style, int id) {
    const HWND control = CreateWindowExW(
        0, kind, Wide(std::string(c.text)).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
        parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    if (!control) throw std::runtime_error(LastError("Cannot create the window's controls"));
    return control;
}

}  // namespace

Form1::Form1(HINSTANCE instance) : instance_(instance) {
    // An old pellamor.ntr goes to the Recycle Bin, as Explorer sends a deleted file there.
    conversion::GiveDesktopTrash(Files());
    // The system's visual styles for the buttons, as the manifest asks for them.
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    RegisterWindowClass(instance, WindowProc, ClassName);
    const SIZE outer = OuterSize(SystemDpi(), Style, ExStyle);
    // WM_NCCREATE sets window_, so that the procedure has it from the first message on.
    const HWND created = CreateWindowExW(
        ExStyle, ClassName, Wide(std::string(form1::Caption)).c_str(), Style, CW_USEDEFAULT,
        CW_USEDEFAULT, outer.cx, outer.cy, nullptr, nullptr, instance, this);
    if (!created) throw std::runtime_error(LastError("Cannot create the window"));
    ApplyDpi(WindowDpi(window_), nullptr);
    Form_Load();
}

Form1::~Form1() {
    if (IsWindow(window_)) DestroyWindow(window_);
}

void Form1::CreateControls() {
    label1_ = CreateControl(window_, instance_, L"STATIC", form1::Label1,
                            WS_BORDER | SS_LEFT | SS_NOPREFIX, Label1Id);
    command1_ = CreateControl(window_, instance_, L"BUTTON", form1::Command1,
                              WS_TABSTOP | BS_DEFPUSHBUTTON, Command1Id);
    command2_ = CreateControl(window_, instance_, L"BUTTON", form1::Command2,
                              WS_TABSTOP | BS_PUSHBUTTON, Command2Id);
    // The dialog manager moves the focus in the controls' z-order: the layout's tab order.
    HWND previous = HWND_TOP;
    for (const form1::Control& control : form1::TabOrder()) {
        const HWND child = control.name == form1::Label1.name     ? label1_
                           : control.name == form1::Command1.name ? command1_
                                                                  : command2_;
        SetWindowPos(child, previous, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        previous = child;
    }
}

void Form1::ApplyDpi(int dpi, const RECT* suggested) {
    dpi_ = dpi;
    const SIZE outer = OuterSize(dpi, Style, ExStyle);
    if (suggested) {
        SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const auto place = [dpi](HWND control, const form1::TwipRect& twips) {
        const form1::PixelRect r = form1::Pixels(twips, dpi);
        MoveWindow(control, r.left, r.top, r.width, r.height, TRUE);
    };
    place(label1_, form1::Label1.rect);
    place(command1_, form1::Command1.rect);
    place(command2_, form1::Command2.rect);

    const LOGFONTW message = MessageFont(dpi);
    Font buttonFont(CreateFontIndirectW(&message));
    RECT room{};
    GetClientRect(label1_, &room);
    Font labelFont = ChooseLabelFont(dpi, {room.right, room.bottom});
    SendMessageW(command1_, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont.get()), TRUE);
    SendMessageW(command2_, WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont.get()), TRUE);
    SendMessageW(label1_, WM_SETFONT, reinterpret_cast<WPARAM>(labelFont.get()), TRUE);
    // The controls hold the new fonts now; the old ones may go.
    buttonFont_ = std::move(buttonFont);
    labelFont_ = std::move(labelFont);

    // The caption's and the taskbar's icons, drawn for this dpi rather than scaled.
    Icon big = LoadIconAt(instance_, SM_CXICON, SM_CYICON, dpi);
    Icon small = LoadIconAt(instance_, SM_CXSMICON, SM_CYSMICON, dpi);
    SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.get()));
    SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.get()));
    bigIcon_ = std::move(big);
    smallIcon_ = std::move(small);
}

void Form1::Show(int showCommand) {
    ShowWindow(window_, showCommand);
    UpdateWindow(window_);
    SetFocus(command1_);
}

void Form1::DispatchOrNavigate(MSG& message) {
    // Tab, Enter and the like move between and press the controls as in a dialog.
    if (IsWindow(window_) && IsDialogMessageW(window_, &message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

int Form1::RunMessageLoop() {
    MSG message{};
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) return static_cast<int>(message.wParam);
        if (got == -1) return 1;
        DispatchOrNavigate(message);
    }
}

// A nested message loop: a click on Cancel dispatched here ends the files under the run that
// is suspended in its PumpEvents. That is safe because EndProgram never returns: EndProcess
// ends the process, so the run's frames below are never resumed on files that are gone.
void Form1::ProcessPendingEvents() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Left for the main loop, which ends on it.
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        DispatchOrNavigate(message);
    }
}

void Form1::SetLabel1Text(const std::string& text) {
    SetWindowTextW(label1_, Wide(text).c_str());
    // A screen reader reads the status as the static's client object, whose name is its
    // text; the system tells of a new window text at most for the window object. The box
    // needs nothing: the system's message box raises its own alert (EVENT_SYSTEM_ALERT).
    NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, label1_, OBJID_CLIENT, CHILDID_SELF);
}

void Form1::ShowBox(const std::string& text, const std::string& title, bool critical) {
    MessageBoxW(IsWindow(window_) ? window_ : nullptr, Wide(text).c_str(), Wide(title).c_str(),
                MB_OK | (critical ? MB_ICONERROR : 0));
}

void Form1::CentreOnScreen() {
    RECT frame{};
    GetWindowRect(window_, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& screen = monitor.rcMonitor;
    const form1::Point origin = form1::CentredOrigin(
        screen.left, screen.top, screen.right - screen.left, screen.bottom - screen.top,
        frame.right - frame.left, frame.bottom - frame.top);
    SetWindowPos(window_, nullptr, origin.x, origin.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::unique_ptr<TaskbarButton> Form1::MakeTaskbarButton() { return TaskbarButtonOf(window_); }

void Form1::AskForAttention() {
    if (GetForegroundWindow() == window_) return;
    // The taskbar button flashes until the window comes to the front.
    FLASHWINFO flash{sizeof flash, window_, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
    FlashWindowEx(&flash);
}

void Form1::SetProgress(Progress state, std::uint64_t done, std::uint64_t total) {
    if (!std::exchange(taskbarTried_, true)) taskbar_ = MakeTaskbarButton();
    if (!taskbar_) return;
    switch (state) {
        case Progress::Running:
            if (!std::exchange(progressShown_, true)) taskbar_->SetProgressState(TBPF_NORMAL);
            if (total > 0) taskbar_->SetProgressValue(done, total);
            break;
        case Progress::Failed:
            taskbar_->SetProgressState(TBPF_ERROR);
            progressShown_ = true;
            break;
        case Progress::None:
            taskbar_->SetProgressState(TBPF_NOPROGRESS);
            progressShown_ = false;
            break;
    }
}

void Form1::SetBusyPointer(bool busy) {
    busy_ = busy;
    // The pointer changes at once where it is over the window, not at its next move.
    POINT at{};
    const HWND under = GetCursorPos(&at) ? WindowFromPoint(at) : nullptr;
    if (under && (under == window_ || IsChild(window_, under))) {
        SetCursor(LoadCursorW(nullptr, busy ? IDC_APPSTARTING : IDC_ARROW));
    }
}

void Form1::CloseWindow() {
    if (IsWindow(window_)) DestroyWindow(window_);
}

void Form1::EndProcess(int status) {
    std::fflush(nullptr);
    ExitProcess(static_cast<UINT>(status));
}

LRESULT CALLBACK Form1::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Form1* self = nullptr;
    if (message == WM_NCCREATE) {
        self = static_cast<Form1*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<Form1*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    if (!self) return DefWindowProcW(window, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        // The last message: nothing may reach the object through the window after it.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    // System frames lie between here and the message loop: no exception may pass them.
    try {
        return self->Handle(message, wParam, lParam);
    } catch (const std::exception& e) {
        self->EndAfterEscapedException(e.what());
    } catch (...) {
        self->EndAfterEscapedException("unknown exception");
    }
}

LRESULT Form1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            CreateControls();
            return 0;
        case WM_COMMAND:
            if (HIWORD(wParam) != BN_CLICKED) break;
            switch (LOWORD(wParam)) {
                case Command1Id:
                    Command1_Click();
                    return 0;
                case Command2Id:
                    Command2_Click();
                    return 0;
                case IDCANCEL:  // Escape: not bound to anything
                    return 0;
            }
            break;
        case DM_GETDEFID:
            return MAKELRESULT(Command1Id, DC_HASDEFID);
        case WM_ACTIVATE:
            // The focus goes back to the control that had it, or to OK, never to the frame.
            if (LOWORD(wParam) == WA_INACTIVE) {
                focus_ = GetFocus();
            } else {
                SetFocus(focus_ && IsChild(window_, focus_) ? focus_ : command1_);
            }
            return 0;
        case WM_CLOSE:  // the close box and Alt+F4 do what Cancel does, also during a run
            Command2_Click();
            return 0;
        case WM_QUERYENDSESSION:  // nothing is lost by ending: the files are ended whole
            return TRUE;
        case WM_ENDSESSION:
            // The system may end the process as soon as this returns: the files are ended,
            // whole and synced, before.
            if (wParam) EndForSession();
            return 0;
        case WM_DPICHANGED:
            ApplyDpi(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
            return 0;
        case WM_SETCURSOR:
            // Over the window and its controls alike: a control asks its parent first.
            if (busy_ && LOWORD(lParam) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, IDC_APPSTARTING));
                return TRUE;
            }
            break;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    // Explorer made the button anew (it was restarted): the old one's list is of no use.
    if (message == TaskbarButtonCreated() && taskbarTried_) {
        taskbar_ = MakeTaskbarButton();
        progressShown_ = false;
        return 0;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

}  // namespace win32
