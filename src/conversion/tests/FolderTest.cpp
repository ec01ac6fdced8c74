// What the folder and its volume allow: a folder another run holds, the file the user named,
// file systems that give every file the id 0 (Windows), and FAT32's size limit (Linux).

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>

#include "CallFault.h"
#include "Fixtures.h"
#include "conversion/SystemCalls.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;
using namespace fixtures;
using namespace fixtures::run;

#ifndef _WIN32
// A run in a folder that another run holds (a double double-click, another user of a shared
// folder) touches nothing there: neither the old file nor the other run's partial file.
TEST(FolderHeld, ASecondRunTouchesNothing) {
    ScratchFolder scratch;
    WriteFile("pellamor.gvl", Pattern(64 * 3, 1));
    WriteFile("pellamor.ntr", Pattern(84 * 2, 2));
    WriteFile("pellamor.ntr.partial-1", Pattern(84, 3));
    const FolderState before = StateOfFolder();
    const int held = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    RecordingHost host(0);
    RunUntilEnded(host);
    ::close(held);
    EXPECT_TRUE(MatchesCalls(FailedRun("Another conversion is running in this folder. Wait "
                                       "until it has ended, then start this one again. Nothing "
                                       "was changed."),
                             host.calls))
        << Summary(host.calls);
    EXPECT_EQ(StateOfFolder(), before);
}
#endif

// A trash that surely cannot take the old file (the Recycle Bin, where the folder's path is
// too long for the shell) ends the run before anything moves; with no old file, it is not
// asked.
TEST(TrashRefusal, EndsTheRunBeforeAnythingMoves) {
    ScratchFolder scratch;
    const std::string text = "Cannot replace pellamor.ntr: the trash cannot take it.";
    for (const bool old : {true, false}) {
        WriteFile("pellamor.gvl", Pattern(64 * 3, 1));
        if (old) WriteFile("pellamor.ntr", Pattern(84 * 2, 2));
        const FolderState before = StateOfFolder();
        RecordingHost host(0);
        host.files.trashRefusal = [&] { return std::optional(text); };
        host.files.moveToTrash = [](const std::string&) {
            ADD_FAILURE() << "the trash was asked to take the old file";
            return false;
        };
        RunUntilEnded(host);
        if (old) {
            EXPECT_TRUE(MatchesCalls(FailedRun(text), host.calls)) << Summary(host.calls);
            EXPECT_EQ(StateOfFolder(), before);
        } else {
            EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(Pattern(64 * 3, 1), 3));
        }
        fs::remove("pellamor.ntr");
    }
}

TEST(NamedSource, TheFileTheUserNamedIsTheOneConverted) {
    ScratchFolder scratch;
    const Bytes named = Pattern(64 * 2, 1), other = Pattern(64 * 3, 2);
    WriteFile("PELLAMOR.GVL", named);
    WriteFile("pellamor.gvl", other);
    if (EntriesIn().size() < 2) GTEST_SKIP() << "the file system does not tell cases apart";
    RecordingHost host(0);
    host.files.sourceName = "PELLAMOR.GVL";
    RunUntilEnded(host);
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(named, 2));
}

}  // namespace

