#pragma once

#include <QString>

class QWidget;

// A message box with one OK button, a critical icon or none, whose title and text Ctrl+C
// copies, as in the system's own message boxes on Windows, so that a user can pass on the
// exact reason of a failure. Returns once it is dismissed.
void ShowMessageBox(QWidget* parent, const QString& text, const QString& title, bool critical);
