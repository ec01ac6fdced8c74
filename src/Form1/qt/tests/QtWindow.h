#pragma once

// The Qt window as its tests drive it: the shared cases' driver (WindowDriver.h) over QTest
// and the widgets, and the observed window beneath it, which the Qt front end's own cases use
// too.

#include <memory>
#include <optional>
#include <string>

#include "Form1/qt/Form1.h"
#include "WindowDriver.h"
#include "conversion/SystemCallsFwd.h"

// The window as a user meets it, with what it shows written to stderr so that a test of a
// process that ends can read it back: each status text, the pointer with it, and each message
// box, which it answers as a user would, once the box is up.
class ObservedForm1 : public Form1 {
  public:
    ObservedForm1();

    const char* Pointer() const;  // "busy" or "normal"
    void ShowStatus(const std::string& text) override;
    // On a slow disk, every record takes at least a few microseconds.
    void PumpEvents() override;

    // The run's files are opened with these calls.
    void OpenFilesWith(conversion::SystemCallsPtr calls);

    bool slow = false;

  protected:
    // Only inside a death test (EndsOnlyInADeathTest).
    [[noreturn]] void EndProcess(int status) override;
};

class QtWindow : public window_cases::WindowDriver {
  public:
    QtWindow();

    ObservedForm1& Form() { return form_; }

    void Show() override;
    bool PumpUntilActive() override;
    void Pump() override;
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
    // Qt lays out in device-independent pixels, 96 to the inch.
    int Dpi() override { return 96; }
    window_cases::LabelFont Label1Font() override;
    window_cases::Size Label1Room() override;
    window_cases::Size Label1Needs(const std::string& text) override;

  private:
    window_cases::Handles<QWidget*> Widgets();
    QWidget* Widget(window_cases::Control control);

    ObservedForm1 form_;
    bool finished_ = false;  // the dialog was closed or rejected
};
