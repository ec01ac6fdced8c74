#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>
#include <QClipboard>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "Fixtures.h"
#include "Form1/Form1Layout.h"
#include "Form1/qt/Form1.h"
#include "Texts.h"
#include "WindowEndings.h"
#include "conversion/SystemCalls.h"

namespace {

namespace fs = std::filesystem;
using testing::ExitedWithCode;

using namespace fixtures;
using namespace window_endings;

// The window as a user meets it, with what it shows written to stderr so that a test of a
// process that ends can read it back: each status text and each message box.
class ObservedForm1 : public Form1 {
  public:
    const char* Pointer() const {
        return testAttribute(Qt::WA_SetCursor) && cursor().shape() == Qt::BusyCursor ? "busy"
                                                                                     : "normal";
    }

    ObservedForm1() {
        // Answers every message box as a user would, once it is up.
        auto* answer = new QTimer(this);
        connect(answer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                std::fprintf(stderr, "pointer at the box[%s]\n", Pointer());
                std::fprintf(stderr, "box[%s|%s|%s]\n", qPrintable(box->windowTitle()),
                             qPrintable(box->text()),
                             box->icon() == QMessageBox::Critical ? "critical" : "no icon");
                box->button(QMessageBox::Ok)->click();
            }
        });
        answer->start(0);
    }

    void ShowStatus(const std::string& text) override {
        std::fprintf(stderr, "pointer[%s]\n", Pointer());
        std::fprintf(stderr, "status[%s]\n", text.c_str());
        Form1::ShowStatus(text);
    }
};

// A run over a slow disk: every record takes at least a few microseconds, so that a run of
// some ten thousand records lasts long enough for the user to act in the middle of it.
class SlowDiskForm1 : public ObservedForm1 {
  public:
    // The run's files are opened with these calls.
    void OpenFilesWith(conversion::SystemCallsPtr calls) { Files().calls = std::move(calls); }

    void PumpEvents() override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(4);
        while (std::chrono::steady_clock::now() < until) {
        }
        ObservedForm1::PumpEvents();
    }
};

class Form1Test : public testing::Test {
  protected:
    ScratchFolder scratch_;
};

TEST_F(Form1Test, ShowsItsTextsAndNames) {
    Form1 form;
    EXPECT_EQ(form.windowTitle(), "Pellamor.gvl to Pellamor.ntr Conversion Utility");
    EXPECT_EQ(form.Label1()->text(), QString::fromStdString(IntroductionText));
    EXPECT_EQ(form.Command1()->text(), "OK");
    EXPECT_EQ(form.Command2()->text(), "Cancel");
    EXPECT_EQ(form.Label1()->objectName(), "Label1");
    EXPECT_EQ(form.Command1()->objectName(), "Command1");
    EXPECT_EQ(form.Command2()->objectName(), "Command2");
}

struct Placement {
    std::string widget;
    QRect geometry;
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.widget; }

// The layout's table at Qt's 96 device-independent pixels to the inch (15 twips to a pixel),
// written out, so that a wrong formula cannot pass for a right one.
std::vector<Placement> SharedLayout() {
    return {{"Form1", {0, 0, 617, 357}},
            {"Label1", {8, 8, 601, 273}},
            {"Command1", {104, 304, 81, 33}},
            {"Command2", {480, 304, 81, 33}}};
}

class Form1GeometryTest : public testing::TestWithParam<Placement> {};

TEST_P(Form1GeometryTest, SitsWhereTheLayoutPutsIt) {
    Form1 form;
    const QString name = QString::fromStdString(GetParam().widget);
    const QWidget* widget = form.objectName() == name ? &form : form.findChild<QWidget*>(name);
    ASSERT_NE(widget, nullptr);
    const QRect actual = widget == &form ? QRect(QPoint(0, 0), form.size()) : widget->geometry();
    EXPECT_EQ(actual, GetParam().geometry);
}

INSTANTIATE_TEST_SUITE_P(Layout, Form1GeometryTest, testing::ValuesIn(SharedLayout()),
                         [](const auto& c) { return c.param.widget; });

