#pragma once

#include <QDialog>
#include <memory>

#include "Form1/Form1Behaviour.h"

namespace Ui {
class Form1;
}

class LauncherEntry;
class QLabel;
class QPushButton;

// The utility's only window, drawn with Qt: the controls come from Form1.ui, their texts,
// geometry and font from the shared layout. Every way out of it ends the process through
// EndProgram.
class Form1 : public QDialog, public form1::Form1Behaviour {
    Q_OBJECT

  public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    QLabel* Label1() const;
    QPushButton* Command1() const;
    QPushButton* Command2() const;

  protected:
    void SetLabel1Text(const std::string& text) override;
    void ProcessPendingEvents() override;
    void ShowBox(const std::string& text, const std::string& title, bool critical) override;
    void CentreOnScreen() override;
    void CloseWindow() override;
    [[noreturn]] void EndProcess(int status) override;
    // Qt's "working in the background" pointer over the window during a run, and the run's
    // progress on the dock's icon, where the desktop shows it (LauncherEntry.h).
    void SetBusyPointer(bool busy) override;
    void SetProgress(Progress state, std::uint64_t done, std::uint64_t total) override;
    void AskForAttention() override;

    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    void CentreOnceFrameIsKnown();

    int endingSignal_ = 0;  // the signal that ends the program, once one does
    bool closing_ = false;  // the ending closes the window

    std::unique_ptr<Ui::Form1> ui_;
    std::unique_ptr<LauncherEntry> launcher_;
    bool frameKnown_ = false;
};
