#include "Form1/qt/Form1.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Clipboard.h"
#include "EndingSignals.h"
#include "Form1/Form1Layout.h"
#include "Form1/qt/MessageBox.h"
#include "LauncherEntry.h"
#include "StatusLabel.h"
#include "conversion/DesktopTrash.h"
#include "ui_Form1.h"

namespace {

// "MS Sans Serif" is not on Linux. Liberation Sans has Arial's metrics, close enough to keep
// the introduction inside the label; DejaVu Sans, fontconfig's own choice, is too wide.
const QStringList LabelFontFamilies = {"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans",
                                       "Arial", "Helvetica"};

// Qt lays out in device-independent pixels, 96 to the inch.
constexpr int QtDpi = 96;

QRect Pixels(const form1::TwipRect& twips) {
    const form1::PixelRect r = form1::Pixels(twips, QtDpi);
    return {r.left, r.top, r.width, r.height};
}

QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

Form1::Form1(QWidget* parent)
    : QDialog(parent),
      ui_(std::make_unique<Ui::Form1>()),
      launcher_(std::make_unique<LauncherEntry>()) {
    ui_->setupUi(this);
    MakeStatus(ui_->Label1);
    // An old pellamor.ntr goes to the desktop's trash, kept as file managers keep it.
    conversion::GiveDesktopTrash(Files());
    // The frame of the Windows program: it can be moved and minimised, not resized.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setWindowTitle(FromUtf8(form1::Caption));
    setFixedSize(form1::Pixels(form1::ClientWidth, QtDpi),
                 form1::Pixels(form1::ClientHeight, QtDpi));
    for (const form1::Control& control : form1::Controls) {
        auto* widget = findChild<QWidget*>(FromUtf8(control.name));
        // A form and a layout that drift apart must stop the program at its start.
        if (!widget) {
            throw std::logic_error("the form Form1.ui has no control named " +
                                   std::string(control.name));
        }
        widget->setGeometry(Pixels(control.rect));
    }
    const auto order = form1::TabOrder();
    for (std::size_t i = 1; i < order.size(); ++i) {
        QWidget::setTabOrder(findChild<QWidget*>(FromUtf8(order[i - 1].name)),
                             findChild<QWidget*>(FromUtf8(order[i].name)));
    }
    ui_->Command1->setText(FromUtf8(form1::Command1.text));
    ui_->Command2->setText(FromUtf8(form1::Command2.text));
    QFont font = ui_->Label1->font();
    font.setFamilies(LabelFontFamilies);
    font.setPointSize(form1::Label1Font.points);
    font.setWeight(QFont::Weight(form1::Label1Font.weight));
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    ui_->Label1->setFont(font);

    // The procedures belong to the shared behaviour, which is no QObject.
    connect(ui_->Command1, &QPushButton::clicked, this, [this] { Command1_Click(); });
    connect(ui_->Command2, &QPushButton::clicked, this, [this] { Command2_Click(); });
    new EndingSignals(
        [this](int signal) {
            endingSignal_ = signal;
            EndForSession();
        },
        this);
    Form_Load();
    ui_->Command1->setFocus();
}

Form1::~Form1() = default;

QLabel* Form1::Label1() const { return ui_->Label1; }
QPushButton* Form1::Command1() const { return ui_->Command1; }
QPushButton* Form1::Command2() const { return ui_->Command2; }

void Form1::SetLabel1Text(const std::string& text) {
    SetStatusText(ui_->Label1, QString::fromStdString(text));
}

void Form1::ProcessPendingEvents() { QCoreApplication::processEvents(); }

void Form1::CentreOnScreen() {
    // Wayland does not let clients place their windows.
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) return;
    const QRect screen = this->screen()->geometry();
    const QSize frame = frameGeometry().size();
    const form1::Point origin = form1::CentredOrigin(
        screen.x(), screen.y(), screen.width(), screen.height(), frame.width(), frame.height());
    // For a window, move() places the outer frame's top-left corner.
    move(origin.x, origin.y);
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

void Form1::keyPressEvent(QKeyEvent* event) {
    // A dialog closes on Escape; this window does not.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void Form1::closeEvent(QCloseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    event->ignore();
    // While the files end the window stays, and the close box does nothing more.
    if (Ending()) return;
    // The close box does what Cancel does, also mid-run: the files are ended, whole.
    Command2_Click();
}

void Form1::ShowBox(const std::string& text, const std::string& title, bool critical) {
    ShowMessageBox(this, QString::fromStdString(text), QString::fromStdString(title), critical);
}

void Form1::SetBusyPointer(bool busy) {
    if (busy) {
        setCursor(Qt::BusyCursor);
    } else {
        unsetCursor();
    }
}

void Form1::SetProgress(Progress state, std::uint64_t done, std::uint64_t total) {
    if (state == Progress::Running) {
        launcher_->Show(total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 1.0);
    } else {
        launcher_->Clear();
    }
}

void Form1::AskForAttention() {
    if (!isActiveWindow()) QApplication::alert(this);
}

void Form1::CloseWindow() {
    closing_ = true;
    close();
}

void Form1::EndProcess(int status) {
    if (endingSignal_ != 0) EndingSignals::EndAsBy(endingSignal_);
    // What the user copied from a box is still wanted once the program has gone; the dock
    // must not keep a run's progress on its icon.
    HandClipboardToManager();
    launcher_->Finish();
    std::fflush(nullptr);
    std::_Exit(status);
}
