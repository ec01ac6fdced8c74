#pragma once

#include <QApplication>

// The application object. An exception that escapes an event handler ends the program as
// an unexpected failure does: a critical message box, the files ended, exit status 1.
class Application : public QApplication {
  public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
