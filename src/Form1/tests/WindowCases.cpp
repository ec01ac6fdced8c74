// The window's cases that every front end must pass, written once over the driver of each
// (WindowDriver.h): its texts, its layout, its font, the dialog keys, the centring, and the
// ways a run and the program end. Compiled into each front end's window tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Fixtures.h"
#include "Form1/Form1Layout.h"
#include "Texts.h"
#include "WindowDriver.h"
#include "WindowEndings.h"

namespace window_cases {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using namespace window_endings;
using testing::ExitedWithCode;

// The cases name pellamor.gvl and pellamor.ntr without a path, and a death test's child process
// writes the target that its parent then reads, so both processes must work in the same folder.
class WindowTest : public testing::Test {
  protected:
    InheritedScratchFolder folder_;
};

TEST_F(WindowTest, ShowsItsTexts) {
    const auto window = MakeWindow();
    EXPECT_EQ(window->Text(Control::Form1), "Pellamor.gvl to Pellamor.ntr Conversion Utility");
    EXPECT_EQ(window->Text(Control::Label1), IntroductionText);
    EXPECT_EQ(window->Text(Control::Command1), "OK");
    EXPECT_EQ(window->Text(Control::Command2), "Cancel");
}

// One row of the expected layout. The 144 dpi column has no origin, so at that dpi left and top
// are checked through form1::Pixels alone.
struct Placement {
    Control control;
    Rect at96;   // as the layout's table gives it at 96 dpi (15 twips to a pixel)
    Size at144;  // the size at 144 dpi
};

void PrintTo(const Placement& p, std::ostream* os) { *os << NameOf(p.control); }

// Form1 is expected to miss in the table of controls and fall through to the whole client area at
// the origin. A control whose name the table lacks would get that rectangle too.
form1::TwipRect TwipsOf(Control control) {
    for (const form1::Control& c : form1::Controls) {
        if (c.name == NameOf(control)) return c.rect;
    }
    return form1::TwipRect{0, 0, form1::ClientWidth, form1::ClientHeight};
}

// The layout's pixels written out, so that a wrong formula cannot pass for a right one.
const Placement SharedLayout[] = {
    {Control::Form1, {0, 0, 617, 357}, {926, 536}},
    {Control::Label1, {8, 8, 601, 273}, {902, 410}},
    {Control::Command1, {104, 304, 81, 33}, {122, 50}},
    {Control::Command2, {480, 304, 81, 33}, {122, 50}},
};

class WindowGeometryTest : public testing::TestWithParam<Placement> {};

// Checks the driver's rectangle twice: against the literal pixels where the window is at 96 or 144
// dpi, and against form1::Pixels at whatever dpi it has. Halves go up in the literals: a button 81
// pixels wide at 96 dpi is 121.5 at 144, listed as 122.
TEST_P(WindowGeometryTest, SitsWhereTheLayoutPutsItAtTheWindowsDpi) {
    const auto window = MakeWindow();
    const int dpi = window->Dpi();
    const Rect actual = window->Place(GetParam().control);
    if (dpi == 96) {
        const Rect& p = GetParam().at96;
        EXPECT_EQ(actual.left, p.left);
        EXPECT_EQ(actual.top, p.top);
        EXPECT_EQ(actual.width, p.width);
        EXPECT_EQ(actual.height, p.height);
    } else if (dpi == 144) {
        EXPECT_EQ(actual.width, GetParam().at144.width);
        EXPECT_EQ(actual.height, GetParam().at144.height);
    }
    const form1::TwipRect t = TwipsOf(GetParam().control);
    EXPECT_EQ(actual.left, form1::Pixels(t.left, dpi));
    EXPECT_EQ(actual.top, form1::Pixels(t.top, dpi));
    EXPECT_EQ(actual.width, form1::Pixels(t.width, dpi)) << "at " << dpi << " dpi";
    EXPECT_EQ(actual.height, form1::Pixels(t.height, dpi)) << "at " << dpi << " dpi";
}

INSTANTIATE_TEST_SUITE_P(Layout, WindowGeometryTest, testing::ValuesIn(SharedLayout),
                         [](const auto& c) { return std::string(NameOf(c.param.control)); });

TEST_F(WindowTest, IntroductionFitsTheLabelInItsFont) {
    const auto window = MakeWindow();
    const LabelFont font = window->Label1Font();
    EXPECT_TRUE(font.normalWeight) << font.family;
    EXPECT_FALSE(font.italic || font.underline || font.strikeOut) << font.family;
    const Size room = window->Label1Room();
    const Size needed = window->Label1Needs(IntroductionText);
    EXPECT_LE(needed.width, room.width) << font.family;
    EXPECT_LE(needed.height, room.height) << font.family << " needs " << needed << " of " << room;
    std::printf("label font: %s at %d dpi, the introduction in %d x %d of %d x %d\n",
                font.family.c_str(), window->Dpi(), needed.width, needed.height, room.width,
                room.height);
}

TEST_F(WindowTest, OpensWithFocusOnOkAndTabGoesToCancel) {
    const auto window = MakeWindow();
    window->Show();
    ASSERT_TRUE(window->PumpUntilActive()) << "the window never became active";
    EXPECT_EQ(window->Focused(), Control::Command1);
    window->Press(Key::Tab);
    EXPECT_EQ(window->Focused(), Control::Command2);
    window->Press(Key::Tab);
    EXPECT_EQ(window->Focused(), Control::Command1) << "the label took the focus";
}

TEST_F(WindowTest, EscapeDoesNothing) {
    const auto window = MakeWindow();
    window->Show();
    ASSERT_TRUE(window->PumpUntilActive()) << "the window never became active";
    window->Press(Key::Escape);
    // Lets a close that Escape might have posted take effect before the window is asked whether it
    // is open.
    window->Pump();
    EXPECT_TRUE(window->IsOpen());
}

TEST_F(WindowTest, OuterFrameIsCentredOnItsScreen) {
    const auto window = MakeWindow();
    window->Show();
    const Rect frame = window->Frame();
    const Rect screen = window->Screen();
    // Half a pixel of tolerance covers an odd difference: a frame 623 wide on a screen 1920 wide
    // belongs at 648.5, so 648 and 649 both pass. Subtracting the screen's origin keeps this true
    // on a second monitor.
    EXPECT_NEAR(frame.left - screen.left, (screen.width - frame.width) / 2.0, 0.5);
    EXPECT_NEAR(frame.top - screen.top, (screen.height - frame.height) / 2.0, 0.5);
}

TEST_F(WindowTest, ReturnAtOpenConvertsAndEndsWithSuccess) {
    // Five whole 64-byte records and 10 bytes over, 330 in all; the tail is not converted, so the
    // count and the reference both stop at 5.
    const Bytes source = Pattern(64 * 5 + 10, 1);
    WriteFile("pellamor.gvl", source);
    // The block runs in a child process, and Return is expected to end it. Status 2 marks a window
    // that never became active, which the expected 0 refuses.
    EXPECT_EXIT(
        {
            const auto window = MakeWindow();
            window->Show();
            if (!window->PumpUntilActive()) std::_Exit(2);
            window->Press(Key::Return);
        },
        ExitedWithCode(0), Shows({InProcess, "status[ 5 Records Converted.]", Completed}));
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 5));
}

