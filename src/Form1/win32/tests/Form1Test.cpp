// The Win32 window's own cases under Wine, beside the shared ones (WindowCases.cpp): the dpi
// it runs at and its changes, the kinds of its controls, the command that Escape makes, the
// taskbar button's progress, what a screen reader is told of the status and the session's
// ending.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "Form1/Form1Layout.h"
#include "Form1/win32/Form1.h"
#include "Platform.h"
#include "Win32Window.h"
#include "WindowEndings.h"
#include "conversion/FileWriter.h"
#include "conversion/SystemCalls.h"

namespace {

using namespace fixtures;
using namespace window_endings;
using testing::ExitedWithCode;
using win32_tests::ObservedForm1;
using win32_tests::PlaceOf;
using win32_tests::Press;
using win32_tests::Pump;

// Gives 0 both for an unset variable and for text that does not start with a number; the case
// below takes 0 as a reason to skip.
int ExpectedDpi() {
    const char* dpi = std::getenv("PELLAMOR_EXPECTED_DPI");
    return dpi ? std::atoi(dpi) : 0;
}

class Form1Test : public testing::Test {
  protected:
    // A member, so that the folder is there before a case's body writes its first file and goes
    // only after the body has ended.
    InheritedScratchFolder folder_;
};

TEST_F(Form1Test, RunsAtTheDpiItWasGiven) {
    if (ExpectedDpi() == 0) {
        GTEST_SKIP() << "PELLAMOR_EXPECTED_DPI names no dpi: the test run sets it for each of "
                        "its Wine prefixes";
    }
    ObservedForm1 form;
    EXPECT_EQ(form.Dpi(), ExpectedDpi());
}

TEST_F(Form1Test, ControlsHaveTheirKindsAndTheFrameItsButtons) {
    ObservedForm1 form;
    const auto style = [](HWND w) { return static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)); };
    EXPECT_TRUE(style(form.Label1()) & WS_BORDER);
    EXPECT_TRUE(style(form.Label1()) & SS_NOPREFIX) << "an & in a status would be an underline";
    // SS_LEFT is zero, so no bit test could find it: the type bits are masked out and compared as
    // a whole. The button's kind below is likewise a value within BS_TYPEMASK, not a flag of its
    // own.
    EXPECT_EQ(style(form.Label1()) & SS_TYPEMASK, static_cast<DWORD>(SS_LEFT));
    EXPECT_FALSE(style(form.Label1()) & WS_TABSTOP);
    EXPECT_EQ(style(form.Command1()) & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
    EXPECT_TRUE(style(form.Command1()) & WS_TABSTOP);
    EXPECT_TRUE(style(form.Command2()) & WS_TABSTOP);
    EXPECT_EQ(GetDlgItem(form.Window(), IDCANCEL), nullptr) << "Escape would press it";
    EXPECT_EQ(SendMessageW(form.Label1(), WM_GETFONT, 0, 0),
              reinterpret_cast<LRESULT>(form.Label1Font()))
        << "the label does not show the font selected for it";
    EXPECT_TRUE(style(form.Window()) & WS_MINIMIZEBOX);
    // The result is false only when both bits are clear: the frame can neither be maximised nor
    // resized by dragging.
    EXPECT_FALSE(style(form.Window()) & (WS_MAXIMIZEBOX | WS_THICKFRAME));
}

// The command the dialog manager makes of Escape, sent to the window itself.
TEST_F(Form1Test, CancelCommandOfEscapeDoesNothing) {
    ObservedForm1 form;
    form.Show(SW_SHOWNORMAL);
    Pump(form.Window());
    // The low word carries the id and the high word the notification; the zero lParam names no
    // control, since none has this id.
    SendMessageW(form.Window(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    Pump(form.Window());
    EXPECT_TRUE(IsWindowVisible(form.Window()));
}

TEST_F(Form1Test, TakesTheSuggestedRectangleAndRescalesOnANewDpi) {
    ObservedForm1 form;
    const int before = form.Dpi();
    // A change that keeps the window within the test's screen.
    const int dpi = before == 96 ? 120 : 96;
    // The buttons' font is known only by what the window shows, so its height is taken before the
    // change and serves as the base for the comparison at the end.
    LOGFONTW buttonFont{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.Command1(), WM_GETFONT, 0, 0)),
               sizeof buttonFont, &buttonFont);
    RECT frame{}, client{};
    // The window's size less the client's is what the borders and caption take. With a window 306
    // wide around a client area of 300, the suggested width is 6 plus the new client width. The
    // offsets 100 and 50 cancel out of the size and only place the window.
    GetWindowRect(form.Window(), &frame);
    GetClientRect(form.Window(), &client);
    // The frame's borders as they are, around a client area at the new dpi.
    const RECT suggested{
        100, 50,
        100 + (frame.right - frame.left) - client.right + form1::Pixels(form1::ClientWidth, dpi),
        50 + (frame.bottom - frame.top) - client.bottom + form1::Pixels(form1::ClientHeight, dpi)};
    // The system puts the new dpi in both words, one for each axis. The message is sent, not
    // posted, so the window has handled it by the time the checks below run.
    SendMessageW(form.Window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(form.Window(), &now);
    // The whole rectangle must match, position included: a window that worked out its own size or
    // stayed where it was would fail here.
    EXPECT_TRUE(EqualRect(&now, &suggested));
    EXPECT_EQ(form.Dpi(), dpi);
    const RECT ok = PlaceOf(form.Command1());
    EXPECT_EQ(ok.left, form1::Pixels(form1::Command1.rect.left, dpi));
    EXPECT_EQ(ok.bottom - ok.top, form1::Pixels(form1::Command1.rect.height, dpi));
    LOGFONTW font{};
    GetObjectW(form.Label1Font(), sizeof font, &font);
    // A negative lfHeight asks for a character height rather than a cell height. 18 points are 18
    // * 120 / 72 = 30 pixels at 120 dpi, so -30, and -24 at 96.
    EXPECT_EQ(font.lfHeight, -MulDiv(18, dpi, 72)) << "the label's font is not 18 points";
    LOGFONTW buttonFontNow{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.Command1(), WM_GETFONT, 0, 0)),
               sizeof buttonFontNow, &buttonFontNow);
    // One pixel is allowed for rounding twice. An 8 point font is 11 pixels at 96 dpi and 13 at
    // 120, but scaling the rounded 11 to 120 gives 14.
    EXPECT_NEAR(buttonFontNow.lfHeight, MulDiv(buttonFont.lfHeight, dpi, before), 1)
        << "the buttons' font did not follow the dpi";
}

