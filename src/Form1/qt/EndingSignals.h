#pragma once

// SIGTERM (a logout), SIGHUP (the terminal that started the program was closed) and SIGINT
// (Ctrl+C) end the program as Cancel does: the files ended whole and synced, then the status a
// shell expects of a program ended by that signal. The handler only writes the signal's
// number to a pipe; the window's thread reads it between its events, also in the middle of a
// run, and does the ending. A second one of them, while the first is being handled, ends the
// process at once.

#include <QObject>
#include <functional>

class QSocketNotifier;

class EndingSignals : public QObject {
  public:
    // `end` runs on the window's thread with the signal's number.
    EndingSignals(std::function<void(int)> end, QObject* parent);

    // Ends the process as the signal would have, had it not been caught.
    [[noreturn]] static void EndAsBy(int signal);

  private:
    std::function<void(int)> end_;
    QSocketNotifier* notifier_;
};