TEST_F(Form1Test, IntroductionFitsTheLabelInTheResolvedFont) {
    Form1 form;
    const QLabel* label = form.Label1();
    const QFont font = label->font();
    EXPECT_EQ(font.pointSize(), 18);
    EXPECT_EQ(font.weight(), QFont::Normal);
    EXPECT_FALSE(font.italic() || font.underline() || font.strikeOut());
    EXPECT_EQ(label->frameShape(), QFrame::Box);
    EXPECT_TRUE(label->wordWrap());

    const QRect room = label->contentsRect();
    const QRect needed = QFontMetrics(font).boundingRect(
        room, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, label->text());
    EXPECT_LE(needed.height(), room.height()) << "in " << QFontInfo(font).family().toStdString();
    EXPECT_LE(needed.width(), room.width());
}

TEST_F(Form1Test, OpensWithFocusOnOkAndTabGoesToCancel) {
    Form1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(QApplication::focusWidget(), form.Command1());
    EXPECT_TRUE(form.Command1()->isDefault());
    EXPECT_EQ(form.Label1()->focusPolicy(), Qt::NoFocus);

    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.Command2());
    QTest::keyClick(&form, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form.Command1());
}

TEST_F(Form1Test, EscapeDoesNothing) {
    Form1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QSignalSpy rejected(&form, &QDialog::rejected);
    QSignalSpy finished(&form, &QDialog::finished);
    QTest::keyClick(&form, Qt::Key_Escape);
    QTest::keyClick(form.Command1(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(Form1Test, CtrlCCopiesAMessageBox) {
    Form1 form;
    form.show();
    QGuiApplication::clipboard()->clear();
    // Runs inside the box's own loop. Whatever it finds, it closes the box, so that a failure
    // ends the test at once instead of leaving it waiting on the box.
    QTimer::singleShot(0, [] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box) {
            ADD_FAILURE() << "no message box is up";
            return;
        }
        if (QTest::qWaitForWindowActive(box)) {
            QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
        } else {
            ADD_FAILURE() << "the message box never became active";
        }
        box->close();
    });
    form.ShowMessage("Cannot write pellamor.ntr: No space left on device", MB_ICONERROR,
                     std::nullopt);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "Pellamor_convert\nCannot write pellamor.ntr: No space left on device");
}

TEST_F(Form1Test, OuterFrameIsCentredOnTheScreen) {
    Form1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect screen = form.screen()->geometry();
    const QRect frame = form.frameGeometry();
    EXPECT_NEAR(frame.x(), (screen.width() - frame.width()) / 2.0, 0.5);
    EXPECT_NEAR(frame.y(), (screen.height() - frame.height()) / 2.0, 0.5);
}

