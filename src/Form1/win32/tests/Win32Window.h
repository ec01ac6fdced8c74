#pragma once

// The Win32 window as its tests drive it: the shared cases' driver (WindowDriver.h) over
// messages to the real window, and the observed window beneath it, which the Win32 front
// end's own cases use too.

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "Form1/win32/Form1.h"
#include "WindowDriver.h"

namespace win32_tests {

// A control's rectangle in its parent's client area.
RECT PlaceOf(HWND control);

// Lets the window's pending messages run, as the message loop would.
void Pump(HWND window);

// A key pressed on the control that has the focus, through the dialog manager.
void Press(HWND window, WPARAM key);

// The window as the user meets it, with what it shows written to stderr, so that a test of a
// process that ends can read it back; its boxes are answered at once. `act` runs once the
// target has received records, as a user would act in the middle of a run.
class ObservedForm1 : public win32::Form1 {
  public:
    ObservedForm1() : Form1(GetModuleHandleW(nullptr)) {}

    void ShowStatus(const std::string& text) override;
    // On a slow disk, every record takes a few microseconds at least.
    void PumpEvents() override;

    std::function<void()> act;
    bool slow = false;

  protected:
    void ShowBox(const std::string& text, const std::string& title, bool critical) override;
    void ProcessPendingEvents() override;
    // Only inside a death test (EndsOnlyInADeathTest).
    [[noreturn]] void EndProcess(int status) override;
};

class Win32Window : public window_cases::WindowDriver {
  public:
    void Show() override;
    bool PumpUntilActive() override;
    void Pump() override { win32_tests::Pump(form_.Window()); }
    // Sent to the button, as a click does; during a run (from OnceTargetHasRecords) the
    // command is posted, as the system posts a click, and the run's pump takes it.
    void Click(window_cases::Control button) override;
    void Press(window_cases::Key key) override;
    void CloseBox() override;
    void SlowDisk() override { form_.slow = true; }
    void OnceTargetHasRecords(std::function<void()> act) override;
    std::string Text(window_cases::Control control) override;
    std::optional<window_cases::Control> Focused() override;
    bool IsOpen() override;
    window_cases::Rect Place(window_cases::Control control) override;
    window_cases::Rect Frame() override;
    window_cases::Rect Screen() override;
    int Dpi() override { return form_.Dpi(); }
    window_cases::LabelFont Label1Font() override;
    window_cases::Size Label1Room() override;
    window_cases::Size Label1Needs(const std::string& text) override;

  private:
    window_cases::Handles<HWND> Handles() const;
    HWND Handle(window_cases::Control control) const;

    ObservedForm1 form_;
    bool midRun_ = false;  // inside the action of OnceTargetHasRecords
};

}  // namespace win32_tests
