#pragma once

#include <optional>
#include <string>

#include "conversion/ConversionHost.h"

namespace conversion {

inline constexpr const char* SourceFileName = "pellamor.gvl";
inline constexpr const char* TargetFileName = "pellamor.ntr";

// Converts pellamor.gvl in the current folder into pellamor.ntr, reporting through `host`,
// and ends the program through host.EndProgram() with the run's outcome: it never returns.
// Failures that the run does not expect are shown with MB_ICONERROR before the end.
[[noreturn]] void RunConversion(ConversionHost& host);

// Ends every file the run still holds open. The target is flushed, cut to the whole records
// written, synced and closed, so it never holds a torn record or an earlier file's tail.
// Returns the first failure's text, or nothing when every step succeeded.
std::optional<std::string> CloseAllFiles();

}  // namespace conversion