// With no source written, a run started by mistake would fail and show a box, which the check on
// "box[" catches.
TEST_F(WindowTest, CancelBeforeARunEndsWithSuccess) {
    EXPECT_EXIT(
        {
            const auto window = MakeWindow();
            window->Show();
            window->Click(Control::Command2);
        },
        ExitedWithCode(0), testing::Not(testing::HasSubstr("box[")));
}

// Takes WithParamInterface rather than TestWithParam, because WindowTest already derives from
// testing::Test and a second such base would be ambiguous.
class WindowFailureTest : public WindowTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(WindowFailureTest, ShowsACriticalBoxAndEndsWithStatusOne) {
    const FailureCase& c = GetParam();
    if (c.source) WriteFile("pellamor.gvl", Pattern(64, 1));
    if (c.targetIsFolder) fs::create_directory("pellamor.ntr");
    EXPECT_EXIT(
        {
            const auto window = MakeWindow();
            window->Show();
            window->Click(Control::Command1);
        },
        ExitedWithCode(1), Shows({InProcess, c.box}));
    // A failed run must leave the place as it found it: no new target after a missing source, and
    // the folder still there when it stood in the way.
    EXPECT_EQ(fs::exists("pellamor.ntr"), c.targetIsFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, WindowFailureTest,
    testing::Values(FailureCase{"MissingSource", false, false, MissingSourceBox},
                    FailureCase{"TargetCannotBeOpened", true, true,
                                "box[Pellamor_convert|Cannot open pellamor.ntr: " +
                                    FolderInTheTargetsPlace() + "|critical]"}),
    [](const auto& c) { return std::string(c.param.name); });

class WindowMidRunTest : public WindowTest, public testing::WithParamInterface<MidRunCase> {};

TEST_P(WindowMidRunTest, EndsWithWholeRecords) {
    const Bytes source = Pattern(64 * MidRunRecords, 1);
    WriteFile("pellamor.gvl", source);
    const MidRunCase c = GetParam();
    // The slow disk and the action are set up before the last click, since that click runs the
    // conversion and does not return. The action may hold window by reference because it runs
    // inside that click, while the block is still alive.
    EXPECT_EXIT(
        {
            const auto window = MakeWindow();
            window->SlowDisk();
            window->OnceTargetHasRecords([&window, c] {
                if (c.action == MidRunAction::ClickCancel) {
                    window->Click(Control::Command2);
                } else if (c.action == MidRunAction::CloseBox) {
                    window->CloseBox();
                } else {
                    // Must not start a second run: ShowsMidRunEnding wants the in-process status
                    // exactly once.
                    window->Click(Control::Command1);
                }
            });
            window->Show();
            window->Click(Control::Command1);
        },
        ExitedWithCode(0), ShowsMidRunEnding(c));
    // A missing target is compared as an empty one, which holds no torn record but fails the size
    // checks for either ending.
    ExpectMidRunTarget(c, source, ReadIfFile("pellamor.ntr").value_or(Bytes{}));
}

INSTANTIATE_TEST_SUITE_P(UserActions, WindowMidRunTest, testing::ValuesIn(MidRunCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace window_cases
