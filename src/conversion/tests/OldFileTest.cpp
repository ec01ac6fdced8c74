// Where an old pellamor.ntr goes: into a trash of the test's own or deleted, its other cases
// of the name left alone, and kept only where the volume still has room for the new file.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "conversion/Utf8Path.h"
#include "run/OldFile.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;
using namespace fixtures;
using namespace fixtures::run;

// Where an old pellamor.ntr goes, with a trash of the test's own: a folder the entry is moved
// into as it is, a link as the link.
struct TrashCase {
    const char* name;
    Entry target;
    bool trashTakesIt;  // the desktop's trash for the volume moves it, or has none
    bool offeredToTrash;
    bool inTrashAfter;
    bool converted;
};

void PrintTo(const TrashCase& c, std::ostream* os) { *os << c.name; }

const TrashCase TrashCases[] = {
    {"OldFileGoesToTheTrash", Entry::File, true, true, true, true},
    {"OldFileWithoutATrashIsDeleted", Entry::File, false, true, false, true},
    {"LinkToTheSourceIsRefusedBeforeAnythingMoves", Entry::LinkToSource, true, false, false, false},
    {"FolderOfTheNameStays", Entry::Folder, true, false, false, false},
};

class OldFileTrashTest : public testing::TestWithParam<TrashCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(OldFileTrashTest, GoesWhereTheDesktopKeepsIt) {
    const TrashCase& c = GetParam();
    if (const auto special = SpecialOf(c.target)) {
        if (const auto why = platform::CannotMake(*special)) GTEST_SKIP() << *why;
    }
    const Bytes source = Pattern(64 * 3, 1);
    const Bytes oldFile = Pattern(84 * 5, 2);
    WriteFile("pellamor.gvl", source);
    Make(c.target, "pellamor.ntr", oldFile, "pellamor.gvl");
    fs::create_directory("trash");
    std::vector<std::string> offered;
    RecordingHost host(0);
    host.files.moveToTrash = [&](const std::string& name) {
        offered.push_back(name);
        if (!c.trashTakesIt) return false;
        fs::rename(name, "trash/" + name);
        return true;
    };
    RunUntilEnded(host);

    EXPECT_EQ(offered.size(), c.offeredToTrash ? 1u : 0u);
    for (const std::string& name : offered) EXPECT_TRUE(IsOldFileName(name)) << name;
    EXPECT_EQ(OldFileIn("trash"), c.inTrashAfter ? std::optional(oldFile) : std::nullopt);
    if (c.converted) {
        EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3));
    }
    EXPECT_EQ(ReadIfFile("pellamor.gvl"), source) << "source changed";
}

INSTANTIATE_TEST_SUITE_P(Entries, OldFileTrashTest, testing::ValuesIn(TrashCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace

namespace {

struct RoomCase {
    const char* name;
    VolumeSpace space;
    std::uint64_t newFileBytes;
    bool trash;
};

void PrintTo(const RoomCase& c, std::ostream* os) { *os << c.name; }

class TrashRoomTest : public testing::TestWithParam<RoomCase> {};

TEST_P(TrashRoomTest, KeepsTheOldFileOnlyWhereTheNewOneStillFits) {
    EXPECT_EQ(TrashLeavesRoom(GetParam().space, GetParam().newFileBytes), GetParam().trash);
}

// Blocks of 4 KiB: the trash needs TrashFolderBlocks of them and TrashRoomMargin beyond the
// new file's own blocks, 16 KiB + 64 KiB.
constexpr std::uint64_t KiB = 1024;
INSTANTIATE_TEST_SUITE_P(
    Volumes, TrashRoomTest,
    testing::Values(
        RoomCase{"FreeSpaceEqualToTheFileIsTooLittle", {840 * KiB, 4 * KiB}, 840 * KiB, false},
        RoomCase{
            "FileBlocksFoldersAndMarginFit", {(840 + 16 + 64) * KiB, 4 * KiB}, 840 * KiB, true},
        RoomCase{"OneByteShortIsTooLittle", {(840 + 16 + 64) * KiB - 1, 4 * KiB}, 840 * KiB, false},
        RoomCase{"ALastPartBlockCountsWhole",
                 {(844 + 16 + 64) * KiB - 1, 4 * KiB},
                 840 * KiB + 1,
                 false},
        RoomCase{"LargeClustersCountWhole", {(64 * 5 + 64) * KiB, 64 * KiB}, 84, true},
        RoomCase{"LargeClustersOneByteShort", {(64 * 5 + 64) * KiB - 1, 64 * KiB}, 84, false},
        RoomCase{"EmptyNewFileNeedsOnlyTheTrash", {(16 + 64) * KiB, 4 * KiB}, 0, true},
        RoomCase{"NoBlockSizeCountsBytes", {64 * KiB + 4 + 100, 0}, 100, true}),
    [](const auto& c) { return std::string(c.param.name); });

// The folder's other entries whose names differ from pellamor.ntr only in case: another
// file, never written over, nor put aside with the old one.
struct NamesCase {
    const char* name;
    std::vector<std::string> before;  // each holds its own bytes
    const char* trashed;              // the entry put aside, if any
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.name; }

class OldFileNamesTest : public testing::TestWithParam<NamesCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(OldFileNamesTest, OtherCasesOfTheNameAreLeftAlone) {
    const NamesCase& c = GetParam();
    const Bytes source = Pattern(64 * 3, 1);
    WriteFile("pellamor.gvl", source);
    fs::create_directory("trash");
    std::uint32_t seed = 10;
    std::map<std::string, Bytes> held;
    for (const std::string& name : c.before) WriteFile(name, held[name] = Pattern(84 * 2, ++seed));
    if (EntriesIn().size() < c.before.size() + 2) {
        GTEST_SKIP() << "the file system does not tell the names' cases apart";
    }
    RecordingHost host(0);
    host.files.moveToTrash = [](const std::string& name) {
        fs::rename(PathOf(name), PathOf("trash/" + name));
        return true;
    };
    RunUntilEnded(host);

    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3));
    for (const auto& [name, bytes] : held) {
        if (c.trashed && name == c.trashed) {
            EXPECT_EQ(OldFileIn("trash"), bytes) << name << " is not in the trash";
        } else if (name != "pellamor.ntr") {
            EXPECT_EQ(ReadIfFile(PathOf(name)), bytes) << name << " changed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, OldFileNamesTest,
    testing::Values(NamesCase{"ExactNameGoesAndTheOtherCaseStays",
                              {"pellamor.ntr", "Pellamor.NTR"},
                              "pellamor.ntr"},
                    NamesCase{"TwoOtherCasesBothStay", {"Pellamor.NTR", "PELLAMOR.ntr"}, nullptr},
                    NamesCase{"OneOtherCaseGoesAndTheNewFileTakesTheLowerCase",
                              {"Pellamor.Ntr"},
                              "Pellamor.Ntr"}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
