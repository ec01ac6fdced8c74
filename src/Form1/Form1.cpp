#include "Form1.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <cstdio>
#include <cstdlib>

#include "Clipboard.h"
#include "conversion/RunConversion.h"
#include "ui_Form1.h"

namespace {

// "MS Sans Serif" is not on Linux. Liberation Sans has Arial's metrics, close enough to keep
// the introduction inside the label; DejaVu Sans, fontconfig's own choice, is too wide.
const QStringList LabelFontFamilies = {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans",
                                       "Arial", "Helvetica"};

// The run pumps after every record. Processing events costs about a microsecond even when idle,
// so pumps are coalesced: events run when this much time has passed since they last ran.
constexpr qint64 PumpIntervalMs = 10;
// Reading the clock is cheap but not free; it is read on every this-many pumps.
constexpr unsigned PumpsPerClockCheck = 64;

}  // namespace

Form1::Form1(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::Form1>()) {
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    QFont font = ui_->Label1->font();
    font.setFamilies(LabelFontFamilies);
    ui_->Label1->setFont(font);

    connect(ui_->Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    connect(ui_->Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    Form_Load();
    ui_->Command1->setFocus();
}

Form1::~Form1() = default;

QLabel* Form1::Label1() const { return ui_->Label1; }
QPushButton* Form1::Command1() const { return ui_->Command1; }
QPushButton* Form1::Command2() const { return ui_->Command2; }

QString Form1::IntroductionText() {
    return QStringLiteral(
        "This Utility will convert your existing Pellamor.gvl ingredient database file to the "
        "new Pellamor.ntr format.  All of the nutrition values you have added/edited will be "
        "UNCHANGED.  When completed, this utility will have transfered the contents of your "
        "Pellamor.gvl file to the new Pellamor.ntr file.\r\n\r\n"
        "Click OK to start the conversion, or Cancel to quit.");
}

void Form1::Form_Load() {
    ui_->Label1->setText(IntroductionText());
    CentreOnScreen();
}

void Form1::CentreOnScreen() {
    // Wayland does not let clients place their windows.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    const QRect screen = this->screen()->geometry();
    const QSize frame = frameGeometry().size();
    // For a window, move() places the outer frame's top-left corner.
    move(screen.x() + qRound((screen.width() - frame.width()) / 2.0),
         screen.y() + qRound((screen.height() - frame.height()) / 2.0));
}

// The outer frame's size is known only once the window is shown, and under a window manager
// only once it has framed the window; centre again the first time it is known.
void Form1::CentreOnceFrameIsKnown() {
    if (!frameKnown_ && isVisible() && frameGeometry().size() != size()) {
        frameKnown_ = true;
        CentreOnScreen();
    }
}

void Form1::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    CentreOnceFrameIsKnown();
}

void Form1::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    CentreOnceFrameIsKnown();
}

void Form1::Command1_Click() {
    // The run pumps events, so a second click would start a nested run that removes the
    // target the first is writing.
    if (running_) return;
    running_ = true;
    conversion::RunConversion(*this);
}

void Form1::Command2_Click() { EndProgram(); }

void Form1::keyPressEvent(QKeyEvent* event) {
    // A dialog closes on Escape; this window does not.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Form1::closeEvent(QCloseEvent* event) {
    if (ending_) {
        event->accept();
        return;
    }
    // The close box does what Cancel does, also mid-run: the files are ended, whole.
    event->ignore();
    Command2_Click();
}

void Form1::ShowStatus(const std::string& text) {
    ui_->Label1->setText(QString::fromStdString(text));
    pumpNow_ = true;  // the new text must be painted by the next pump
}

void Form1::PumpEvents() {
    if (!pumpNow_) {
        if (++pumpsSkipped_ < PumpsPerClockCheck) return;
        if (sincePump_.isValid() && sincePump_.elapsed() < PumpIntervalMs) {
            pumpsSkipped_ = 0;
            return;
        }
    }
    pumpNow_ = false;
    pumpsSkipped_ = 0;
    QCoreApplication::processEvents();
    sincePump_.start();
}

void Form1::ShowMessage(const std::string& text, int style,
                        const std::optional<std::string>& title) {
    QMessageBox box(this);
    box.setWindowTitle(QString::fromStdString(title.value_or(conversion::ApplicationTitle)));
    box.setText(QString::fromStdString(text));
    box.setIcon(style & conversion::MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon);
    box.setStandardButtons(QMessageBox::Ok);
    // As in the system's own message boxes on Windows, Ctrl+C copies the title and the text,
    // so that a user can pass on the exact reason of a failure.
    auto* copy = new QShortcut(QKeySequence::Copy, &box);
    connect(copy, &QShortcut::activated, &box, [&box] {
        QGuiApplication::clipboard()->setText(box.windowTitle() + '\n' + box.text());
    });
    box.exec();
    endIsFailure_ = (style & conversion::MB_ICONERROR) != 0;
}

void Form1::EndProgram() {
    ending_ = true;
    if (const auto failure = conversion::CloseAllFiles()) {
        ShowMessage(*failure, conversion::MB_ICONERROR, std::nullopt);
    }
    close();
    EndProcess(endIsFailure_ ? 1 : 0);
}

void EndProcess(int status) {
    // What the user copied from a box is still wanted once the program has gone.
    HandClipboardToManager();
    std::fflush(nullptr);
    std::_Exit(status);
}
