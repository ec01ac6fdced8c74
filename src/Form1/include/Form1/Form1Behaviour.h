#pragma once

// What the window does, whatever toolkit draws it: its three event procedures, its side of
// the conversion run (the host), the guard against a second run, the pace of its pumps and
// the way it ends. A front end derives from it and supplies the few operations a toolkit
// must: set a text, let pending events run, show a box, centre and close the window, and
// end the process.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "conversion/ConversionHost.h"
#include "conversion/RunConversion.h"

namespace form1 {

class Form1Behaviour : public conversion::ConversionHost {
  public:
    // Shows the introduction and centres the window, before it is first shown.
    void Form_Load();
    // OK: runs the conversion, which ends the program. A second click during the run is
    // ignored: the run pumps events, and a nested run would remove the target the first one
    // is writing.
    void Command1_Click();
    // Cancel, also during a run, and the close box: ends the program at once.
    void Command2_Click();

    void ShowStatus(const std::string& text) override;
    // Events run on the first pump, after every status change, and otherwise once every
    // PumpInterval: the run pumps after every record, and letting the events run costs far
    // more than converting one. Whether the interval has passed is told by the pumps' clock
    // (a thread of the window's, or a test's steps), so that a pump costs one load at full
    // speed and is never skipped when the run pumps slowly while it waits for a disk.
    void PumpEvents() override {
        if (pumpNow_ || pumpDue_.load(std::memory_order_relaxed)) RunPendingEvents();
    }
    void ShowMessage(const std::string& text, int style,
                     const std::optional<std::string>& title) override;
    // Pass the run's progress on to the front end (SetProgress) a few times a second at most,
    // and always when the last record is in and when the last one is read back. The front
    // end's bar counts every record twice, as the run works on it twice: converted (its first
    // half), then read back from the disk (its second), so that it is full only when the
    // completion can be told, not while the status already gives the count and the run still
    // reads.
    void ShowProgress(std::uint64_t converted, std::uint64_t expected) override;
    void ShowReadBackProgress(std::uint64_t checked, std::uint64_t written) override;
    static constexpr std::chrono::milliseconds ProgressInterval{250};
    // Ends the files, reports a failure met there in a critical box, closes the window and
    // ends the process: status 0 for a success, 1 for a failure, the files' included.
    [[noreturn]] void EndProgram(conversion::Outcome outcome) override;

    // An exception that escaped an event handler ends the program as an unexpected failure
    // does: a critical box, the files ended, status 1.
    [[noreturn]] void EndAfterEscapedException(const std::string& what);

    // The desktop session or the terminal ends the program (a logout, a closed terminal,
    // Ctrl+C), before, during or after a run: the files are ended as for Cancel, whole and
    // synced, before the process goes. No box is shown, as nobody may be there to answer it;
    // a failure met while ending the files goes to stderr, and to the status where the front
    // end does not end as the system asks, as does a failure whose box is open.
    [[noreturn]] void EndForSession();

    // A library ends the process with exit() (Qt's X11 plugin does when the connection to the
    // display breaks: the X server or the remote session is gone): the files of the window
    // alive then are ended as a logout ends them, before any static object goes, a line on
    // stderr says why, and the status is 1. Runs from exit()'s handlers.
    static void EndAtExit();

    bool Ending() const { return ending_; }

    // The source the user named at the start, in the case it has there.
    void SetSourceName(const std::string& name) { files_.sourceName = name; }

    static constexpr std::chrono::milliseconds PumpInterval = conversion::PumpInterval;

  protected:
    // Who tells the pumps that PumpInterval has passed: a thread of the window's, started by
    // the first pump, or the test that steps the time (StepPumpClock).
    enum class PumpClock { Own, Stepped };

    explicit Form1Behaviour(PumpClock clock = PumpClock::Own);
    ~Form1Behaviour() override;

    // With a stepped clock: PumpInterval has passed.
    void StepPumpClock() { pumpDue_.store(true, std::memory_order_relaxed); }

    // The run's files 1 and 2, which EndProgram ends.
    conversion::RunFiles& Files() { return files_; }

    // A sign of life beside the status text: the run's progress (a taskbar button's, where
    // the desktop has one) and the pointer over the window. What a front end's desktop
    // cannot show it ignores.
    enum class Progress {
        None,     // nothing shown: no run, or the run has ended
        Running,  // `done` of `total` steps: each record converted, then read back
        Failed,   // the run failed where it stood
    };
    virtual void SetProgress(Progress /*state*/, std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    // The system's "working in the background" pointer over the window during a run, the
    // normal one otherwise.
    virtual void SetBusyPointer(bool /*busy*/) {}
    // A run has ended with a box to answer: where the window is not the active one (the user
    // went on with other work during a long run), the desktop is asked to draw the user's
    // attention to it, as a taskbar button's flashing does.
    virtual void AskForAttention() {}

    virtual void SetLabel1Text(const std::string& text) = 0;
    virtual void ProcessPendingEvents() = 0;
    virtual void ShowBox(const std::string& text, const std::string& title, bool critical) = 0;
    virtual void CentreOnScreen() = 0;
    virtual void CloseWindow() = 0;
    // Every file has been ended by then.
    [[noreturn]] virtual void EndProcess(int status) = 0;

  private:
    // Raises `due` once every PumpInterval while it lives.
    class IntervalThread {
      public:
        explicit IntervalThread(std::atomic<bool>& due);
        IntervalThread(const IntervalThread&) = delete;
        IntervalThread& operator=(const IntervalThread&) = delete;
        ~IntervalThread();

      private:
        std::atomic<bool>& due_;
        std::mutex mutex_;
        std::condition_variable stop_;
        bool stopping_ = false;
        std::thread thread_;  // last: it starts once everything above is ready
    };

    // How each ending differs: the status it gives, a text to report, and where a report
    // goes: a box for the user, or stderr where nobody may be there to answer one.
    enum class ReportTo { Box, Stderr };
    struct EndOfProgram {
        int status;
        std::optional<std::string> text;
        ReportTo reportTo;
    };
    // The one way the program ends: the ending marked, the files ended with the window's
    // events running, what there is to report reported (a failure to end the files too,
    // which makes the status 1), the window closed, the process ended.
    [[noreturn]] void End(EndOfProgram end);

    void RunPendingEvents();
    void Busy(bool busy);  // SetBusyPointer, where the pointer changes
    // Before a box and at the end: a run's progress cleared, or shown as failed where a
    // failure is told.
    void EndProgress(bool failed);
    // SetProgress with `done` of `total` steps, unless the last was passed on too short a
    // while ago and this one is not the last of its part (`last`).
    void PassOnProgress(std::uint64_t done, std::uint64_t total, bool last);

    conversion::RunFiles files_;
    bool running_ = false;
    bool ending_ = false;
    bool failed_ = false;  // a failure has been shown
    bool pumpNow_ = true;
    bool busy_ = false;
    // The progress last passed on, and when.
    Progress progress_ = Progress::None;
    std::uint64_t done_ = 0, total_ = 0;
    std::chrono::steady_clock::time_point progressShown_;
    const bool ownClock_;
    std::atomic<bool> pumpDue_ = false;
    std::optional<IntervalThread> intervalThread_;  // started by the first pump
};

}  // namespace form1
