// How the new file takes the old one's place: what the folder holds while the run is under
// way (what a power cut or a kill would leave), after it, after Cancel, and where the name
// cannot change hands.

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "CallFault.h"
#include "Fixtures.h"
#include "Platform.h"
#include "TestHost.h"
#include "conversion/RunConversion.h"
#include "conversion/SystemCalls.h"
#include "conversion/Utf8Path.h"
#include "files/FileError.h"
#include "run/Replacement.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;
using namespace fixtures;

constexpr int Records = 200;

std::vector<std::string> PartialFilesHere() {
    std::vector<std::string> partial;
    for (const std::string& name : EntriesIn(".")) {
        if (IsPartialName(name)) partial.push_back(name);
    }
    return partial;
}

// A host that looks at the folder during one pump of the run, and may end the program there
// as Cancel does.
class LookingHost : public TestHost {
  public:
    LookingHost(int atPump, bool cancel) : atPump_(atPump), cancel_(cancel) {}

    void ShowStatus(const std::string&) override {}
    void PumpEvents() override {
        if (++pumps_ != atPump_) return;
        targetDuringRun = ReadIfFile("pellamor.ntr");
        partialDuringRun = PartialFilesHere();
        if (meanwhile) meanwhile();
        if (cancel_) EndProgram(Outcome::Success);
    }
    void ShowMessage(const std::string& text, int, const std::optional<std::string>&) override {
        messages.push_back(text);
    }

    // What another program does to the folder then, once the two are looked at.
    std::function<void()> meanwhile;
    std::optional<Bytes> targetDuringRun;
    std::vector<std::string> partialDuringRun;
    std::vector<std::string> messages;

  private:
    int atPump_;
    bool cancel_;
    int pumps_ = 0;
};

enum class TrashOf { None, Move, SecondName };

struct TakeOverCase {
    const char* name;
    TrashOf trash;  // how a trash takes the old file, or there is none and it goes
    bool cancel;    // Cancel mid-run
    std::size_t oldBytes = 84 * 7 + 5;
    bool copyAllowed = true;  // the trash may copy the old file where it cannot link it
};

void PrintTo(const TakeOverCase& c, std::ostream* os) { *os << c.name; }

class TakeOverTest : public testing::TestWithParam<TakeOverCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(TakeOverTest, OldFileStaysAsItWasUntilTheNewOneTakesItsName) {
    const TakeOverCase& c = GetParam();
    const Bytes source = Pattern(64 * Records, 1), old = Pattern(c.oldBytes, 2);
    WriteFile("pellamor.gvl", source);
    WriteFile("pellamor.ntr", old);
    fs::create_directory("trash");
    LookingHost host(Records / 2, c.cancel);
    if (c.trash == TrashOf::Move) {
        host.files.moveToTrash = [](const std::string& name) {
            fs::rename(PathOf(name), PathOf("trash/" + name));
            return true;
        };
    }
    if (c.trash == TrashOf::SecondName) {
        host.files.moveToTrash = [](const std::string&) {
            ADD_FAILURE() << "moved where it could have kept its name";
            return false;
        };
        host.files.keepInTrash = [allowed = c.copyAllowed](const std::string& name, bool mayCopy) {
            EXPECT_EQ(mayCopy, allowed);
            fs::create_hard_link(PathOf(name), PathOf("trash/" + name));
            return true;
        };
    }
    {
        const Watchdog watchdog(c.name);
        RunUntilEnded(host);
    }

