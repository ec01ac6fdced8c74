/*
 * Drives the real Qt window through widgets and QTest events and writes what it shows to stderr.
 * ObservedForm1 reports each status before handing it to Form1, and answers message boxes from a
 * timer, because a modal box keeps its caller waiting until a button is clicked. QtWindow owns one
 * such form and turns the shared cases' controls and keys into Qt widgets and events. A test calls
 * Show first, then PumpUntilActive before it presses keys, since keys go to the widget that has
 * the focus.
 */
#include "QtWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <utility>

#include "Fixtures.h"

using window_cases::Control;
using window_cases::HandleOf;
using window_cases::Key;
using window_cases::Which;

// The zero-interval timer also fires in the event loop that a modal box runs for itself, which is
// how a box gets answered while its caller still waits. A tick with no message box up does
// nothing.
ObservedForm1::ObservedForm1() {
    auto* answer = new QTimer(this);
    connect(answer, &QTimer::timeout, [this] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            std::fprintf(stderr, "pointer at the box[%s]\n", Pointer());
            std::fprintf(stderr, "box[%s|%s|%s]\n", qPrintable(box->windowTitle()),
                         qPrintable(box->text()),
                         box->icon() == QMessageBox::Critical ? "critical" : "no icon");
            // Clicking ends the box, so its texts and the pointer are written out before this.
            box->button(QMessageBox::Ok)->click();
        }
    });
    answer->start(0);
}

const char* ObservedForm1::Pointer() const {
    // An unset cursor is inherited, so the attribute is tested too: only a busy cursor set on this
    // window itself counts.
    return testAttribute(Qt::WA_SetCursor) && cursor().shape() == Qt::BusyCursor ? "busy"
                                                                                 : "normal";
}

void ObservedForm1::ShowStatus(const std::string& text) {
    std::fprintf(stderr, "pointer[%s]\n", Pointer());
    std::fprintf(stderr, "status[%s]\n", text.c_str());
    Form1::ShowStatus(text);
}

void ObservedForm1::PumpEvents() {
    if (slow) {
        // Spins instead of sleeping, as a sleep this short would usually last far longer than 4
        // microseconds.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(4);
        while (std::chrono::steady_clock::now() < until) {
        }
    }
    Form1::PumpEvents();
}

void ObservedForm1::OpenFilesWith(conversion::SystemCallsPtr calls) {
    Files().calls = std::move(calls);
}

void ObservedForm1::EndProcess(int status) {
    // Checked first, because the base class's call does not return.
    window_cases::EndsOnlyInADeathTest(status);
    Form1::EndProcess(status);
}

QtWindow::QtWindow() {
    QObject::connect(&form_, &QDialog::finished, [this] { finished_ = true; });
}

window_cases::Handles<QWidget*> QtWindow::Widgets() {
    // The order is that of the Handles fields; HandleOf and Which both work from this list.
    return {&form_, form_.Label1(), form_.Command1(), form_.Command2()};
}

QWidget* QtWindow::Widget(Control control) { return HandleOf(Widgets(), control); }

void QtWindow::Show() {
    form_.show();
    if (!QTest::qWaitForWindowExposed(&form_)) ADD_FAILURE() << "the window was never drawn";
}

bool QtWindow::PumpUntilActive() {
    // An active window is not enough: without a focused widget, Press would send its key to the
    // form.
    return QTest::qWaitForWindowActive(&form_) && QApplication::focusWidget() != nullptr;
}

void QtWindow::Pump() { QCoreApplication::processEvents(); }

void QtWindow::Click(Control button) { QTest::mouseClick(Widget(button), Qt::LeftButton); }

void QtWindow::Press(Key key) {
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : &form_, key == Key::Return   ? Qt::Key_Return
                                                : key == Key::Escape ? Qt::Key_Escape
                                                                     : Qt::Key_Tab);
}

void QtWindow::CloseBox() { form_.close(); }

void QtWindow::OnceTargetHasRecords(std::function<void()> act) {
    auto* poll = new QTimer(&form_);
    QObject::connect(poll, &QTimer::timeout, [poll, act = std::move(act)] {
        if (fixtures::PartialTargetBytes() == 0) return;
        // Stopped before acting, so that act runs once even if it runs events itself.
        poll->stop();
        std::fprintf(stderr, "acting mid-run\n");
        act();
    });
    poll->start(0);
}

std::string QtWindow::Text(Control control) {
    switch (control) {
        case Control::Form1:
            return form_.windowTitle().toStdString();
        case Control::Label1:
            return form_.Label1()->text().toStdString();
        default:
            return static_cast<QPushButton*>(Widget(control))->text().toStdString();
    }
}

std::optional<Control> QtWindow::Focused() { return Which(Widgets(), QApplication::focusWidget()); }

bool QtWindow::IsOpen() { return form_.isVisible() && !finished_; }

window_cases::Rect QtWindow::Place(Control control) {
    // A child's geometry is relative to its parent, but a window's is relative to the screen, so
    // the form is given the origin 0, 0.
    const QRect r =
        control == Control::Form1 ? QRect(QPoint(0, 0), form_.size()) : Widget(control)->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

window_cases::Rect QtWindow::Frame() {
    const QRect r = form_.frameGeometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

window_cases::Rect QtWindow::Screen() {
    const QRect r = form_.screen()->geometry();
    return {r.x(), r.y(), r.width(), r.height()};
}

window_cases::LabelFont QtWindow::Label1Font() {
    const QFont font = form_.Label1()->font();
    // QFontInfo names the family really in use, where the QFont would name the one asked for.
    return {QFontInfo(font).family().toStdString(), font.weight() == QFont::Normal, font.italic(),
            font.underline(), font.strikeOut()};
}

window_cases::Size QtWindow::Label1Room() {
    const QRect room = form_.Label1()->contentsRect();
    return {room.width(), room.height()};
}

window_cases::Size QtWindow::Label1Needs(const std::string& text) {
    const QLabel* label = form_.Label1();
    const QRect needed =
        QFontMetrics(label->font())
            .boundingRect(label->contentsRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                          QString::fromStdString(text));
    return {needed.width(), needed.height()};
}

namespace window_cases {

std::unique_ptr<WindowDriver> MakeWindow() { return std::make_unique<QtWindow>(); }

std::string FolderInTheTargetsPlace() { return "Is a directory"; }

}  // namespace window_cases
