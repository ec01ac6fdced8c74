#include "EndingSignals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Product.h"

namespace {

constexpr int Endings[] = {SIGTERM, SIGHUP, SIGINT};

int pipeEnds[2] = {-1, -1};

// The first ending signal is handed to the window's thread; from then on each of them has
// its default action again, so that a second one ends the process at once, as shells and
// service managers expect when the first is taking long.
void Caught(int signal) {
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    // Non-blocking: a full pipe already holds an ending.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int ending : Endings) ::sigaction(ending, &fallback, nullptr);
    errno = saved;
}

// A child of a fork starts with none of its parent's: its signals must not reach the
// parent's pipe, nor the parent's signals its own. The child makes its own when it first
// watches (a test's forked process does).
void ForgetInChild() {
    for (int& end : pipeEnds) {
        if (end >= 0) ::close(end);
        end = -1;
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (const int ending : Endings) ::sigaction(ending, &fallback, nullptr);
}

// One pipe and one handler for the process, made once.
int ReadEnd() {
    if (pipeEnds[0] >= 0) return pipeEnds[0];
    static const bool forgottenInChildren = ::pthread_atfork(nullptr, nullptr, ForgetInChild) == 0;
    (void)forgottenInChildren;
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror(PELLAMOR_PROGRAM_NAME ": cannot watch for the end of the session");
        return -1;
    }
    struct sigaction action {};
    action.sa_handler = Caught;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : Endings) ::sigaction(signal, &action, nullptr);
    // A write to a peer that went away (the display's socket when the X server dies, a bus's)
    // fails with EPIPE instead of ending the process unseen, so that the loss of the display
    // ends the files as any other ending does.
    struct sigaction ignored {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    ::sigaction(SIGPIPE, &ignored, nullptr);
    return pipeEnds[0];
}

}  // namespace

EndingSignals::EndingSignals(std::function<void(int)> end, QObject* parent)
    : QObject(parent), end_(std::move(end)), notifier_(nullptr) {
    const int fd = ReadEnd();
    if (fd < 0) return;
    notifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this, fd] {
        unsigned char number = 0;
        if (::read(fd, &number, 1) == 1) end_(number);
    });
}

void EndingSignals::EndAsBy(int signal) {
    std::fflush(nullptr);
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);  // should the signal not end the process after all
}