    EXPECT_EQ(host.targetDuringRun, old) << "the old file changed during the run";
    EXPECT_EQ(host.partialDuringRun.size(), 1u) << "no partial file of its own during the run";
    EXPECT_EQ(PartialFilesHere(), std::vector<std::string>{}) << "a partial file was left";
    const Bytes target = ReadIfFile("pellamor.ntr").value_or(Bytes{});
    if (c.cancel) {
        EXPECT_LE(target.size(), 84u * Records / 2);
    } else {
        EXPECT_EQ(target.size(), 84u * Records);
    }
    EXPECT_EQ(target, ReferenceTarget(source, target.size() / 84));
    EXPECT_EQ(OldFileIn("trash"), c.trash != TrashOf::None ? std::optional(old) : std::nullopt);
    EXPECT_EQ(ReadIfFile("pellamor.gvl"), source);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TakeOverTest,
    testing::Values(
        TakeOverCase{"CompletedRunSendsTheOldFileToTheTrash", TrashOf::Move, false},
        TakeOverCase{"CompletedRunGivesTheOldFileASecondNameInTheTrashFirst", TrashOf::SecondName,
                     false},
        TakeOverCase{"CompletedRunReplacesTheOldFileWhereNoTrashTakesIt", TrashOf::None, false},
        TakeOverCase{"CancelGivesTheNameToTheRecordsSoFar", TrashOf::Move, true},
        // Cancel waits for the copy, however large the old file, where the volume
        // would otherwise move it across folders.
        TakeOverCase{"CancelCopiesASmallOldFile", TrashOf::SecondName, true},
        TakeOverCase{"CancelCopiesALargeOldFileToo", TrashOf::SecondName, true, 2 * 1024 * 1024}),
    [](const auto& c) { return std::string(c.param.name); });

// Partial files of cut-off runs go; one that a run under way writes, and every other name,
// stay.
TEST(LeftOvers, PartialFilesOfCutOffRunsAreRemovedAndNothingElse) {
    ScratchFolder scratch;
    const Bytes source = Pattern(64 * 3, 1);
    WriteFile("pellamor.gvl", source);
    std::set<std::string> kept = {"pellamor.ntr.partial", "pellamor.ntr.partial-old",
                                  "pellamor.ntr.partial-12a", "pellamor.ntr.part-1", "notes.txt"};
    for (const std::string& name : kept) WriteFile(name, Pattern(10, 3));
    WriteFile("pellamor.ntr.partial-4711", Pattern(84 * 9, 4));
    WriteFile("PELLAMOR.NTR.PARTIAL-12345678", Pattern(84 * 9, 5));
    WriteFile("pellamor.ntr.partial-99", Pattern(84 * 9, 6));
    const auto underWay = platform::HoldAsARunWritingIt("pellamor.ntr.partial-99");
    kept.insert("pellamor.ntr.partial-99");
    LookingHost host(0, false);
    SystemCalls calls = *RealSystemCalls();
    platform::WaitsPassAtOnce(calls);
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    RunUntilEnded(host);

    std::set<std::string> expected = kept;
    expected.insert({"pellamor.gvl", "pellamor.ntr"});
    EXPECT_EQ(EntriesIn("."), expected);
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3));
}

