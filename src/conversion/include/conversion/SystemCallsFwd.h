#pragma once

// The table of system calls a file is opened with (SystemCalls.h), as its users name it,
// without the platform's headers.

#include <memory>

namespace conversion {

struct SystemCalls;
using SystemCallsPtr = std::shared_ptr<const SystemCalls>;

// The system's own calls.
SystemCallsPtr RealSystemCalls();

}  // namespace conversion
