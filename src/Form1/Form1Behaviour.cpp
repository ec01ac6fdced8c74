#include "Form1Behaviour.h"

#include <cstdio>
#include <cstdlib>

#include "Form1Layout.h"
#include "conversion/RunConversion.h"

namespace form1 {

void Form1Behaviour::Form_Load() {
    SetLabel1Text(IntroductionText());
    CentreOnScreen();
}

void Form1Behaviour::Command1_Click() {
    if (running_ || ending_) return;
    running_ = true;
    conversion::RunConversion(*this, files_);
}

void Form1Behaviour::Command2_Click() {
    if (!ending_) EndProgram(conversion::Outcome::Success);
}

void Form1Behaviour::ShowStatus(const std::string& text) {
    SetLabel1Text(text);
    pumpNow_ = true;  // the new text must be painted by the next pump
}

Form1Behaviour::PumpClock::PumpClock()
    : thread_([this] {
          std::unique_lock lock(mutex_);
          while (!stop_.wait_for(lock, PumpInterval, [this] { return stopping_; })) {
              due_.store(true, std::memory_order_relaxed);
          }
      }) {}

Form1Behaviour::PumpClock::~PumpClock() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_one();
    thread_.join();
}

void Form1Behaviour::PumpEvents() {
    if (!pumpNow_ && pumpClock_ && !pumpClock_->Due()) return;
    pumpNow_ = false;
    if (!pumpClock_) pumpClock_.emplace();
    pumpClock_->Restart();
    ProcessPendingEvents();
}

void Form1Behaviour::ShowMessage(const std::string& text, int style,
                                 const std::optional<std::string>& title) {
    ShowBox(text, title.value_or(conversion::ApplicationTitle), (style & MB_ICONERROR) != 0);
}

void Form1Behaviour::EndProgram(conversion::Outcome outcome) {
    ending_ = true;
    int status = outcome == conversion::Outcome::Success ? 0 : 1;
    // Cancel can come in the middle of a run: the target is ended whole, and a failure
    // met there is no success.
    if (const auto failure = files_.CloseAll()) {
        ShowBox(*failure, conversion::ApplicationTitle, true);
        status = 1;
    }
    CloseWindow();
    EndProcess(status);
    std::abort();  // a front end whose EndProcess returns breaks its contract
}

void Form1Behaviour::EndForSession() {
    ending_ = true;
    int status = 0;
    if (const auto failure = files_.CloseAll()) {
        std::fprintf(stderr, "%s: %s\n", conversion::ApplicationTitle, failure->c_str());
        status = 1;
    }
    CloseWindow();
    EndProcess(status);
    std::abort();
}

void Form1Behaviour::EndAfterEscapedException(const std::string& what) {
    ending_ = true;
    std::string text = "Unexpected error: " + what;
    if (const auto closing = files_.CloseAll()) text += "\n" + *closing;
    ShowBox(text, conversion::ApplicationTitle, true);
    CloseWindow();
    EndProcess(1);
    std::abort();
}

}  // namespace form1