// Opens the window and presses Return, as a user starting a run does; the run ends the process.
void PressReturnAtOpen() {
    ObservedForm1 form;
    form.show();
    if (!QTest::qWaitForWindowActive(&form)) std::_Exit(2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
}

TEST_F(Form1Test, ReturnAtOpenConvertsAndEndsWithSuccess) {
    const Bytes source = Pattern(64 * 5 + 10, 1);
    WriteFile("pellamor.gvl", source);
    EXPECT_EXIT(PressReturnAtOpen(), ExitedWithCode(0),
                Shows({InProcess, "status[ 5 Records Converted.]", Completed}));
    const Bytes target = ReadIfFile("pellamor.ntr").value_or(Bytes{});
    EXPECT_EQ(target.size(), 84u * 5);
    EXPECT_TRUE(WholeConvertedRecords(source, target));
}

// Where the real window's run puts an old pellamor.ntr, with the desktop's own trash (Qt's
// implementation of the freedesktop.org Trash standard) and a home of the test's own
// (XDG_DATA_HOME). A volume of its own is a small tmpfs, which only root may mount.
enum class Volume { Home, OwnVolume, OwnVolumeWithoutTrash, NearlyFullVolume };
enum class Lands { HomeTrash, VolumeTrash, Nowhere };

struct TrashPlace {
    const char* name;
    Volume volume;
    bool link;  // pellamor.ntr is a link to the old bytes
    Lands lands;
};

void PrintTo(const TrashPlace& c, std::ostream* os) { *os << c.name; }

class Form1TrashTest : public Form1Test, public testing::WithParamInterface<TrashPlace> {
  protected:
    ~Form1TrashTest() override {
        fs::current_path(scratch_.Path());
        if (mounted_) umount2(volume_.c_str(), MNT_DETACH);
        if (home_)
            setenv("XDG_DATA_HOME", home_->c_str(), 1);
        else
            unsetenv("XDG_DATA_HOME");
    }

    // Makes the folder of the run, a tmpfs of `kib` KiB where asked, and goes into it.
    std::optional<std::string> EnterFolder(Volume volume, int kib) {
        if (const char* home = std::getenv("XDG_DATA_HOME")) home_ = home;
        setenv("XDG_DATA_HOME", (scratch_.Path() / "data").c_str(), 1);
        volume_ = scratch_.Path() / "volume";
        fs::create_directory(volume_);
        if (volume != Volume::Home) {
            const std::string size = "size=" + std::to_string(kib) + "k";
            if (mount("tmpfs", volume_.c_str(), "tmpfs", 0, size.c_str()) != 0) {
                return "a tmpfs cannot be mounted here: " + std::string(std::strerror(errno));
            }
            mounted_ = true;
        }
        fs::current_path(volume_);
        return std::nullopt;
    }

    fs::path volume_;
    bool mounted_ = false;
    std::optional<std::string> home_;
};

TEST_P(Form1TrashTest, OldTargetGoesWhereTheDesktopKeepsIt) {
    const TrashPlace& c = GetParam();
    // The nearly full volume holds the source and the old file, with less left than the new
    // file needs: 20 KiB of source, 20 KiB of old file, 25,200 bytes to write.
    const int kib = c.volume == Volume::NearlyFullVolume ? 64 : 1024;
    if (const auto why = EnterFolder(c.volume, kib)) GTEST_SKIP() << *why;
    const Bytes source = Pattern(64 * 300, 1);
    const Bytes old = Pattern(20 * 1024, 2);
    WriteFile("pellamor.gvl", source);
    const std::string uid = std::to_string(getuid());
    if (c.volume == Volume::OwnVolumeWithoutTrash) WriteFile(".Trash-" + uid, {});
    if (c.link) {
        WriteFile("elsewhere.ntr", old);
        fs::create_symlink("elsewhere.ntr", "pellamor.ntr");
    } else {
        WriteFile("pellamor.ntr", old);
    }
    EXPECT_EXIT(PressReturnAtOpen(), ExitedWithCode(0),
                Shows({InProcess, "status[ 300 Records Converted.]", Completed}));
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 300));
    EXPECT_EQ(ReadIfFile("pellamor.gvl"), source);

    const fs::path homeTrash = scratch_.Path() / "data" / "Trash";
    const fs::path volumeTrash = volume_ / (".Trash-" + uid);
    const fs::path trash = c.lands == Lands::HomeTrash ? homeTrash : volumeTrash;
    const fs::path kept = trash / "files" / "pellamor.ntr";
    if (c.lands == Lands::Nowhere) {
        EXPECT_FALSE(fs::exists(homeTrash / "files" / "pellamor.ntr"));
        EXPECT_FALSE(fs::is_directory(volumeTrash));
        return;
    }
    if (c.link) {
        ASSERT_TRUE(fs::is_symlink(kept)) << kept << " is not the link";
        EXPECT_EQ(fs::read_symlink(kept), "elsewhere.ntr");
        EXPECT_EQ(ReadIfFile("elsewhere.ntr"), old) << "the link's file changed";
    } else {
        EXPECT_EQ(ReadIfFile(kept), old);
    }
    const auto info = ReadIfFile(trash / "info" / "pellamor.ntr.trashinfo");
    ASSERT_TRUE(info) << "no .trashinfo";
    const std::string text(info->begin(), info->end());
    // A volume's own trash names its files from the volume's top, as GLib does, so that it
    // still finds them where the volume is mounted elsewhere.
    const std::string path = c.lands == Lands::HomeTrash ? (volume_ / "pellamor.ntr").string()
                                                         : std::string("pellamor.ntr");
    EXPECT_THAT(text, testing::HasSubstr("Path=" + path + "\n"));
    EXPECT_THAT(text, testing::HasSubstr("DeletionDate="));
}

