// The window's behaviour without a toolkit: the shared layout in pixels, the centring, the
// pace of the pumps, the guard against a second run and the exit status of each ending.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Fixtures.h"
#include "Form1/Form1Behaviour.h"
#include "Form1/Form1Layout.h"
#include "Platform.h"
#include "conversion/FileWriter.h"
#include "conversion/SystemCalls.h"

namespace {

using form1::Pixels;

struct PixelCase {
    const char* name;
    int twips;
    int dpi;
    int pixels;
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class PixelsTest : public testing::TestWithParam<PixelCase> {};

TEST_P(PixelsTest, TwipsBecomeWholePixelsAtTheDpi) {
    EXPECT_EQ(Pixels(GetParam().twips, GetParam().dpi), GetParam().pixels);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, PixelsTest,
    testing::Values(PixelCase{"ClientWidthAt96", form1::ClientWidth, 96, 617},
                    PixelCase{"ClientHeightAt96", form1::ClientHeight, 96, 357},
                    PixelCase{"ClientWidthAt144RoundsItsHalfUp", form1::ClientWidth, 144, 926},
                    PixelCase{"ClientHeightAt144RoundsItsHalfUp", form1::ClientHeight, 144, 536},
                    PixelCase{"Label1WidthAt96", form1::Label1.rect.width, 96, 601},
                    PixelCase{"Command2LeftAt96", form1::Command2.rect.left, 96, 480},
                    PixelCase{"ButtonHeightAt120", form1::Command1.rect.height, 120, 41}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(CentredOrigin, HalvesTheRoomLeftAndKeepsTheScreensOrigin) {
    const form1::Point p = form1::CentredOrigin(0, 0, 1024, 768, 623, 383);
    EXPECT_EQ(p.x, 201);  // 200.5, rounded
    EXPECT_EQ(p.y, 193);  // 192.5, rounded
    const form1::Point second = form1::CentredOrigin(1920, 0, 1280, 1024, 620, 380);
    EXPECT_EQ(second.x, 1920 + 330);
    EXPECT_EQ(second.y, 322);
}

TEST(CentredOrigin, AScreenSmallerThanTheFrameGivesNegativeEdges) {
    const form1::Point p = form1::CentredOrigin(0, 0, 600, 300, 623, 383);
    EXPECT_LT(p.x, 0);
    EXPECT_LT(p.y, 0);
}

struct ProcessEnded {
    int status;
};

// Logs what the front end is asked to do; ending the process unwinds back to the test. Its
// pumps' clock is the test's, stepped by hand, unless it asks for the window's own.
class FakeForm1 : public form1::Form1Behaviour {
  public:
    using Form1Behaviour::PumpClock;
    explicit FakeForm1(PumpClock clock = PumpClock::Stepped) : Form1Behaviour(clock) {}
    // One PumpInterval passes.
    void Step() { StepPumpClock(); }

    std::vector<std::string> log;
    int processed = 0;
    std::function<void()> duringEvents;

  protected:
    void SetLabel1Text(const std::string& text) override { log.push_back("label " + text); }
    void ProcessPendingEvents() override {
        ++processed;
        if (duringEvents) std::exchange(duringEvents, nullptr)();
    }
    void ShowBox(const std::string& text, const std::string& title, bool critical) override {
        log.push_back("box " + title + (critical ? " critical: " : ": ") + text);
    }
    void CentreOnScreen() override { log.push_back("centre"); }
    void CloseWindow() override { log.push_back("close"); }
    [[noreturn]] void EndProcess(int status) override { throw ProcessEnded{status}; }
};

int StatusOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ProcessEnded& e) {
        return e.status;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
}

TEST(Form1Behaviour, FormLoadShowsTheIntroductionAndCentres) {
    FakeForm1 form;
    form.Form_Load();
    EXPECT_EQ(form.log, (std::vector<std::string>{"label " + form1::IntroductionText(), "centre"}));
}

TEST(Form1Behaviour, PumpsRunEventsFirstAfterAStatusAndOnceTheIntervalHasPassed) {
    FakeForm1 form;
    form.PumpEvents();
    EXPECT_EQ(form.processed, 1);
    for (int i = 0; i < 1000; ++i) form.PumpEvents();
    EXPECT_EQ(form.processed, 1) << "events ran again within the interval";
    form.ShowStatus("next");
    form.PumpEvents();
    EXPECT_EQ(form.processed, 2);
    form.PumpEvents();
    EXPECT_EQ(form.processed, 2) << "events ran again within the interval";
    form.Step();
    form.PumpEvents();
    EXPECT_EQ(form.processed, 3) << "events did not run once the interval had passed";
    form.PumpEvents();
    EXPECT_EQ(form.processed, 3) << "one interval ran the events twice";
}

// A run converts a block at full speed, then waits for the disk and pumps once every few
// milliseconds: whatever number of pumps came within an interval, the first one after it
// runs the events, not only after as many as were skipped before.
class PumpsWithinAnInterval : public testing::TestWithParam<int> {};

TEST_P(PumpsWithinAnInterval, TheFirstPumpAfterTheIntervalRunsTheEvents) {
    FakeForm1 form;
    form.PumpEvents();
    for (int interval = 1; interval <= 3; ++interval) {
        for (int i = 0; i < GetParam(); ++i) form.PumpEvents();
        EXPECT_EQ(form.processed, interval) << "events ran within interval " << interval;
        form.Step();
        form.PumpEvents();
        EXPECT_EQ(form.processed, interval + 1) << "the pump after interval " << interval;
    }
}

INSTANTIATE_TEST_SUITE_P(Pace, PumpsWithinAnInterval, testing::Values(0, 1, 2, 1'000'000),
                         [](const auto& c) {
                             return c.param == 1'000'000 ? std::string("AMillion")
                                                         : std::to_string(c.param);
                         });

// The window's own clock steps by itself: events run again without a status change. Only
// that it steps is checked, within a time no busy machine comes near.
TEST(Form1Behaviour, TheWindowsOwnPumpClockSteps) {
    FakeForm1 form(FakeForm1::PumpClock::Own);
    form.PumpEvents();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (form.processed == 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        form.PumpEvents();
    }
    EXPECT_EQ(form.processed, 2);
}

// What a front end is shown beside the status text during a run: the progress and the
// pointer, each change as a line, together with the boxes.
class SignOfLifeForm1 : public FakeForm1 {
  public:
    void OpenFilesWith(conversion::SystemCallsPtr calls) { Files().calls = std::move(calls); }
    // Cancel is clicked during that call of PumpEvents; 0: never.
    int cancelAtPump = 0;
    void PumpEvents() override {
        if (cancelAtPump != 0 && ++pumps_ == cancelAtPump) Command2_Click();
        FakeForm1::PumpEvents();
    }

    std::vector<std::string> signs;
    std::vector<std::uint64_t> done;  // the steps of each Running progress shown
    std::uint64_t total = 0;

  protected:
    void SetProgress(Progress state, std::uint64_t steps, std::uint64_t of) override {
        if (state == Progress::Running) {
            done.push_back(steps);
            total = of;
            if (signs.empty() || signs.back() != "running") signs.push_back("running");
        } else {
            signs.push_back(state == Progress::Failed ? "failed" : "cleared");
        }
    }
    void SetBusyPointer(bool busy) override { signs.push_back(busy ? "busy" : "normal"); }
    void AskForAttention() override { signs.push_back("attention"); }
    void ShowBox(const std::string& text, const std::string& title, bool critical) override {
        signs.push_back(critical ? "critical box" : "box");
        FakeForm1::ShowBox(text, title, critical);
    }

  private:
    int pumps_ = 0;
};

struct SignCase {
    const char* name;
    platform::Fault fault;
    int cancelAtPump;  // 0: no Cancel
    int status;
    std::vector<std::string> signs;
};

void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

const SignCase SignCases[] = {
    {"CompletedRunRisesToTheEndAndClears",
     platform::Fault::None,
     0,
     0,
     {"busy", "running", "normal", "cleared", "attention", "box"}},
    {"FailedRunShowsTheFailure",
     platform::Fault::FailingSyncs,
     0,
     1,
     {"busy", "running", "normal", "failed", "attention", "critical box"}},
    {"CancelMidRunClears",
     platform::Fault::None,
     5000,
     0,
     {"busy", "running", "cleared", "normal"}},
};

class SignsOfLife : public testing::TestWithParam<SignCase> {};

TEST_P(SignsOfLife, ShowTheRunAndGoWithIt) {
    const SignCase& c = GetParam();
    if (const auto why = platform::CannotInject(c.fault)) GTEST_SKIP() << *why;
    fixtures::ScratchFolder scratch;
    constexpr std::uint64_t Records = 3 * conversion::ConversionHost::ProgressEvery + 100;
    fixtures::WriteFile("pellamor.gvl", fixtures::Pattern(64 * Records, 1));
    SignOfLifeForm1 form;
    form.OpenFilesWith(platform::Inject(c.fault).calls);
    form.cancelAtPump = c.cancelAtPump;
    EXPECT_EQ(StatusOf([&] { form.Command1_Click(); }), c.status);
    EXPECT_EQ(form.signs, c.signs);
    ASSERT_FALSE(form.done.empty());
    EXPECT_EQ(form.done.front(), 0u);
    EXPECT_TRUE(std::is_sorted(form.done.begin(), form.done.end()));
    // Each record counts twice: converted, then read back.
    EXPECT_EQ(form.total, 2 * Records);
    if (c.status == 0 && c.cancelAtPump == 0) {
        EXPECT_NE(std::find(form.done.begin(), form.done.end(), Records), form.done.end())
            << "the last record's conversion was not shown apart from the read-back";
        EXPECT_EQ(form.done.back(), 2 * Records) << "the read-back's end was not shown";
    } else {
        EXPECT_LE(form.done.back(), Records) << "a run that did not complete showed a read-back";
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SignsOfLife, testing::ValuesIn(SignCases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(Form1Behaviour, CancelEndsWithSuccess) {
    FakeForm1 form;
    EXPECT_EQ(StatusOf([&] { form.Command2_Click(); }), 0);
    EXPECT_EQ(form.log, std::vector<std::string>{"close"});
}

TEST(Form1Behaviour, TheRunsFailureEndsWithStatusOneAndASecondOkIsIgnored) {
    fixtures::ScratchFolder scratch;  // no pellamor.gvl: the missing-file ending
    FakeForm1 form;
    form.duringEvents = [&] { form.Command1_Click(); };
    EXPECT_EQ(StatusOf([&] { form.Command1_Click(); }), 1);
    ASSERT_EQ(form.log.size(), 3u);
    EXPECT_EQ(form.log[0], "label Conversion in Process....");
    EXPECT_EQ(form.log[1].rfind("box Cannot Find Required File critical: Cannot find", 0), 0u);
    EXPECT_EQ(form.log[2], "close");
}

// A library that calls exit() in the middle of a run, as Qt's X11 plugin does when the
// display goes away: the records converted so far are in the file, though none of them had
// been handed to the file layer's thread yet, and the status is 1.
class ExitingForm1 : public FakeForm1 {
  public:
    void PumpEvents() override {
        if (++pumps_ == 1 + 40) std::exit(0);
        FakeForm1::PumpEvents();
    }

  private:
    int pumps_ = 0;
};

TEST(Form1Behaviour, ExitFromALibraryMidRunEndsTheFilesWithStatusOne) {
    const fixtures::InheritedScratchFolder scratch;
    const fixtures::Bytes source = fixtures::Pattern(64 * 100, 1);
    fixtures::WriteFile("pellamor.gvl", source);
    EXPECT_EXIT(
        {
            ExitingForm1 form;
            form.Command1_Click();
        },
        testing::ExitedWithCode(1), "the files were ended whole and synced");
    const fixtures::Bytes target = fixtures::ReadIfFile("pellamor.ntr").value_or(fixtures::Bytes{});
    EXPECT_GT(target.size(), 0u) << "the records converted before the exit were lost";
    EXPECT_EQ(target, fixtures::ReferenceTarget(source, target.size() / 84));
}

// The session ends while a box is open: every box that tells of a failure keeps the
// failure's status, whichever path shows it; the completion's keeps success.
class SessionEndingAtBoxForm1 : public FakeForm1 {
  public:
    conversion::RunFiles& TheFiles() { return Files(); }

  protected:
    void ShowBox(const std::string&, const std::string&, bool) override { EndForSession(); }
};

struct SessionAtBoxCase {
    const char* name;
    std::function<void(SessionEndingAtBoxForm1&)> showBox;
    int status;
};

void PrintTo(const SessionAtBoxCase& c, std::ostream* os) { *os << c.name; }

class SessionEndsAtABox : public testing::TestWithParam<SessionAtBoxCase> {};

TEST_P(SessionEndsAtABox, KeepsTheStatusOfWhatTheBoxTells) {
    const fixtures::ScratchFolder scratch;
    SessionEndingAtBoxForm1 form;
    EXPECT_EQ(StatusOf([&] { GetParam().showBox(form); }), GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, SessionEndsAtABox,
    testing::Values(
        SessionAtBoxCase{
            "Failure", [](auto& form) { form.ShowMessage("text", MB_ICONERROR, std::nullopt); }, 1},
        SessionAtBoxCase{"Completion",
                         [](auto& form) { form.ShowMessage("text", MB_OK, std::nullopt); }, 0},
        SessionAtBoxCase{"UnexpectedError",
                         [](auto& form) { form.EndAfterEscapedException("escaped"); }, 1},
        // Cancel whose ending of the target fails: its box tells why.
        SessionAtBoxCase{"CancelWhoseEndingFailed",
                         [](auto& form) {
                             const auto fault = platform::Inject(platform::Fault::FailingSyncs);
                             form.TheFiles().target.emplace(
                                 conversion::FileWriter::Open("pellamor.ntr", 84, fault.calls));
                             form.Command2_Click();
                         },
                         1}),
    [](const auto& c) { return std::string(c.param.name); });

// Cancel in the middle of a run, while the disk holds the ending's sync: the window's events
// run while the files end, and the sync is let go only once they have run ten times, so an
// ending that waited without them would never end. A further Cancel among those events does
// nothing more.
class SlowEndingForm1 : public FakeForm1 {
  public:
    SlowEndingForm1() {
        Files().calls = fixtures::HoldingSyncs([this] { eventsWhileEnding.WaitForMore(10); });
    }

    void PumpEvents() override {
        if (++pumps_ == 1 + 1000) Command2_Click();
        FakeForm1::PumpEvents();
    }

    fixtures::EventCounter eventsWhileEnding;

  protected:
    void ProcessPendingEvents() override {
        if (Ending()) {
            Command2_Click();
            eventsWhileEnding.Count();
        }
        FakeForm1::ProcessPendingEvents();
    }

  private:
    int pumps_ = 0;
};

TEST(Form1Behaviour, TheWindowsEventsRunWhileTheFilesEnd) {
    fixtures::ScratchFolder scratch;
    const fixtures::Bytes source = fixtures::Pattern(64 * 3000, 1);
    fixtures::WriteFile("pellamor.gvl", source);
    SlowEndingForm1 form;
    {
        const fixtures::Watchdog watchdog("TheWindowsEventsRunWhileTheFilesEnd");
        EXPECT_EQ(StatusOf([&] { form.Command1_Click(); }), 0);
    }
    EXPECT_GE(form.eventsWhileEnding.Counted(), 10);
    const fixtures::Bytes target = fixtures::ReadIfFile("pellamor.ntr").value_or(fixtures::Bytes{});
    // The run may pump while it waits for the source's first block too.
    EXPECT_GT(target.size(), 0u);
    EXPECT_LE(target.size(), 84u * 1000);
    EXPECT_EQ(target, fixtures::ReferenceTarget(source, target.size() / 84));
    EXPECT_EQ(form.log.back(), "close") << "a further Cancel ended the program again";
}

TEST(Form1Behaviour, AnEscapedExceptionEndsAsAnUnexpectedFailure) {
    FakeForm1 form;
    EXPECT_EQ(StatusOf([&] { form.EndAfterEscapedException("out of luck"); }), 1);
    EXPECT_EQ(form.log,
              (std::vector<std::string>{
                  "box Pellamor_convert critical: Unexpected error: out of luck", "close"}));
}

}  // namespace