// Where the name cannot change hands, the user is told, and the folder keeps one whole file
// at most under each name: the old one where it still is, the new one under its partial name
// where it is the only one left.
struct NameCase {
    const char* name;
    const char* oldName;  // nullptr: none
    std::function<void(SystemCalls&)> fault;
    // The box's text; "{partial}" stands for the partial file's name.
    std::string text;
    bool partialKept;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class NameNotHandedOverTest : public testing::TestWithParam<NameCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(NameNotHandedOverTest, IsAFailureThatLosesNoWholeFile) {
    const NameCase& c = GetParam();
    const Bytes source = Pattern(64 * 3, 1), old = Pattern(84 * 2, 2);
    WriteFile("pellamor.gvl", source);
    if (c.oldName) {
        WriteFile(PathOf(c.oldName), old);
        if (EntriesIn(".").size() < 2 ||
            (std::string(c.oldName) != "pellamor.ntr" && fs::exists("pellamor.ntr"))) {
            GTEST_SKIP() << "the file system does not tell the names' cases apart";
        }
    }
    SystemCalls calls = *RealSystemCalls();
    c.fault(calls);
    LookingHost host(0, false);
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    RunUntilEnded(host);

    const std::vector<std::string> partial = PartialFilesHere();
    ASSERT_EQ(partial.size(), c.partialKept ? 1u : 0u);
    std::string text = c.text;
    if (c.partialKept) text.replace(text.find("{partial}"), 9, partial[0]);
    EXPECT_EQ(host.messages, std::vector<std::string>{text});
    if (c.oldName) {
        EXPECT_EQ(ReadIfFile(PathOf(c.oldName)), old) << "the old file changed";
    }
    if (c.partialKept) {
        EXPECT_EQ(ReadIfFile(partial[0]), ReferenceTarget(source, 3));
    }
    if (!c.oldName || std::string(c.oldName) != "pellamor.ntr") {
        EXPECT_FALSE(fs::exists("pellamor.ntr"));
    }
}

const std::string RenameRefused = "Cannot give the new file the name pellamor.ntr: " +
                                  platform::Reason(platform::Error::InjectedIo);

INSTANTIATE_TEST_SUITE_P(
    Folders, NameNotHandedOverTest,
    testing::Values(
        NameCase{"RenameRefusedKeepsTheOldFile", "pellamor.ntr", platform::FailRenames,
                 RenameRefused, false},
        NameCase{"RenameRefusedWithNoOldFileKeepsTheNewOneUnderItsPartialName", nullptr,
                 platform::FailRenames,
                 AsSentence(RenameRefused) + " The new file is kept as {partial}.", true},
        NameCase{"OldFileThatCannotGoAtTheEndStays", "Pellamor.NTR",
                 [](SystemCalls& calls) { platform::FailRemovalOf(calls, "Pellamor.NTR"); },
                 "Cannot replace Pellamor.NTR: it could be neither moved to the trash nor "
                 "deleted. It is unchanged.",
                 false}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace

namespace {

// Where readying the folder fails (out of memory, say), the old file stays for the run and
// goes to the trash at its end: it is never written over.
TEST(ReadyFolder, FailureKeepsTheOldFileForTheRun) {
    ScratchFolder scratch;
    const Bytes source = Pattern(64 * 3, 1), old = Pattern(84 * 5, 2);
    WriteFile("pellamor.gvl", source);
    WriteFile("pellamor.ntr", old);
    fs::create_directory("trash");
    SystemCalls calls = *RealSystemCalls();
    platform::ForecastThrows(calls);
    LookingHost host(0, false);
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    host.files.moveToTrash = [](const std::string& name) {
        fs::rename(PathOf(name), PathOf("trash/" + name));
        return true;
    };
    RunUntilEnded(host);
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3));
    EXPECT_EQ(OldFileIn("trash"), old) << "the old file was written over";
}

}  // namespace

namespace {

// An old file that can be neither moved nor deleted, though written, in a folder where a new
// file can be made: its bytes go to the trash first, the new file is written whole beside it,
// and only a whole one is copied over it at the end, only over that very file, unchanged.
// Until then it is as it was.
enum class Meanwhile {
    Nothing,
    Edited,   // its owner adds to it mid-run
    Removed,  // its owner removes it
    Replaced  // another file takes its name
};
enum class Leaves { Old, New, Edited, Other };  // what pellamor.ntr holds at the end

struct WriteOverCase {
    const char* name;
    bool cancel;            // Cancel mid-run, which does not wait for a copy: it stays
    bool trashTakesCopy;    // the trash keeps a copy of it, or none can
    bool failingFinalSync;  // the new file cannot be made durable
    Meanwhile meanwhile;
    Leaves leaves;
    const char* message;        // the box at the end, or how it begins
    bool partialStays = false;  // the new file's partial name cannot be removed at the end
};

void PrintTo(const WriteOverCase& c, std::ostream* os) { *os << c.name; }

class WriteOverTest : public testing::TestWithParam<WriteOverCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(WriteOverTest, TheOldFileIsWrittenOnlyOnceTheNewOneIsWholeAndItsBytesAreKept) {
    const WriteOverCase& c = GetParam();
    // Several of the writer's blocks, written out long before the end.
    const Bytes source = Pattern(64 * 20000, 1), old = Pattern(84 * 5000 + 3, 2),
                other = Pattern(300, 3);
    Bytes edited = old;
    edited.insert(edited.end(), other.begin(), other.end());
    WriteFile("pellamor.gvl", source);
    WriteFile("pellamor.ntr", old);
    fs::create_directory("trash");
    SystemCalls calls =
        *platform::Inject(c.failingFinalSync ? platform::Fault::FailingSync : platform::Fault::None)
             .calls;
    platform::ForecastNoRemoval(calls);
    platform::FailRemovalOf(calls, "pellamor.ntr");
    if (c.partialStays) platform::FailRemovalOf(calls, NewPartialName());
    LookingHost host(15000, c.cancel);
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    if (c.trashTakesCopy) {
        host.files.copyToTrash = [](const std::string& name, const std::function<bool()>&) {
            std::error_code ec;
            return fs::copy_file(PathOf(name), PathOf("trash/" + name), ec);
        };
    }
    host.meanwhile = [&] {
        switch (c.meanwhile) {
            case Meanwhile::Nothing:
                break;
            case Meanwhile::Edited:
                WriteFile("pellamor.ntr", edited);
                break;
            case Meanwhile::Removed:
                fs::remove("pellamor.ntr");
                break;
            case Meanwhile::Replaced:
                fs::rename("pellamor.ntr", "moved.ntr");
                WriteFile("pellamor.ntr", other);
                break;
        }
    };
    RunUntilEnded(host);
    // A run refused at its start has no such pump.
    EXPECT_EQ(host.targetDuringRun, c.trashTakesCopy ? std::optional(old) : std::nullopt)
        << "written over before the new file was whole";
    EXPECT_EQ(OldFileIn("trash"), c.trashTakesCopy ? std::optional(old) : std::nullopt);
    const Bytes expected = c.leaves == Leaves::New      ? ReferenceTarget(source, 20000)
                           : c.leaves == Leaves::Edited ? edited
                           : c.leaves == Leaves::Other  ? other
                                                        : old;
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), expected);
    // A partial file that stays is the new file too, and the box says where it is.
    const std::vector<std::string> partial = PartialFilesHere();
    EXPECT_EQ(partial, c.partialStays ? std::vector{NewPartialName()} : std::vector<std::string>{});
    if (c.message) {
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_TRUE(host.messages[0].starts_with(c.message)) << host.messages[0];
    }
    if (c.partialStays) {
        EXPECT_EQ(ReadIfFile(NewPartialName()), expected);
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_TRUE(host.messages[0].ends_with("it is kept as " + NewPartialName() + "."))
            << host.messages[0];
    }
}

