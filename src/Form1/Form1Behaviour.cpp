#include "Form1/Form1Behaviour.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Form1/Form1Layout.h"
#include "conversion/RunConversion.h"

namespace form1 {

namespace {

// The window whose files an exit() from a library must end: the program has one at a time.
Form1Behaviour* alive = nullptr;

}  // namespace

Form1Behaviour::Form1Behaviour(PumpClock clock) : ownClock_(clock == PumpClock::Own) {
    static const bool watched = std::atexit(EndAtExit) == 0;
    (void)watched;
    alive = this;
}

Form1Behaviour::~Form1Behaviour() {
    if (alive == this) alive = nullptr;
}

void Form1Behaviour::EndAtExit() {
    Form1Behaviour* const form = alive;
    if (!form) return;
    // Also in the middle of another ending: the files are ended here, without the window's
    // events, whose display may be gone.
    form->ending_ = true;
    const auto failure = form->files_.CloseAll();
    std::fprintf(stderr,
                 "%s: ended by exit() from outside the window, as when the connection to the "
                 "display breaks; %s\n",
                 conversion::ApplicationTitle,
                 failure ? ("ending the files failed: " + *failure).c_str()
                         : "the files were ended whole and synced");
    // Now, before the static objects of the program and its libraries go, some of them
    // under threads that no longer run.
    std::fflush(nullptr);
    std::_Exit(1);
}

void Form1Behaviour::Form_Load() {
    SetLabel1Text(IntroductionText());
    CentreOnScreen();
}

void Form1Behaviour::Command1_Click() {
    if (running_ || ending_) return;
    running_ = true;
    Busy(true);
    conversion::RunConversion(*this, files_);
}

void Form1Behaviour::Command2_Click() {
    if (!ending_) EndProgram(conversion::Outcome::Success);
}

void Form1Behaviour::ShowStatus(const std::string& text) {
    SetLabel1Text(text);
    pumpNow_ = true;  // the new text must be painted by the next pump
}

Form1Behaviour::IntervalThread::IntervalThread(std::atomic<bool>& due)
    : due_(due), thread_([this] {
          std::unique_lock lock(mutex_);
          while (!stop_.wait_for(lock, PumpInterval, [this] { return stopping_; })) {
              due_.store(true, std::memory_order_relaxed);
          }
      }) {}

Form1Behaviour::IntervalThread::~IntervalThread() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_one();
    thread_.join();
}

void Form1Behaviour::RunPendingEvents() {
    pumpNow_ = false;
    if (ownClock_ && !intervalThread_) intervalThread_.emplace(pumpDue_);
    pumpDue_.store(false, std::memory_order_relaxed);
    ProcessPendingEvents();
}

void Form1Behaviour::ShowMessage(const std::string& text, int style,
                                 const std::optional<std::string>& title) {
    // A critical box tells of a failure: the program ends with a failure's status from here
    // on, whoever ends it (a logout while the box is open).
    if ((style & MB_ICONERROR) != 0) failed_ = true;
    Busy(false);
    EndProgress(failed_);
    if (running_) AskForAttention();
    ShowBox(text, title.value_or(conversion::ApplicationTitle), (style & MB_ICONERROR) != 0);
}

void Form1Behaviour::Busy(bool busy) {
    if (std::exchange(busy_, busy) != busy) SetBusyPointer(busy);
}

void Form1Behaviour::EndProgress(bool failed) {
    if (progress_ != Progress::Running) return;
    progress_ = failed ? Progress::Failed : Progress::None;
    SetProgress(progress_, done_, total_);
}

void Form1Behaviour::ShowProgress(std::uint64_t converted, std::uint64_t expected) {
    PassOnProgress(converted, 2 * expected, converted >= expected);
}

void Form1Behaviour::ShowReadBackProgress(std::uint64_t checked, std::uint64_t written) {
    PassOnProgress(written + checked, 2 * written, checked >= written);
}

void Form1Behaviour::PassOnProgress(std::uint64_t done, std::uint64_t total, bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (progress_ == Progress::Running && !last && now - progressShown_ < ProgressInterval) return;
    // The last step of a part is passed on once: the read-back's wait asks again and again.
    if (progress_ == Progress::Running && done == done_ && total == total_) return;
    progress_ = Progress::Running;
    done_ = done;
    total_ = total;
    progressShown_ = now;
    SetProgress(progress_, done, total);
}

void Form1Behaviour::End(EndOfProgram end) {
    ending_ = true;
    // Cancel can come in the middle of a run: the target is ended whole, and a failure
    // met there is no success. The window's events run while the file layer writes and
    // syncs, which can take seconds on a slow disk; a further Cancel or close does nothing
    // more, and the session's ending, should it come meanwhile, ends the files and the
    // program from within.
    if (const auto failure = files_.CloseAll([this] { ProcessPendingEvents(); })) {
        if (end.text != failure) end.text = end.text ? *end.text + "\n" + *failure : *failure;
        end.status = 1;
    }
    EndProgress(end.status != 0 && end.text);
    Busy(false);
    if (end.text && end.reportTo == ReportTo::Box) {
        // A box of the ending tells of a failure, as every critical box does: a logout
        // while it is open keeps the failure's status.
        failed_ = true;
        if (running_) AskForAttention();
        ShowBox(*end.text, conversion::ApplicationTitle, true);
    } else if (end.text) {
        std::fprintf(stderr, "%s: %s\n", conversion::ApplicationTitle, end.text->c_str());
    }
    CloseWindow();
    EndProcess(end.status);
    std::abort();  // a front end whose EndProcess returns breaks its contract
}

void Form1Behaviour::EndProgram(conversion::Outcome outcome) {
    End({outcome == conversion::Outcome::Success ? 0 : 1, std::nullopt, ReportTo::Box});
}

void Form1Behaviour::EndForSession() { End({failed_ ? 1 : 0, std::nullopt, ReportTo::Stderr}); }

void Form1Behaviour::EndAfterEscapedException(const std::string& what) {
    End({1, "Unexpected error: " + what, ReportTo::Box});
}

}  // namespace form1
