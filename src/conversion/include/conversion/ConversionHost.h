#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "MessageStyles.h"
#include "Product.h"

namespace conversion {

// The product's name, stated once for the whole release (Product.h).
inline constexpr const char* ApplicationTitle = PELLAMOR_PRODUCT_NAME;

// How often at most the host lets the window's events run while the run pumps them: the
// run waits for the disk in slices of half of it.
inline constexpr std::chrono::milliseconds PumpInterval{10};

// How the program ends, as the one who ends it decides: it gives the exit status.
enum class Outcome {
    Success,  // the new file is complete, or the user quit: status 0
    Failure,  // the old file is missing or the conversion failed: status 1
};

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

    // How far the run has come: records converted of those the source's size promises,
    // told at the start, every ProgressEvery records and at the end of the records. For a
    // sign of life beside the status text (a taskbar button's progress); a host may ignore it.
    virtual void ShowProgress(std::uint64_t /*converted*/, std::uint64_t /*expected*/) {}
    static constexpr std::uint64_t ProgressEvery = 4096;
    // How far the read-back of the new file has come, once every record is converted and
    // the status says so: records read back from the disk and compared, of those written,
    // told while the run waits for it and once more when it has ended. For the same sign of
    // life, so that it does not sit full while the run still works; a host may ignore it.
    virtual void ShowReadBackProgress(std::uint64_t /*checked*/, std::uint64_t /*written*/) {}

    // Ends every file the run holds (the RunFiles it was given), takes the window away and
    // ends the process, with a failure's status when ending the files fails. Never returns.
    [[noreturn]] virtual void EndProgram(Outcome outcome) = 0;
};

}  // namespace conversion
