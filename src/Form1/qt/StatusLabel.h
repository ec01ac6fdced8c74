#pragma once

// The window's status as assistive technologies meet it. The label that tells how the run
// stands is a status bar to them (AT-SPI's "status bar" role) with its text to read, and each
// new text is raised as a change of that text (AT-SPI's object:text-changed, its old text
// deleted and the new one inserted), which screen readers announce for a status, as they do
// not a plain label's change of name. Qt 6.4 has no live regions, which would say the same.
// Nothing changes on the screen.

class QLabel;
class QString;

// Makes `label` the status, before assistive technologies first ask for it.
void MakeStatus(QLabel* label);

// Shows `text` in the status, and tells assistive technologies that it changed.
void SetStatusText(QLabel* label, const QString& text);
