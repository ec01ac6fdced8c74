// A race planted where the real program could have one: a thread of its own, started from a
// click as the run starts the file layer's threads, writes a plain int that the window's
// thread then reads in a timer's slot, with nothing between them that orders the two. Built
// only with ThreadSanitizer, so that the gate (scripts/tsan) can show that its suppressions,
// which put aside what Qt does inside itself, still let such a race through.
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <cstdio>
#include <thread>

#include "Form1/qt/Application.h"

namespace {

int converted = 0;  // the worker's write and the window's read of it are the race
// Tells the window that the worker has written; relaxed, so that it orders nothing.
std::atomic<bool> written{false};

}  // namespace

int main(int argc, char** argv) {
    Application app(argc, argv);
    QPushButton button(QStringLiteral("OK"));
    std::thread worker;
    QObject::connect(&button, &QPushButton::clicked, [&worker] {
        worker = std::thread([] {
            converted = 1;
            written.store(true, std::memory_order_relaxed);
        });
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&app] {
        if (!written.load(std::memory_order_relaxed)) return;
        std::printf("the window read %d\n", converted);
        app.quit();
    });
    button.show();
    poll.start(1);
    QTimer::singleShot(0, &button, &QPushButton::click);
    const int status = QApplication::exec();
    worker.join();
    return status;
}
