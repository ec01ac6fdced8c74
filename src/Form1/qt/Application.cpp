#include "Form1/qt/Application.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <utility>

#include "Form1/qt/Form1.h"
#include "Product.h"

namespace {

// The window ends the program as any unexpected failure does; without one, there is no file
// to end and nothing to show the failure in.
[[noreturn]] void EndAfterEscapedException(const std::string& what) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<Form1*>(widget)) form->EndAfterEscapedException(what);
    }
    std::fprintf(stderr, "Unexpected error: %s\n", what.c_str());
    std::_Exit(1);
}

}  // namespace

StartupGuard::StartupGuard() : previous_(qInstallMessageHandler(Handle)) {}

std::vector<StartupGuard::Held>& StartupGuard::HeldBack() {
    static std::vector<Held> held;
    return held;
}

// The platform plugin's reason when it gave one (such as "could not connect to display :1"),
// else what the fatal message says.
QString StartupGuard::FirstReason(const QString& fatal) {
    QString reason = fatal;
    for (const Held& h : HeldBack()) {
        if (h.type == QtWarningMsg || h.type == QtCriticalMsg) {
            reason = h.text;
            break;
        }
    }
    return reason.section(QLatin1Char('\n'), 0, 0).trimmed();
}

void StartupGuard::Handle(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
        HeldBack().push_back({type, text});
        return;
    }
    const QString reason = FirstReason(text);
    const bool noDisplay = reason.contains(QLatin1String("connect to display"));
    std::fprintf(stderr, PELLAMOR_PROGRAM_NAME ": %s (Qt: %s).\n",
                 noDisplay ? "no display could be opened; this utility needs a desktop session "
                             "(X11 or Wayland)"
                           : "the window system could not be started",
                 qPrintable(reason));
    // No window, no file open: nothing to end but the process.
    std::_Exit(1);
}

void StartupGuard::Release() {
    qInstallMessageHandler(previous_);
    for (const Held& held : std::exchange(HeldBack(), {})) {
        qt_message_output(held.type, QMessageLogContext(), held.text);
    }
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    Release();
    setApplicationName(QString::fromUtf8(conversion::ApplicationTitle));
    setApplicationVersion(QStringLiteral(PELLAMOR_VERSION));
    // The package's desktop entry, by which docks tie the window (its Wayland app id, its
    // X11 hint) to the icon that shows the run's progress.
    setDesktopFileName(QStringLiteral("pellamor-gvl2ntr"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        EndAfterEscapedException(e.what());
    } catch (...) {
        EndAfterEscapedException("unknown exception");
    }
}
