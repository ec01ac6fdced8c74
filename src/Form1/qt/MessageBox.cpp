/*
 * Builds the box on the stack and blocks in its nested event loop, so the window's other events
 * are still handled while the caller waits.
 */
#include "Form1/qt/MessageBox.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QShortcut>

void ShowMessageBox(QWidget* parent, const QString& text, const QString& title, bool critical) {
    QMessageBox box(parent);
    box.setWindowTitle(title);
    box.setText(text);
    box.setIcon(critical ? QMessageBox::Critical : QMessageBox::NoIcon);
    // A screen reader reads the icon's name for the box's kind, as the icon shows it.
    if (critical) {
        // The icon must be set before this search: only its label then has a pixmap, the text's
        // has none.
        for (QLabel* label : box.findChildren<QLabel*>()) {
            if (!label->pixmap().isNull()) label->setAccessibleName(QStringLiteral("Error"));
        }
    }
    box.setStandardButtons(QMessageBox::Ok);
    auto* copy = new QShortcut(QKeySequence::Copy, &box);
    // Capturing the box by reference holds because the shortcut is its child and dies with it.
    QObject::connect(copy, &QShortcut::activated, &box, [&box] {
        QGuiApplication::clipboard()->setText(box.windowTitle() + '\n' + box.text());
    });
    box.exec();
}
