/*
 * Wraps Qt's event delivery so that an exception escaping a handler closes the files, is reported
 * in a critical box and ends the process with status 1.
 */
#include "Application.h"

#include <QMessageBox>
#include <exception>
#include <string>

#include "Form1.h"
#include "conversion/RunConversion.h"

namespace {

[[noreturn]] void EndAfterEscapedException(const std::string& what) {
    std::string text = "Unexpected error: " + what;
    // Before the box opens, because exec() waits for the user; a failure to close adds a second
    // line to the report.
    if (const auto closing = conversion::CloseAllFiles()) text += "\n" + *closing;
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8(conversion::ApplicationTitle),
                    QString::fromStdString(text), QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
    EndProcess(1);
}

}  // namespace

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QString::fromUtf8(conversion::ApplicationTitle));
    setApplicationVersion(QStringLiteral("1.00"));
}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        // Never returns, so notify needs no result on this path.
        EndAfterEscapedException(e.what());
    } catch (...) {
        EndAfterEscapedException("unknown exception");
    }
}
