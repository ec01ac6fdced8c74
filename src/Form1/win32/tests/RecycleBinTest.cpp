#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RecycleBin.h"

namespace {

using win32::RecycleOnlySink;

// What the shell tells the sink of one deletion, and what the sink then makes of it.
struct SinkCase {
    const char* name;
    DWORD preFlags;        // as the shell announces the deletion
    HRESULT deleteResult;  // as the shell reports it after
    bool newPlace;         // the shell names the file's place in the Recycle Bin
    bool allowed;          // the sink lets the shell go on
    bool recycled;
};

void PrintTo(const SinkCase& c, std::ostream* os) { *os << c.name; }

class RecycleOnlySinkTest : public testing::TestWithParam<SinkCase> {};

TEST_P(RecycleOnlySinkTest, LetsTheShellRecycleButNeverDeleteForGood) {
    const SinkCase& c = GetParam();
    RecycleOnlySink sink;
    // Any shell item will do as the file's new place: the sink only asks whether there is one.
    IShellItem* const place = reinterpret_cast<IShellItem*>(&sink);
    EXPECT_EQ(SUCCEEDED(sink.PreDeleteItem(c.preFlags, nullptr)), c.allowed);
    EXPECT_EQ(sink.Refused(), !c.allowed);
    if (c.allowed)
        sink.PostDeleteItem(c.preFlags, nullptr, c.deleteResult, c.newPlace ? place : nullptr);
    EXPECT_EQ(sink.Recycled(), c.recycled);
}

INSTANTIATE_TEST_SUITE_P(
    Deletions, RecycleOnlySinkTest,
    testing::Values(SinkCase{"RecycledFileIsInTheBin", TSF_DELETE_RECYCLE_IF_POSSIBLE, S_OK, true,
                             true, true},
                    // A removable drive, a file too large for the bin, a bin set to delete at once.
                    SinkCase{"DeletionForGoodIsRefused", TSF_NORMAL, S_OK, false, false, false},
                    SinkCase{"DeletedWithoutAPlaceIsNotRecycled", TSF_DELETE_RECYCLE_IF_POSSIBLE,
                             S_OK, false, true, false},
                    SinkCase{"FailedRecycleIsNotRecycled", TSF_DELETE_RECYCLE_IF_POSSIBLE,
                             E_ACCESSDENIED, false, true, false}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(RecycleOnlySink, IsTheShellsProgressSink) {
    RecycleOnlySink sink;
    void* found = nullptr;
    ASSERT_EQ(sink.QueryInterface(IID_IFileOperationProgressSink, &found), S_OK);
    EXPECT_EQ(found, static_cast<IFileOperationProgressSink*>(&sink));
    EXPECT_EQ(sink.QueryInterface(IID_IShellItem, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
}

// A folder that has the old file's name is the user's: it never goes to the Recycle Bin.
TEST(MoveToRecycleBin, AFolderOfTheNameIsNeverRecycled) {
    namespace fs = std::filesystem;
    const fs::path before = fs::current_path();
    const fs::path here =
        fs::temp_directory_path() / ("pellamor-recycle-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(here / "pellamor.ntr");
    fs::current_path(here);
    EXPECT_FALSE(win32::MoveToRecycleBin("pellamor.ntr"));
    EXPECT_TRUE(fs::is_directory("pellamor.ntr"));
    fs::current_path(before);
    fs::remove_all(here);
}

}  // namespace
