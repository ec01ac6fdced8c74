#pragma once

// A run's progress on the icons of Linux docks and task managers (KDE Plasma's, Ubuntu's dock
// and others): the launcher entry's Update signal (com.canonical.Unity.LauncherEntry) on the
// session bus, as file managers' and browsers' transfers send it. A thread of its own connects
// to the bus and sends, so that the window never waits on the bus; the last value asked for
// wins. Where the session has no bus, nothing is sent and nothing waits: no bus is launched.

#include <condition_variable>
#include <mutex>
#include <thread>

class LauncherEntry {
  public:
    // Connects to the session's bus on a thread of its own, so that the first progress is
    // sent the moment it is known.
    LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;
    ~LauncherEntry();

    // A run has come this far, from 0 to 1.
    void Show(double progress);
    // No run any more.
    void Clear();
    // Sends what is still to be sent, then lets the bus go: for the end of the process,
    // waiting a quarter of a second at most.
    void Finish();

  private:
    void Ask(bool visible, double progress);  // with mutex_ held
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false, visible_ = false, shown_ = false, stopping_ = false, finished_ = false;
    double progress_ = 0;
    std::thread thread_;
};
