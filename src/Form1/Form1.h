#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <memory>

#include "conversion/ConversionHost.h"

namespace Ui {
class Form1;
}

class QLabel;
class QPushButton;

// The utility's only window: it explains the conversion, offers OK and Cancel, and hosts the
// conversion run. Every way out of it ends the process through EndProgram.
class Form1 : public QDialog, public conversion::ConversionHost {
    Q_OBJECT

  public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    void Form_Load();
    void Command1_Click();
    void Command2_Click();

    void ShowStatus(const std::string& text) override;
    void PumpEvents() override;
    void ShowMessage(const std::string& text, int style,
                     const std::optional<std::string>& title) override;
    [[noreturn]] void EndProgram() override;

    QLabel* Label1() const;
    QPushButton* Command1() const;
    QPushButton* Command2() const;

    static QString IntroductionText();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    void CentreOnScreen();
    void CentreOnceFrameIsKnown();

    std::unique_ptr<Ui::Form1> ui_;
    bool running_ = false;
    bool ending_ = false;
    bool endIsFailure_ = false;
    bool frameKnown_ = false;
    bool pumpNow_ = true;
    unsigned pumpsSkipped_ = 0;
    QElapsedTimer sincePump_;
};

// Ends the process with `status`. Every file has been ended by then; nothing else in the
// process holds state that must outlive it.
[[noreturn]] void EndProcess(int status);