// The taskbar button's progress during a run, through a fake button that writes each call
// to stderr: the shell's own (ITaskbarList3) only maps these calls.
class FakeTaskbarButton : public win32::TaskbarButton {
  public:
    void SetProgressState(TBPFLAG state) override {
        // The run takes place in the child process of EXPECT_EXIT, where the parent cannot look at
        // the fake's state. Text on stderr and the exit status are what the parent can check.
        std::fprintf(stderr, "taskbar[%s]\n",
                     state == TBPF_NORMAL       ? "normal"
                     : state == TBPF_ERROR      ? "error"
                     : state == TBPF_NOPROGRESS ? "none"
                                                : "other");
    }
    void SetProgressValue(std::uint64_t done, std::uint64_t total) override {
        std::fprintf(stderr, "taskbar[%llu/%llu]\n", static_cast<unsigned long long>(done),
                     static_cast<unsigned long long>(total));
    }
};

class TaskbarForm1 : public ObservedForm1 {
  public:
    // The fault is in place before the form is shown or OK is pressed, so the whole run goes
    // through the replaced calls.
    explicit TaskbarForm1(platform::Fault fault) { Files().calls = platform::Inject(fault).calls; }

  protected:
    // Called only once a run shows its progress, when construction is over; a call from the base's
    // constructor would not reach this override.
    std::unique_ptr<win32::TaskbarButton> MakeTaskbarButton() override {
        return std::make_unique<FakeTaskbarButton>();
    }
};

// One run: the fault put into its file calls, the exit status it must end with, and the stderr
// lines handed to Shows.
struct TaskbarCase {
    const char* name;
    platform::Fault fault;
    int status;
    std::vector<std::string> lines;
};

// GoogleTest finds this by the argument's type and prints the case's name in its messages instead
// of the struct's bytes.
void PrintTo(const TaskbarCase& c, std::ostream* os) { *os << c.name; }

// Each record is a step twice: converted, then read back.
constexpr std::uint64_t TaskbarRecords = 2 * conversion::ConversionHost::ProgressEvery + 7;
std::string TaskbarSteps(std::uint64_t done) {
    return "taskbar[" + std::to_string(done) + "/" + std::to_string(2 * TaskbarRecords) + "]";
}
const std::string NoRecords = TaskbarSteps(0);
const std::string AllConverted = TaskbarSteps(TaskbarRecords);
const std::string AllReadBack = TaskbarSteps(2 * TaskbarRecords);

class Form1TaskbarTest : public Form1Test, public testing::WithParamInterface<TaskbarCase> {};

TEST_P(Form1TaskbarTest, ButtonShowsTheRunsProgress) {
    const TaskbarCase& c = GetParam();
    // A source record is 64 bytes, so the file holds exactly TaskbarRecords records and the totals
    // in the expected lines match it. It is written before the child starts, which then finds it.
    WriteFile("pellamor.gvl", Pattern(64 * TaskbarRecords, 1));
    // The run itself has to end the process: if the statement came to its end and returned,
    // EXPECT_EXIT would fail whatever had been printed.
    EXPECT_EXIT(
        {
            TaskbarForm1 form(c.fault);
            form.Show(SW_SHOWNORMAL);
            Pump(form.Window());
            Press(form.Window(), VK_RETURN);
        },
        ExitedWithCode(c.status), Shows(c.lines));
}

