#pragma once

#include <optional>
#include <string>

namespace conversion {

inline constexpr const char* ApplicationTitle = "Pellamor_convert";

// Message-box styles, with the values the platform gives them.
inline constexpr int MB_OK = 0;          // no icon
inline constexpr int MB_ICONERROR = 16;  // critical, stop-sign icon

// What the conversion run needs from the window that hosts it.
class ConversionHost {
  public:
    virtual ~ConversionHost() = default;

    // Replaces the whole status text.
    virtual void ShowStatus(const std::string& text) = 0;

    // Lets pending window events run (painting, moves, clicks), then returns.
    virtual void PumpEvents() = 0;

    // A modal box with a single OK button; returns once the user dismisses it. Without a
    // title the box carries ApplicationTitle.
    virtual void ShowMessage(const std::string& text, int style,
                             const std::optional<std::string>& title) = 0;

    // Closes every file the run holds (CloseAllFiles), takes the window away and ends the
    // process. Never returns.
    [[noreturn]] virtual void EndProgram() = 0;
};

}  // namespace conversion
