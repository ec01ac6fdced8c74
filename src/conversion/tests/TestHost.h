#pragma once

// The run's host in the run's tests: it holds the run's files, and its EndProgram ends them
// and unwinds back to the test.

#include <optional>
#include <string>

#include "conversion/RunConversion.h"

namespace fixtures {

// Thrown by the test host's EndProgram. Not a std::exception, so the run's own failure
// handling cannot swallow it.
struct ProgramEnded {};

class TestHost : public conversion::ConversionHost {
  public:
    [[noreturn]] void EndProgram(conversion::Outcome outcome) override {
        closing = files.CloseAll();
        OnEnded(outcome);
        throw ProgramEnded{};
    }

    conversion::RunFiles files;
    // What ending the files reported, once the program has ended.
    std::optional<std::string> closing;

  protected:
    virtual void OnEnded(conversion::Outcome) {}
};

// Runs the conversion with `host` until it ends the program.
inline void RunUntilEnded(TestHost& host) {
    try {
        conversion::RunConversion(host, host.files);
    } catch (const ProgramEnded&) {
    }
}

}  // namespace fixtures