INSTANTIATE_TEST_SUITE_P(Runs, Form1TaskbarTest,
                         testing::Values(TaskbarCase{"CompletedRunRisesToTheEndThenClears",
                                                     platform::Fault::None,
                                                     0,
                                                     {"taskbar[normal]", NoRecords, AllConverted,
                                                      AllReadBack, "taskbar[none]", Completed}},
                                         TaskbarCase{
                                             "FailedRunShowsTheError",
                                             platform::Fault::FailingSyncs,
                                             1,
                                             {"taskbar[normal]", NoRecords, "taskbar[error]"}}),
                         [](const auto& c) { return std::string(c.param.name); });

// What a screen reader hears of a run: each new status text as a change of the static's
// client object's name, its text then, as the hook reads it when its event arrives.
HWND watchedStatus = nullptr;
void CALLBACK StatusNameChanged(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD,
                                DWORD) {
    if (window != watchedStatus || object != OBJID_CLIENT || child != CHILDID_SELF) return;
    wchar_t text[256] = L"";
    GetWindowTextW(window, text, 256);
    std::fprintf(stderr, "name changed: %s\n", windows::Narrow(text).c_str());
}

TEST_F(Form1Test, StatusTellsScreenReadersOfEachText) {
    WriteFile("pellamor.gvl", Pattern(64 * 10, 1));
    EXPECT_EXIT(
        {
            ObservedForm1 form;
            watchedStatus = form.Label1();
            SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                            StatusNameChanged, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
            form.Show(SW_SHOWNORMAL);
            Pump(form.Window());
            Press(form.Window(), VK_RETURN);
        },
        ExitedWithCode(0),
        Shows(
            {"name changed: " + InProcessText, "name changed:  10 Records Converted.", Completed}));
}

// A logout in the middle of a run: the window agrees to it, and ends the files before the
// system ends the process.
TEST_F(Form1Test, SessionEndingMidRunLeavesWholeRecords) {
    // Kept in memory as well as on disk, since the converted records are compared with it after
    // the child has gone.
    const Bytes source = Pattern(64 * MidRunRecords, 1);
    WriteFile("pellamor.gvl", source);
    // BM_CLICK is sent, so the whole run happens inside that call and the session's messages
    // arrive nested in it, through act. The form needs no message loop of its own here.
    EXPECT_EXIT(
        {
            ObservedForm1 form;
            form.slow = true;
            form.act = [&] {
                // The answer is printed because the child's stderr is the way to the parent; a
                // window that refused would print 0 and fail the match below.
                const LRESULT agreed = SendMessageW(form.Window(), WM_QUERYENDSESSION, 0, 0);
                std::fprintf(stderr, "session end agreed: %d\n", static_cast<int>(agreed));
                SendMessageW(form.Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
                // Reached only if the window handled the message without ending the process. The
                // check that "returned" is absent would then fail.
                std::fprintf(stderr, "WM_ENDSESSION returned\n");
            };
            form.Show(SW_SHOWNORMAL);
            SendMessageW(form.Command1(), BM_CLICK, 0, 0);
        },
        ExitedWithCode(0),
        testing::AllOf(Shows({InProcess, "acting mid-run", "session end agreed: 1"}),
                       testing::Not(testing::HasSubstr("returned")),
                       testing::Not(testing::HasSubstr("box["))));
    // A missing target counts as empty, which cannot pass unnoticed: zero records leave no
    // remainder in the last check. If a block held 100 records, a target of 250 would pass with 50
    // left over, and one of 200 would fail.
    const Bytes target = ReadIfFile("pellamor.ntr").value_or(Bytes{});
    EXPECT_TRUE(WholeConvertedRecords(source, target));
    // A converted record is 84 bytes. A target of full length would mean that the run had finished
    // before the session ended, so nothing would have been shown about an ending midway.
    EXPECT_LT(target.size(), 84 * MidRunRecords);
    // During a run only full blocks are written; the one being filled shows the ending ran.
    EXPECT_NE(target.size() / 84 % (conversion::FileWriter::BlockSize / 84), 0u);
}

// A logout while the failure's box is open: the failure's status, not a success's.
class SessionEndingAtBoxForm1 : public ObservedForm1 {
  protected:
    // The base handles the box first, and only then do the session's messages arrive, so they come
    // while the failing run is still waiting for ShowBox to return. The query goes before the
    // ending, in the order Windows sends them.
    void ShowBox(const std::string& text, const std::string& title, bool critical) override {
        ObservedForm1::ShowBox(text, title, critical);
        SendMessageW(Window(), WM_QUERYENDSESSION, 0, 0);
        SendMessageW(Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    }
};

// No source file is written here, so the click leads to the box for a missing source. The status
// must then be 1, where the logout in the middle of a healthy run above ends with 0.
TEST_F(Form1Test, SessionEndingAtTheFailureBoxKeepsTheFailuresStatus) {
    EXPECT_EXIT(
        {
            SessionEndingAtBoxForm1 form;
            form.Show(SW_SHOWNORMAL);
            SendMessageW(form.Command1(), BM_CLICK, 0, 0);
        },
        ExitedWithCode(1), Shows({InProcess, MissingSourceBox}));
}

}  // namespace
