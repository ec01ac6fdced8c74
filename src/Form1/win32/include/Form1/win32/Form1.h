#pragma once

// The utility's only window, drawn with the plain Win32 API. Sizes come from the shared
// layout in twips, turned into pixels at the window's own dpi, and follow it when the window
// moves to a screen of another dpi. Text is UTF-8 inside and UTF-16 at the API.

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "Form1/Form1Behaviour.h"
#include "Form1/win32/TaskbarButton.h"
#include "windows/Utf16.h"

namespace win32 {

// Control ids. OK is IDOK, so that Enter reaches it even when the frame itself has the focus;
// no control is IDCANCEL, which the dialog manager sends for Escape.
inline constexpr int Label1Id = 100;
inline constexpr int Command1Id = IDOK;
inline constexpr int Command2Id = 101;

struct FontDeleter {
    void operator()(HFONT font) const { DeleteObject(font); }
};
using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter>;

struct IconDeleter {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

using windows::Narrow;
using windows::Wide;

class Form1 : public form1::Form1Behaviour {
  public:
    // Creates the window at its dpi and runs Form_Load; the window is not shown yet.
    explicit Form1(HINSTANCE instance);
    ~Form1() override;
    Form1(const Form1&) = delete;
    Form1& operator=(const Form1&) = delete;

    // Shows the window with the focus on OK.
    void Show(int showCommand);
    // Runs the window's events until the program ends; returns only if the window goes
    // some other way.
    int RunMessageLoop();

    HWND Window() const { return window_; }
    HWND Label1() const { return label1_; }
    HWND Command1() const { return command1_; }
    HWND Command2() const { return command2_; }
    int Dpi() const { return dpi_; }
    HFONT Label1Font() const { return labelFont_.get(); }

  protected:
    void SetLabel1Text(const std::string& text) override;
    void ProcessPendingEvents() override;
    void ShowBox(const std::string& text, const std::string& title, bool critical) override;
    void CentreOnScreen() override;
    void CloseWindow() override;
    [[noreturn]] void EndProcess(int status) override;
    // The run's progress on the taskbar button, where the shell has one.
    void SetProgress(Progress state, std::uint64_t done, std::uint64_t total) override;
    void AskForAttention() override;
    // IDC_APPSTARTING over the window and its controls during a run.
    void SetBusyPointer(bool busy) override;
    // The taskbar button, had when a run first shows its progress; tests give a fake.
    virtual std::unique_ptr<TaskbarButton> MakeTaskbarButton();

  private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateControls();
    // Sizes the window, places the controls and makes the fonts for `dpi`; with `suggested`,
    // the window takes that rectangle, as the system proposes on a change of dpi.
    void ApplyDpi(int dpi, const RECT* suggested);
    void DispatchOrNavigate(MSG& message);

    HINSTANCE instance_;
    HWND window_ = nullptr;
    HWND label1_ = nullptr;
    HWND command1_ = nullptr;
    HWND command2_ = nullptr;
    HWND focus_ = nullptr;  // the control that had the focus when the window was left
    int dpi_ = 96;
    Font labelFont_;
    Font buttonFont_;
    Icon bigIcon_;
    Icon smallIcon_;
    bool busy_ = false;
    std::unique_ptr<TaskbarButton> taskbar_;
    bool taskbarTried_ = false;
    bool progressShown_ = false;  // the button shows a progress
};

}  // namespace win32