constexpr const char* Created = "Your new Pellamor.ntr file has been created!";

INSTANTIATE_TEST_SUITE_P(
    OldFiles, WriteOverTest,
    testing::Values(
        WriteOverCase{"CompletedRunReplacesItsBytes", false, true, false, Meanwhile::Nothing,
                      Leaves::New, Created},
        WriteOverCase{"CancelLeavesIt", true, true, false, Meanwhile::Nothing, Leaves::Old,
                      nullptr},
        WriteOverCase{"NewFileNotDurableLeavesIt", false, true, true, Meanwhile::Nothing,
                      Leaves::Old, "Cannot sync"},
        WriteOverCase{"NowhereToKeepItLeavesIt", false, false, false, Meanwhile::Nothing,
                      Leaves::Old,
                      "Cannot replace pellamor.ntr: it could be neither moved to the trash nor "
                      "deleted, and no copy of it"},
        // Its bytes in the trash are those of the start: the edit would be lost.
        WriteOverCase{"EditedMeanwhileIsLeftAsEdited", false, true, false, Meanwhile::Edited,
                      Leaves::Edited,
                      "Cannot replace pellamor.ntr: it was changed during the run, and the new "
                      "file would undo that. It is unchanged."},
        // Its owner removed it: the name is free, and the new file takes it, not an empty one.
        WriteOverCase{"RemovedMeanwhileLeavesTheNameToTheNewFile", false, true, false,
                      Meanwhile::Removed, Leaves::New, Created},
        // Written over, the old name holds the new bytes; the partial file that stays is said.
        WriteOverCase{"PartialFileThatCannotGoIsNamed", false, true, false, Meanwhile::Nothing,
                      Leaves::New,
                      "The new file was written over pellamor.ntr, whose earlier contents are in "
                      "the trash, but the file it was copied from could not be removed",
                      true},
        WriteOverCase{"ReplacedMeanwhileIsLeftAlone", false, true, false, Meanwhile::Replaced,
                      Leaves::Other,
                      "Cannot replace pellamor.ntr: another file took its place during the run. "
                      "It is unchanged."}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace

#ifdef _WIN32
namespace {

// The new file keeps the hidden attribute the user gave the old one.
TEST(Attributes, NewFileKeepsTheOldOnesHiddenAttribute) {
    ScratchFolder scratch;
    const Bytes source = Pattern(64 * 3, 1);
    WriteFile("pellamor.gvl", source);
    WriteFile("pellamor.ntr", Pattern(84 * 2, 2));
    ASSERT_TRUE(SetFileAttributesW(L"pellamor.ntr", FILE_ATTRIBUTE_HIDDEN));
    fs::create_directory("trash");
    LookingHost host(0, false);
    host.files.moveToTrash = [](const std::string& name) {
        std::error_code ec;
        fs::rename(PathOf(name), PathOf("trash/" + name), ec);
        return !ec;
    };
    RunUntilEnded(host);
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3));
    const DWORD attributes = GetFileAttributesW(L"pellamor.ntr");
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace
#endif

#ifndef _WIN32
namespace {

// The new file gets what the old one let others do when the run began, never what stands at
// its name by the end (another member of the folder may have put a file of theirs there), and
// never rights meant for a group it could not be given.
struct AccessCase {
    const char* name;
    mode_t oldMode;
    bool swappedMidRun;  // a 0666 file of someone else's takes the old one's name mid-run
    bool groupRefused;   // the old file's group is one the new file cannot be given
    mode_t expectedMode;
};

void PrintTo(const AccessCase& c, std::ostream* os) { *os << c.name; }

class AccessTest : public testing::TestWithParam<AccessCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(AccessTest, TheNewFileIsNoMoreOpenThanTheOldOneWas) {
    const AccessCase& c = GetParam();
    WriteFile("pellamor.gvl", Pattern(64 * 20000, 1));
    WriteFile("pellamor.ntr", Pattern(84 * 5, 2));
    ASSERT_EQ(::chmod("pellamor.ntr", c.oldMode), 0);
    SystemCalls calls = *RealSystemCalls();
    if (c.groupRefused) {
        // A group this process is not of: the old file's, and a change to it refused.
        if (::geteuid() != 0) GTEST_SKIP() << "giving a file another group needs root";
        ASSERT_EQ(::chown("pellamor.ntr", static_cast<uid_t>(-1), ::getegid() + 1), 0);
        fixtures::Inject(calls, fixtures::Every("fchown", fixtures::Fail{EPERM}));
    }
    LookingHost host(15000, false);
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    host.meanwhile = [&] {
        if (!c.swappedMidRun) return;
        fs::rename("pellamor.ntr", "moved.ntr");
        WriteFile("pellamor.ntr", Pattern(10, 3));
        ::chmod("pellamor.ntr", 0666);
    };
    RunUntilEnded(host);
    ASSERT_EQ(host.messages,
              std::vector<std::string>{"Your new Pellamor.ntr file has been created!"});
    struct stat st {};
    ASSERT_EQ(::stat("pellamor.ntr", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expectedMode);
}

INSTANTIATE_TEST_SUITE_P(
    Rights, AccessTest,
    testing::Values(AccessCase{"PrivateStaysPrivate", 0600, false, false, 0600},
                    AccessCase{"SwappedMidRunLendsNothing", 0600, true, false, 0600},
                    AccessCase{"GroupNotGivenTakesNoGroupRights", 0660, false, true, 0600}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace

namespace {

// A file system that cannot be asked not to replace (some FUSE ones refuse RENAME_NOREPLACE):
// the name is looked at first, and the new file still takes it.
TEST(Rename, FileSystemWithoutNoReplaceStillNamesTheNewFile) {
    ScratchFolder scratch;
    const Bytes source = Pattern(64 * 3, 1);
    WriteFile("pellamor.gvl", source);
    SystemCalls calls = *RealSystemCalls();
    const Count refused = Inject(
        calls,
        Every("renameat2", Fail{EINVAL}, [](int, const char*, int, const char*, unsigned flags) {
            return (flags & RENAME_NOREPLACE) != 0;
        }));
    LookingHost host(0, false);
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    RunUntilEnded(host);
    EXPECT_GT(*refused, 0) << "the new file was named without asking not to replace";
    EXPECT_EQ(host.messages,
              std::vector<std::string>{"Your new Pellamor.ntr file has been created!"});
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3));
    EXPECT_EQ(PartialFilesHere(), std::vector<std::string>{});
}

}  // namespace
#endif