INSTANTIATE_TEST_SUITE_P(
    Places, Form1TrashTest,
    testing::Values(
        TrashPlace{"HomeVolumeUsesTheHomeTrash", Volume::Home, false, Lands::HomeTrash},
        TrashPlace{"LinkGoesAsTheLink", Volume::Home, true, Lands::HomeTrash},
        TrashPlace{"OtherVolumeUsesItsOwnTrash", Volume::OwnVolume, false, Lands::VolumeTrash},
        TrashPlace{"VolumeWithoutATrashDeletes", Volume::OwnVolumeWithoutTrash, false,
                   Lands::Nowhere},
        TrashPlace{"NearlyFullVolumeDeletes", Volume::NearlyFullVolume, false, Lands::Nowhere}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(Form1Test, PointerIsBusyDuringTheRunAndNormalAtTheBox) {
    WriteFile("pellamor.gvl", Pattern(64 * 5, 1));
    EXPECT_EXIT(PressReturnAtOpen(), ExitedWithCode(0),
                Shows({"pointer[busy]", InProcess, "pointer at the box[normal]", Completed}));
}

class Form1FailureTest : public Form1Test, public testing::WithParamInterface<FailureCase> {};

TEST_P(Form1FailureTest, ShowsACriticalBoxAndEndsWithStatusOne) {
    const FailureCase& c = GetParam();
    if (c.source) WriteFile("pellamor.gvl", Pattern(64, 1));
    if (c.targetIsFolder) fs::create_directory("pellamor.ntr");
    EXPECT_EXIT(
        {
            ObservedForm1 form;
            form.show();
            QTest::mouseClick(form.Command1(), Qt::LeftButton);
        },
        ExitedWithCode(1), Shows({InProcess, c.box}));
    EXPECT_EQ(fs::exists("pellamor.ntr"), c.targetIsFolder);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Form1FailureTest,
    testing::Values(FailureCase{"MissingSource", false, false, MissingSourceBox},
                    FailureCase{
                        "TargetCannotBeOpened", true, true,
                        "box[Pellamor_convert|Cannot open pellamor.ntr: Is a directory|critical]"}),
    [](const auto& c) { return std::string(c.param.name); });

// A sync that fails, during the run or when Cancel ends the files, is never taken for a
// good end: the reason in a critical box, then status 1.
struct FailingSyncCase {
    const char* name;
    std::function<int(int)> conversion::SystemCalls::*call;
    std::size_t records;
    bool cancelMidRun;
};

void PrintTo(const FailingSyncCase& c, std::ostream* os) { *os << c.name; }

class Form1FailingSyncTest : public Form1Test,
                             public testing::WithParamInterface<FailingSyncCase> {};

int FailingSync(int) {
    errno = EIO;
    return -1;
}

TEST_P(Form1FailingSyncTest, ShowsTheReasonAndEndsWithStatusOne) {
    const FailingSyncCase& c = GetParam();
    const Bytes source = Pattern(64 * c.records, 1);
    WriteFile("pellamor.gvl", source);
    EXPECT_EXIT(
        {
            conversion::SystemCalls calls = *conversion::RealSystemCalls();
            calls.*c.call = FailingSync;
            SlowDiskForm1 form;
            form.OpenFilesWith(std::make_shared<const conversion::SystemCalls>(calls));
            form.show();
            if (c.cancelMidRun) {
                auto* act = new QTimer(&form);
                QObject::connect(act, &QTimer::timeout, [&form, act] {
                    if (PartialTargetBytes() == 0) return;
                    act->stop();
                    QTest::mouseClick(form.Command2(), Qt::LeftButton);
                });
                act->start(0);
            }
            QTest::mouseClick(form.Command1(), Qt::LeftButton);
        },
        ExitedWithCode(1),
        testing::AllOf(
            Shows({InProcess,
                   "box[Pellamor_convert|Cannot sync pellamor.ntr: Input/output error|critical]"}),
            testing::Not(testing::HasSubstr(Completed))));
    EXPECT_TRUE(WholeConvertedRecords(source, ReadIfFile("pellamor.ntr").value_or(Bytes{})));
}

INSTANTIATE_TEST_SUITE_P(
    Syncs, Form1FailingSyncTest,
    testing::Values(
        // More records than the writer lets go unsynced, so the helper's failure must surface.
        FailingSyncCase{"HelperSyncFailsMidRun", &conversion::SystemCalls::fdatasync, 60'000,
                        false},
        FailingSyncCase{"CancelThenTheFileCannotBeSynced", &conversion::SystemCalls::fsync, 40'000,
                        true}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(Form1Test, CancelBeforeARunEndsWithSuccess) {
    EXPECT_EXIT(
        {
            Form1 form;
            form.show();
            QTest::mouseClick(form.Command2(), Qt::LeftButton);
        },
        ExitedWithCode(0), "");
}

// The first ending signal is the window's to handle, between its events: it ends the files,
// then the process by the same signal; a second one before that, as a service manager sends
// when the first takes long, ends the process at once, before the window can.
struct SignalCase {
    const char* name;
    int raised;                                   // SIGTERMs raised before the window's events run
    testing::Matcher<const std::string&> window;  // what stderr shows of the window's ending
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class Form1SignalTest : public Form1Test, public testing::WithParamInterface<SignalCase> {};

// Says on stderr when the window itself ends the process, as it does for a handled signal.
constexpr const char* WindowEnds = "the window ends the process";
class EndingForm1 : public Form1 {
  protected:
    [[noreturn]] void EndProcess(int status) override {
        std::fprintf(stderr, "%s with status %d\n", WindowEnds, status);
        Form1::EndProcess(status);
    }
};

TEST_P(Form1SignalTest, EndsAsTheSignalsAsk) {
    const SignalCase& c = GetParam();
    EXPECT_EXIT(
        {
            EndingForm1 form;
            form.show();
            for (int i = 0; i < c.raised; ++i) ::raise(SIGTERM);
            QCoreApplication::exec();
            std::_Exit(0);
        },
        testing::KilledBySignal(SIGTERM), c.window);
}

INSTANTIATE_TEST_SUITE_P(Signals, Form1SignalTest,
                         testing::Values(SignalCase{"OneEndingSignalIsHandledByTheWindow", 1,
                                                    testing::HasSubstr(WindowEnds)},
                                         SignalCase{"ASecondEndingSignalEndsAtOnce", 2,
                                                    testing::Not(testing::HasSubstr(WindowEnds))}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(Form1Test, EscapedExceptionEndsAsAnUnexpectedFailure) {
    EXPECT_EXIT(
        {
            ObservedForm1 form;
            form.show();
            QTimer::singleShot(0, &form, [] { throw std::runtime_error("out of luck"); });
            QCoreApplication::exec();
        },
        ExitedWithCode(1), Shows({"box[Pellamor_convert|Unexpected error: out of luck|critical]"}));
}

class Form1MidRunTest : public Form1Test, public testing::WithParamInterface<MidRunCase> {};

TEST_P(Form1MidRunTest, EndsWithWholeRecords) {
    constexpr std::size_t Records = MidRunRecords;
    const Bytes source = Pattern(64 * Records, 1);
    WriteFile("pellamor.gvl", source);
    const MidRunCase c = GetParam();

    EXPECT_EXIT(
        {
            SlowDiskForm1 form;
            form.show();
            auto* act = new QTimer(&form);
            QObject::connect(act, &QTimer::timeout, [&form, act, c] {
                if (PartialTargetBytes() == 0) return;
                act->stop();
                std::fprintf(stderr, "acting mid-run\n");
                if (c.action == MidRunAction::ClickCancel) {
                    QTest::mouseClick(form.Command2(), Qt::LeftButton);
                } else if (c.action == MidRunAction::CloseBox) {
                    form.close();
                } else {
                    QTest::mouseClick(form.Command1(), Qt::LeftButton);
                }
            });
            act->start(0);
            QTest::mouseClick(form.Command1(), Qt::LeftButton);
        },
        ExitedWithCode(0), ShowsMidRunEnding(c));

    ExpectMidRunTarget(c, source, ReadIfFile("pellamor.ntr").value_or(Bytes{}));
}

INSTANTIATE_TEST_SUITE_P(UserActions, Form1MidRunTest, testing::ValuesIn(MidRunCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
