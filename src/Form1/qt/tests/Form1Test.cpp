// The Qt window's own cases, beside the shared ones (WindowCases.cpp): the names and kinds of
// its controls, Escape at the form itself, the clipboard of a box, the desktop's trash, the
// busy pointer, failing syncs, the ending signals and an exception that escapes an event.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "CallFault.h"
#include "Fixtures.h"
#include "Form1/qt/Form1.h"
#include "QtWindow.h"
#include "WindowEndings.h"
#include "conversion/SystemCalls.h"

namespace {

namespace fs = std::filesystem;
using testing::ExitedWithCode;

using namespace fixtures;
using namespace window_endings;
using window_cases::Control;
using window_cases::Key;

class Form1Test : public testing::Test {
  protected:
    ScratchFolder scratch_;
};

// What the shared cases do not see of the Qt form: the names its controls have in Form1.ui,
// the label's frame, wrapping and size, and which control is the default and which takes no
// focus.
TEST_F(Form1Test, ControlsHaveTheirNamesAndKinds) {
    ObservedForm1 form;
    EXPECT_EQ(form.objectName(), "Form1");
    EXPECT_EQ(form.Label1()->objectName(), "Label1");
    EXPECT_EQ(form.Command1()->objectName(), "Command1");
    EXPECT_EQ(form.Command2()->objectName(), "Command2");
    EXPECT_EQ(form.Label1()->font().pointSize(), 18);
    EXPECT_EQ(form.Label1()->frameShape(), QFrame::Box);
    EXPECT_TRUE(form.Label1()->wordWrap());
    EXPECT_EQ(form.Label1()->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(form.Command1()->isDefault());
}

// Escape sent to the form itself, not to the focused button: a dialog would reject itself.
TEST_F(Form1Test, EscapeAtTheFormItselfDoesNothing) {
    ObservedForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QSignalSpy rejected(&form, &QDialog::rejected);
    QSignalSpy finished(&form, &QDialog::finished);
    QTest::keyClick(&form, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(rejected.count(), 0);
    EXPECT_EQ(finished.count(), 0);
}

TEST_F(Form1Test, CtrlCCopiesAMessageBox) {
    Form1 form;  // not the observed window, which would answer the box first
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

// Opens the window and presses Return, as a user starting a run does; the run ends the process.
void PressReturnAtOpen() {
    QtWindow window;
    window.Show();
    if (!window.PumpUntilActive()) std::_Exit(2);
    window.Press(Key::Return);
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

TEST_P(Form1TrashTest, OldFileGoesWhereTheDesktopKeepsIt) {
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
        // A trash on another disk than the file takes it as a copy.
        TrashPlace{"VolumeWithoutATrashLeavesTheHomeTrash", Volume::OwnVolumeWithoutTrash, false,
                   Lands::HomeTrash},
        TrashPlace{"NearlyFullVolumeDeletes", Volume::NearlyFullVolume, false, Lands::Nowhere}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(Form1Test, PointerIsBusyDuringTheRunAndNormalAtTheBox) {
    WriteFile("pellamor.gvl", Pattern(64 * 5, 1));
    EXPECT_EXIT(PressReturnAtOpen(), ExitedWithCode(0),
                Shows({"pointer[busy]", InProcess, "pointer at the box[normal]", Completed}));
}

// A sync that fails, during the run or when Cancel ends the files, is never taken for a
// good end: the reason in a critical box, then status 1.
struct FailingSyncCase {
    const char* name;
    const char* call;  // the sync of the table that fails
    std::size_t records;
    bool cancelMidRun;
};

void PrintTo(const FailingSyncCase& c, std::ostream* os) { *os << c.name; }

class Form1FailingSyncTest : public Form1Test,
                             public testing::WithParamInterface<FailingSyncCase> {};

TEST_P(Form1FailingSyncTest, ShowsTheReasonAndEndsWithStatusOne) {
    const FailingSyncCase& c = GetParam();
    const Bytes source = Pattern(64 * c.records, 1);
    WriteFile("pellamor.gvl", source);
    EXPECT_EXIT(
        {
            conversion::SystemCalls calls = *conversion::RealSystemCalls();
            Inject(calls, Every(c.call, Fail{EIO}));
            QtWindow window;
            window.SlowDisk();
            window.Form().OpenFilesWith(std::make_shared<const conversion::SystemCalls>(calls));
            window.Show();
            if (c.cancelMidRun) {
                window.OnceTargetHasRecords([&window] { window.Click(Control::Command2); });
            }
            window.Click(Control::Command1);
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
        FailingSyncCase{"HelperSyncFailsMidRun", "fdatasync", 60'000, false},
        FailingSyncCase{"CancelThenTheFileCannotBeSynced", "fsync", 40'000, true}),
    [](const auto& c) { return std::string(c.param.name); });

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

}  // namespace
