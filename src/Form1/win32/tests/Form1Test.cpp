// The Win32 window under Wine: its texts, its layout at the window's dpi, its font, the
// dialog keys, the centring and every way the program ends.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "Form1/Form1Layout.h"
#include "Form1/win32/Form1.h"
#include "Platform.h"
#include "Texts.h"
#include "WindowEndings.h"
#include "conversion/FileWriter.h"
#include "conversion/SystemCalls.h"

namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using namespace window_endings;
using testing::ExitedWithCode;
using win32::Narrow;
using win32::Wide;

std::string TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return Narrow(text);
}

// A control's rectangle in its parent's client area.
RECT PlaceOf(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Lets the window's pending messages run, as the message loop would.
void Pump(HWND window) {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (IsDialogMessageW(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

// Lets the window's events run until the window is active with a control focused, as the
// window manager and a loaded machine may take a while to make it; false after 5 s.
bool PumpUntilActive(HWND window) {
    const DWORD start = GetTickCount();
    for (;;) {
        Pump(window);
        if (GetActiveWindow() == window && GetFocus() != nullptr) return true;
        if (GetTickCount() - start > 5000) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

// A key pressed on the control that has the focus, through the dialog manager.
void Press(HWND window, WPARAM key) {
    MSG down{GetFocus(), WM_KEYDOWN, key, 1, static_cast<DWORD>(GetMessageTime()), {}};
    if (!IsDialogMessageW(window, &down)) DispatchMessageW(&down);
    MSG up{GetFocus(),
           WM_KEYUP,
           key,
           static_cast<LPARAM>(0xC0000001u),
           static_cast<DWORD>(GetMessageTime()),
           {}};
    if (!IsDialogMessageW(window, &up)) DispatchMessageW(&up);
    Pump(window);
}

// The window as the user meets it, with what it shows written to stderr, so that a test of a
// process that ends can read it back; its boxes are answered at once. `act` runs once the
// target has received records, as a user would act in the middle of a run.
class ObservedForm1 : public win32::Form1 {
  public:
    ObservedForm1() : Form1(GetModuleHandleW(nullptr)) {}

    void ShowStatus(const std::string& text) override {
        std::fprintf(stderr, "status[%s]\n", text.c_str());
        Form1::ShowStatus(text);
    }

    // Every record takes a few microseconds at least, so that a run of some ten thousand
    // records lasts long enough to act in its middle.
    void PumpEvents() override {
        if (slow) {
            LARGE_INTEGER now{}, frequency{};
            QueryPerformanceFrequency(&frequency);
            QueryPerformanceCounter(&now);
            const LONGLONG until = now.QuadPart + frequency.QuadPart * 4 / 1'000'000;
            do QueryPerformanceCounter(&now);
            while (now.QuadPart < until);
        }
        Form1::PumpEvents();
    }

    std::function<void()> act;
    bool slow = false;

  protected:
    void ShowBox(const std::string& text, const std::string& title, bool critical) override {
        std::fprintf(stderr, "box[%s|%s|%s]\n", title.c_str(), text.c_str(),
                     critical ? "critical" : "no icon");
    }

    void ProcessPendingEvents() override {
        if (act && PartialTargetBytes() > 0) {
            std::fprintf(stderr, "acting mid-run\n");
            std::exchange(act, nullptr)();
        }
        Form1::ProcessPendingEvents();
    }
};

int ExpectedDpi() {
    const char* dpi = std::getenv("PELLAMOR_EXPECTED_DPI");
    return dpi ? std::atoi(dpi) : 0;
}

class Form1Test : public testing::Test {
  protected:
    InheritedScratchFolder folder_;
};

TEST_F(Form1Test, ShowsItsTextsAndNames) {
    ObservedForm1 form;
    EXPECT_EQ(TextOf(form.Window()), "Pellamor.gvl to Pellamor.ntr Conversion Utility");
    EXPECT_EQ(TextOf(form.Label1()), IntroductionText);
    EXPECT_EQ(TextOf(form.Command1()), "OK");
    EXPECT_EQ(TextOf(form.Command2()), "Cancel");
}

TEST_F(Form1Test, RunsAtTheDpiItWasGiven) {
    if (ExpectedDpi() == 0) {
        GTEST_SKIP() << "PELLAMOR_EXPECTED_DPI names no dpi: the test run sets it for each of "
                        "its Wine prefixes";
    }
    ObservedForm1 form;
    EXPECT_EQ(form.Dpi(), ExpectedDpi());
}

struct Placement {
    std::string name;
    form1::TwipRect twips;
    RECT at96;   // left, top, width, height in pixels, as the layout's table gives them
    SIZE at144;  // width and height
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

// The layout's figures: twips, and the pixels they come to, written out, so that a wrong
// formula cannot pass for a right one.
std::vector<Placement> SharedLayout() {
    const auto twips = [](std::string_view name) {
        for (const form1::Control& c : form1::Controls) {
            if (c.name == name) return c.rect;
        }
        return form1::TwipRect{0, 0, form1::ClientWidth, form1::ClientHeight};
    };
    return {{"Form1", twips("Form1"), {0, 0, 617, 357}, {926, 536}},
            {"Label1", twips("Label1"), {8, 8, 601, 273}, {902, 410}},
            {"Command1", twips("Command1"), {104, 304, 81, 33}, {122, 50}},
            {"Command2", twips("Command2"), {480, 304, 81, 33}, {122, 50}}};
}

class Form1GeometryTest : public testing::TestWithParam<Placement> {};

TEST_P(Form1GeometryTest, SitsWhereTheLayoutPutsItAtTheWindowsDpi) {
    ObservedForm1 form;
    const int dpi = form.Dpi();
    const std::string& name = GetParam().name;
    RECT actual{};
    if (name == "Form1") {
        GetClientRect(form.Window(), &actual);
    } else {
        actual = PlaceOf(name == "Label1"     ? form.Label1()
                         : name == "Command1" ? form.Command1()
                                              : form.Command2());
    }
    const form1::TwipRect& t = GetParam().twips;
    if (dpi == 96) {
        const RECT& p = GetParam().at96;
        EXPECT_EQ(actual.left, p.left);
        EXPECT_EQ(actual.top, p.top);
        EXPECT_EQ(actual.right - actual.left, p.right);
        EXPECT_EQ(actual.bottom - actual.top, p.bottom);
    } else if (dpi == 144) {
        EXPECT_EQ(actual.right - actual.left, GetParam().at144.cx);
        EXPECT_EQ(actual.bottom - actual.top, GetParam().at144.cy);
    }
    EXPECT_EQ(actual.left, form1::Pixels(t.left, dpi));
    EXPECT_EQ(actual.top, form1::Pixels(t.top, dpi));
    EXPECT_EQ(actual.right - actual.left, form1::Pixels(t.width, dpi)) << "at " << dpi << " dpi";
    EXPECT_EQ(actual.bottom - actual.top, form1::Pixels(t.height, dpi)) << "at " << dpi << " dpi";
}

INSTANTIATE_TEST_SUITE_P(Layout, Form1GeometryTest, testing::ValuesIn(SharedLayout()),
                         [](const auto& c) { return c.param.name; });

TEST_F(Form1Test, ControlsHaveTheirKindsAndTheFrameItsButtons) {
    ObservedForm1 form;
    const auto style = [](HWND w) { return static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE)); };
    EXPECT_TRUE(style(form.Label1()) & WS_BORDER);
    EXPECT_TRUE(style(form.Label1()) & SS_NOPREFIX) << "an & in a status would be an underline";
    EXPECT_EQ(style(form.Label1()) & SS_TYPEMASK, static_cast<DWORD>(SS_LEFT));
    EXPECT_FALSE(style(form.Label1()) & WS_TABSTOP);
    EXPECT_EQ(style(form.Command1()) & BS_TYPEMASK, static_cast<DWORD>(BS_DEFPUSHBUTTON));
    EXPECT_TRUE(style(form.Command1()) & WS_TABSTOP);
    EXPECT_TRUE(style(form.Command2()) & WS_TABSTOP);
    EXPECT_EQ(GetDlgItem(form.Window(), IDCANCEL), nullptr) << "Escape would press it";
    EXPECT_TRUE(style(form.Window()) & WS_MINIMIZEBOX);
    EXPECT_FALSE(style(form.Window()) & (WS_MAXIMIZEBOX | WS_THICKFRAME));
}

TEST_F(Form1Test, IntroductionFitsTheLabelInTheFontSelected) {
    ObservedForm1 form;
    RECT room{};
    GetClientRect(form.Label1(), &room);
    const HDC dc = GetDC(form.Label1());
    const HGDIOBJ previous = SelectObject(dc, form.Label1Font());
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    RECT needed{0, 0, room.right, 0};
    const std::wstring text = Wide(form1::IntroductionText());
    DrawTextW(dc, text.c_str(), -1, &needed,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, previous);
    ReleaseDC(form.Label1(), dc);
    EXPECT_EQ(SendMessageW(form.Label1(), WM_GETFONT, 0, 0),
              reinterpret_cast<LRESULT>(form.Label1Font()));
    EXPECT_LE(needed.right, room.right) << Narrow(face);
    EXPECT_LE(needed.bottom, room.bottom)
        << Narrow(face) << " needs " << needed.right << " x " << needed.bottom << " of "
        << room.right << " x " << room.bottom;
    EXPECT_EQ(metrics.tmWeight, FW_NORMAL);
    EXPECT_FALSE(metrics.tmItalic || metrics.tmUnderlined || metrics.tmStruckOut);
    std::printf(
        "label font: %s, %ld pixels high at %d dpi, the introduction in %ld x %ld of "
        "%ld x %ld\n",
        Narrow(face).c_str(), metrics.tmHeight, form.Dpi(), needed.right, needed.bottom, room.right,
        room.bottom);
}

TEST_F(Form1Test, OpensWithFocusOnOkAndTabGoesToCancel) {
    ObservedForm1 form;
    form.Show(SW_SHOWNORMAL);
    ASSERT_TRUE(PumpUntilActive(form.Window())) << "the window never became active";
    EXPECT_EQ(GetFocus(), form.Command1());
    Press(form.Window(), VK_TAB);
    EXPECT_EQ(GetFocus(), form.Command2());
    Press(form.Window(), VK_TAB);
    EXPECT_EQ(GetFocus(), form.Command1()) << "the label took the focus";
}

TEST_F(Form1Test, EscapeDoesNothing) {
    ObservedForm1 form;
    form.Show(SW_SHOWNORMAL);
    Pump(form.Window());
    Press(form.Window(), VK_ESCAPE);
    SendMessageW(form.Window(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    Pump(form.Window());
    EXPECT_TRUE(IsWindowVisible(form.Window()));
}

TEST_F(Form1Test, OuterFrameIsCentredOnItsScreen) {
    ObservedForm1 form;
    form.Show(SW_SHOWNORMAL);
    Pump(form.Window());
    RECT frame{};
    GetWindowRect(form.Window(), &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(form.Window(), MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& screen = monitor.rcMonitor;
    const double width = frame.right - frame.left, height = frame.bottom - frame.top;
    EXPECT_NEAR(frame.left - screen.left, (screen.right - screen.left - width) / 2, 0.5);
    EXPECT_NEAR(frame.top - screen.top, (screen.bottom - screen.top - height) / 2, 0.5);
}

TEST_F(Form1Test, TakesTheSuggestedRectangleAndRescalesOnANewDpi) {
    ObservedForm1 form;
    const int before = form.Dpi();
    // A change that keeps the window within the test's screen.
    const int dpi = before == 96 ? 120 : 96;
    LOGFONTW buttonFont{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.Command1(), WM_GETFONT, 0, 0)),
               sizeof buttonFont, &buttonFont);
    RECT frame{}, client{};
    GetWindowRect(form.Window(), &frame);
    GetClientRect(form.Window(), &client);
    // The frame's borders as they are, around a client area at the new dpi.
    const RECT suggested{
        100, 50,
        100 + (frame.right - frame.left) - client.right + form1::Pixels(form1::ClientWidth, dpi),
        50 + (frame.bottom - frame.top) - client.bottom + form1::Pixels(form1::ClientHeight, dpi)};
    SendMessageW(form.Window(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    RECT now{};
    GetWindowRect(form.Window(), &now);
    EXPECT_TRUE(EqualRect(&now, &suggested));
    EXPECT_EQ(form.Dpi(), dpi);
    const RECT ok = PlaceOf(form.Command1());
    EXPECT_EQ(ok.left, form1::Pixels(form1::Command1.rect.left, dpi));
    EXPECT_EQ(ok.bottom - ok.top, form1::Pixels(form1::Command1.rect.height, dpi));
    LOGFONTW font{};
    GetObjectW(form.Label1Font(), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -MulDiv(18, dpi, 72)) << "the label's font is not 18 points";
    LOGFONTW buttonFontNow{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(form.Command1(), WM_GETFONT, 0, 0)),
               sizeof buttonFontNow, &buttonFontNow);
    EXPECT_NEAR(buttonFontNow.lfHeight, MulDiv(buttonFont.lfHeight, dpi, before), 1)
        << "the buttons' font did not follow the dpi";
}

TEST_F(Form1Test, ReturnAtOpenConvertsAndEndsWithSuccess) {
    const Bytes source = Pattern(64 * 5 + 10, 1);
    WriteFile("pellamor.gvl", source);
    EXPECT_EXIT(
        {
            ObservedForm1 form;
            form.Show(SW_SHOWNORMAL);
            Pump(form.Window());
            Press(form.Window(), VK_RETURN);
        },
        ExitedWithCode(0), Shows({InProcess, "status[ 5 Records Converted.]", Completed}));
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 5));
}

// The taskbar button's progress during a run, through a fake button that writes each call
// to stderr: the shell's own (ITaskbarList3) only maps these calls.
class FakeTaskbarButton : public win32::TaskbarButton {
  public:
    void SetProgressState(TBPFLAG state) override {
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
    explicit TaskbarForm1(platform::Fault fault) { Files().calls = platform::Inject(fault).calls; }

  protected:
    std::unique_ptr<win32::TaskbarButton> MakeTaskbarButton() override {
        return std::make_unique<FakeTaskbarButton>();
    }
};

struct TaskbarCase {
    const char* name;
    platform::Fault fault;
    int status;
    std::vector<std::string> lines;
};

void PrintTo(const TaskbarCase& c, std::ostream* os) { *os << c.name; }

constexpr std::uint64_t TaskbarRecords = 2 * conversion::ConversionHost::ProgressEvery + 7;
const std::string NoRecords = "taskbar[0/" + std::to_string(TaskbarRecords) + "]";
const std::string AllRecords =
    "taskbar[" + std::to_string(TaskbarRecords) + "/" + std::to_string(TaskbarRecords) + "]";

class Form1TaskbarTest : public Form1Test, public testing::WithParamInterface<TaskbarCase> {};

TEST_P(Form1TaskbarTest, ButtonShowsTheRunsProgress) {
    const TaskbarCase& c = GetParam();
    WriteFile("pellamor.gvl", Pattern(64 * TaskbarRecords, 1));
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
                                                     {"taskbar[normal]", NoRecords, AllRecords,
                                                      "taskbar[none]", Completed}},
                                         TaskbarCase{
                                             "FailedRunShowsTheError",
                                             platform::Fault::FailingSyncs,
                                             1,
                                             {"taskbar[normal]", NoRecords, "taskbar[error]"}}),
                         [](const auto& c) { return std::string(c.param.name); });

class Form1FailureTest : public Form1Test, public testing::WithParamInterface<FailureCase> {};

TEST_P(Form1FailureTest, ShowsACriticalBoxAndEndsWithStatusOne) {
    const FailureCase& c = GetParam();
    if (c.source) WriteFile("pellamor.gvl", Pattern(64, 1));
    if (c.targetIsFolder) fs::create_directory("pellamor.ntr");
    EXPECT_EXIT(
        {
            ObservedForm1 form;
            form.Show(SW_SHOWNORMAL);
            SendMessageW(form.Command1(), BM_CLICK, 0, 0);
        },
        ExitedWithCode(1), Shows({InProcess, c.box}));
    EXPECT_EQ(fs::exists("pellamor.ntr"), c.targetIsFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Form1FailureTest,
    testing::Values(FailureCase{"MissingSource", false, false, MissingSourceBox},
                    FailureCase{"TargetCannotBeOpened", true, true,
                                "box[Pellamor_convert|Cannot open pellamor.ntr: " +
                                    windows::SystemMessage(ERROR_ACCESS_DENIED) + "|critical]"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(Form1Test, CancelBeforeARunEndsWithSuccess) {
    EXPECT_EXIT(
        {
            ObservedForm1 form;
            form.Show(SW_SHOWNORMAL);
            SendMessageW(form.Command2(), BM_CLICK, 0, 0);
        },
        ExitedWithCode(0), "");
}

class Form1MidRunTest : public Form1Test, public testing::WithParamInterface<MidRunCase> {};

TEST_P(Form1MidRunTest, EndsWithWholeRecords) {
    constexpr std::size_t Records = MidRunRecords;
    const Bytes source = Pattern(64 * Records, 1);
    WriteFile("pellamor.gvl", source);
    const MidRunCase c = GetParam();
    EXPECT_EXIT(
        {
            ObservedForm1 form;
            form.slow = true;
            form.act = [&] {
                // Posted, as the system posts a click or the close box's command.
                if (c.action == MidRunAction::ClickCancel) {
                    PostMessageW(form.Window(), WM_COMMAND,
                                 MAKEWPARAM(win32::Command2Id, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(form.Command2()));
                } else if (c.action == MidRunAction::CloseBox) {
                    PostMessageW(form.Window(), WM_SYSCOMMAND, SC_CLOSE, 0);
                } else {
                    PostMessageW(form.Window(), WM_COMMAND,
                                 MAKEWPARAM(win32::Command1Id, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(form.Command1()));
                }
            };
            form.Show(SW_SHOWNORMAL);
            SendMessageW(form.Command1(), BM_CLICK, 0, 0);
        },
        ExitedWithCode(0), ShowsMidRunEnding(c));
    ExpectMidRunTarget(c, source, ReadIfFile("pellamor.ntr").value_or(Bytes{}));
}

INSTANTIATE_TEST_SUITE_P(UserActions, Form1MidRunTest, testing::ValuesIn(MidRunCases),
                         [](const auto& c) { return std::string(c.param.name); });

// A logout in the middle of a run: the window agrees to it, and ends the files before the
// system ends the process.
TEST_F(Form1Test, SessionEndingMidRunLeavesWholeRecords) {
    const Bytes source = Pattern(64 * MidRunRecords, 1);
    WriteFile("pellamor.gvl", source);
    EXPECT_EXIT(
        {
            ObservedForm1 form;
            form.slow = true;
            form.act = [&] {
                const LRESULT agreed = SendMessageW(form.Window(), WM_QUERYENDSESSION, 0, 0);
                std::fprintf(stderr, "session end agreed: %d\n", static_cast<int>(agreed));
                SendMessageW(form.Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
                std::fprintf(stderr, "WM_ENDSESSION returned\n");
            };
            form.Show(SW_SHOWNORMAL);
            SendMessageW(form.Command1(), BM_CLICK, 0, 0);
        },
        ExitedWithCode(0),
        testing::AllOf(Shows({InProcess, "acting mid-run", "session end agreed: 1"}),
                       testing::Not(testing::HasSubstr("returned")),
                       testing::Not(testing::HasSubstr("box["))));
    const Bytes target = ReadIfFile("pellamor.ntr").value_or(Bytes{});
    EXPECT_TRUE(WholeConvertedRecords(source, target));
    EXPECT_LT(target.size(), 84 * MidRunRecords);
    // During a run only full blocks are written; the one being filled shows the ending ran.
    EXPECT_NE(target.size() / 84 % (conversion::FileWriter::BlockSize / 84), 0u);
}

// A logout while the failure's box is open: the failure's status, not a success's.
class SessionEndingAtBoxForm1 : public ObservedForm1 {
  protected:
    void ShowBox(const std::string& text, const std::string& title, bool critical) override {
        ObservedForm1::ShowBox(text, title, critical);
        SendMessageW(Window(), WM_QUERYENDSESSION, 0, 0);
        SendMessageW(Window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    }
};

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
