#include "Platform.h"

#include <utility>

#include "conversion/SystemCalls.h"

namespace platform {

// A copy of the system's table with the fault's calls in it. Their counts live as long as the
// table does, for a thread that a run let go may still use it after the test.
InjectedFault Inject(Fault fault) {
    auto counts = std::make_shared<FaultCounts>();
    conversion::SystemCalls calls = *conversion::RealSystemCalls();
    InjectInto(calls, fault, *counts);
    auto table = std::shared_ptr<const conversion::SystemCalls>(
        new conversion::SystemCalls(std::move(calls)),
        [counts](const conversion::SystemCalls* own) { delete own; });
    return {std::move(table), std::move(counts)};
}

}  // namespace platform
