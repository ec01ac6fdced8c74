#pragma once

#include <QApplication>
#include <QString>
#include <QtMessageHandler>
#include <vector>

// Holds back what Qt says while the application object starts. When no display can be
// opened, Qt ends the process with an abort and a hint to reinstall; this says instead, in
// one line, what is missing, and ends with status 1.
class StartupGuard {
  protected:
    StartupGuard();
    // Passes on what was held back; from now on Qt speaks for itself.
    void Release();

  private:
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text);

    struct Held {
        QtMsgType type;
        QString text;
    };
    static std::vector<Held>& HeldBack();
    // Qt's first words on a failure at start, in one line.
    static QString FirstReason(const QString& fatal);
    QtMessageHandler previous_ = nullptr;
};

// The application object. An exception that escapes an event handler ends the program as
// an unexpected failure does: a critical message box, the files ended, exit status 1.
class Application : private StartupGuard, public QApplication {
  public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
