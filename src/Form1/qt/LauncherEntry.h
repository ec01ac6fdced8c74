#pragma once

// A run's progress on the icons of Linux docks and task managers (KDE Plasma's, Ubuntu's dock
// and others): the launcher entry's Update signal (com.canonical.Unity.LauncherEntry) on the
// session bus, as file managers' and browsers' transfers send it. A thread of its own connects
// to the bus and sends, so that the window never waits on the bus: of the progress, the last
// value asked for is sent; the hiding at the end always follows the last progress shown. Where
// the session has no bus, nothing is sent and nothing waits: no bus is ever launched.

#include <memory>

class LauncherEntry {
  public:
    // Connects to the session's bus on a thread of its own, so that the first progress is
    // sent the moment it is known.
    LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;
    // Waits a quarter of a second at most: a bus that hangs keeps only the thread.
    ~LauncherEntry();

    // A run has come this far, from 0 to 1.
    void Show(double progress);
    // No run any more.
    void Clear();
    // Sends what is still to be sent, then lets the bus go: for the end of the process,
    // waiting a quarter of a second at most.
    void Finish();

    // What the thread and its owner share; the thread keeps it as long as it runs.
    struct State;

  private:
    std::shared_ptr<State> state_;
};