#ifdef _WIN32
namespace {

// A file system that gives every file the id 0, as user-mode file systems on Windows do.
void NoFileId(BOOL& made, HANDLE, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID out, DWORD) {
    if (!made || kind != FileIdInfo) return;
    auto* const id = static_cast<FILE_ID_INFO*>(out);
    std::fill(std::begin(id->FileId.Identifier), std::end(id->FileId.Identifier), 0);
}
void NoFileIndex(BOOL& made, HANDLE, LPBY_HANDLE_FILE_INFORMATION info) {
    if (made) info->nFileIndexHigh = info->nFileIndexLow = 0;
}
SystemCallsPtr ZeroFileIds() {
    SystemCalls calls = *RealSystemCalls();
    Inject(calls, Every("GetFileInformationByHandleEx", After{NoFileId}));
    Inject(calls, Every("GetFileInformationByHandle", After{NoFileIndex}));
    return std::make_shared<const SystemCalls>(std::move(calls));
}

struct ZeroIdCase {
    const char* name;
    Entry target;
    bool converted;
};

void PrintTo(const ZeroIdCase& c, std::ostream* os) { *os << c.name; }

class ZeroFileIdTest : public testing::TestWithParam<ZeroIdCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(ZeroFileIdTest, TellsFilesApartByWhatElseTheyAre) {
    const ZeroIdCase& c = GetParam();
    const Bytes source = Pattern(64 * 3, 1);
    WriteFile("pellamor.gvl", source);
    Make(c.target, "pellamor.ntr", Pattern(84 * 5, 2), "pellamor.gvl");
    RecordingHost host(0);
    host.files.calls = ZeroFileIds();
    RunUntilEnded(host);
    if (c.converted) {
        EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3)) << Summary(host.calls);
    } else {
        EXPECT_TRUE(MatchesCalls(FailedRun(SameFile), host.calls)) << Summary(host.calls);
    }
    EXPECT_EQ(ReadIfFile("pellamor.gvl"), source) << "source changed";
}

INSTANTIATE_TEST_SUITE_P(Files, ZeroFileIdTest,
                         testing::Values(ZeroIdCase{"AnotherFileIsNotTheSource", Entry::File, true},
                                         ZeroIdCase{"NoOldFileIsNotTheSource", Entry::Absent, true},
                                         ZeroIdCase{"SecondNameOfTheSourceIsStillTheSource",
                                                    Entry::HardLinkToSource, false}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
#endif

#ifndef _WIN32
namespace {

// A folder on FAT32, as a USB stick formats it: every file of 4 GiB − 1 bytes at most.
void OnFat32(int& made, int, struct statfs* fs) {
    if (made == 0) fs->f_type = MSDOS_SUPER_MAGIC;
}
SystemCallsPtr Fat32Calls() {
    SystemCalls calls = *RealSystemCalls();
    Inject(calls, Every("fstatfs", After{OnFat32}));
    return std::make_shared<const SystemCalls>(std::move(calls));
}

// The source's records: a sparse file where it is large, so that only its size is real.
struct LimitCase {
    const char* name;
    std::uint64_t records;
    bool refused;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class FileSizeLimitTest : public testing::TestWithParam<LimitCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(FileSizeLimitTest, ANewFileTheVolumeCannotHoldIsSaidBeforeAnythingMoves) {
    const LimitCase& c = GetParam();
    WriteFile("pellamor.gvl", {});
    fs::resize_file("pellamor.gvl", 64 * c.records);
    const Bytes old = Pattern(84 * 5, 2);
    WriteFile("pellamor.ntr", old);
    RecordingHost host(0);
    host.files.calls = Fat32Calls();
    RunUntilEnded(host);
    if (!c.refused) {
        EXPECT_EQ(ReadIfFile("pellamor.ntr")->size(), 84 * c.records);
        return;
    }
    const std::string text =
        "Cannot write pellamor.ntr: its drive's file system (FAT32) holds files of at most "
        "4,294,967,295 bytes, and the new file would be 4,294,967,376 bytes. Nothing was "
        "changed. Convert on a drive formatted as exFAT or NTFS.";
    EXPECT_TRUE(MatchesCalls(FailedRun(text), host.calls)) << Summary(host.calls);
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), old) << "the old file was moved or written";
}

// 51,130,563 records of 84 bytes are 4,294,967,292 bytes, the most that fit.
INSTANTIATE_TEST_SUITE_P(Fat32, FileSizeLimitTest,
                         testing::Values(LimitCase{"SmallFileConverts", 3, false},
                                         LimitCase{"OneRecordPastTheLimitIsRefused", 51'130'564,
                                                   true}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
#endif
