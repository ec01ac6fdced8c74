// Cancel and the window's pace while the old file is put aside: the window keeps answering
// while it is deleted, and an ending waits for its move or its copy into the trash, so that
// it is never left half in one place.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "Fixtures.h"
#include "Platform.h"
#include "conversion/OldFileTask.h"
#include "conversion/SystemCalls.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;
using namespace fixtures;
using namespace fixtures::run;

// A host whose pumps are counted, and that ends the program as Cancel does at a given pump,
// raising `ending` before it ends the files.
class CancellingHost : public RecordingHost {
  public:
    explicit CancellingHost(int endAtPump) : RecordingHost(endAtPump) {}
    void PumpEvents() override {
        pumps.Count();
        RecordingHost::PumpEvents();
    }
    // The put-aside is told to stop before the test's trash hears of the ending, as the
    // ending itself tells it first.
    [[noreturn]] void EndProgram(Outcome outcome) override {
        if (files.putAside) files.putAside->Stop();
        ending.Raise();
        RecordingHost::EndProgram(outcome);
    }
    EventCounter pumps;
    Flag ending;
};

// The system's calls, forecasting that an old file could not be removed at the end of a run,
// so that it is put aside before the run, as it is where it cannot stay.
SystemCalls OldFileCannotStay() {
    SystemCalls calls = *RealSystemCalls();
    platform::ForecastNoRemoval(calls);
    return calls;
}

// The system's calls, with the deletion of an entry held until `hold` returns.
SystemCallsPtr HoldingDeletions(std::function<void()> hold,
                                SystemCalls calls = *RealSystemCalls()) {
    platform::HoldRemovals(calls, std::move(hold));
    return std::make_shared<const SystemCalls>(std::move(calls));
}

TEST(OldFilePace, WindowKeepsAnsweringWhileTheOldFileIsDeleted) {
    ScratchFolder scratch;
    const Bytes source = Pattern(64 * 3, 1);
    WriteFile("pellamor.gvl", source);
    WriteFile("pellamor.ntr", Pattern(84 * 5, 2));
    CancellingHost host(0);
    bool held = false;
    host.files.calls = HoldingDeletions(
        [&] {
            held = true;
            host.pumps.WaitForMore(10);
        },
        OldFileCannotStay());
    {
        const Watchdog watchdog("WindowKeepsAnsweringWhileTheOldFileIsDeleted");
        RunUntilEnded(host);
    }
    EXPECT_TRUE(held) << "the old file was not deleted through the file's calls";
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, 3));
}

TEST(OldFilePace, CancelWhileTheOldFileGoesToTheTrashKeepsItWholeInOnePlace) {
    ScratchFolder scratch;
    const Bytes old = Pattern(84 * 5, 2);
    WriteFile("pellamor.gvl", Pattern(64 * 3, 1));
    WriteFile("pellamor.ntr", old);
    fs::create_directory("trash");
    // Cancel comes while the trash is at work; the move finishes, and nothing more is done.
    CancellingHost host(3);
    host.files.calls = std::make_shared<const SystemCalls>(OldFileCannotStay());
    host.files.moveToTrash = [&](const std::string& name) {
        host.ending.Wait();
        fs::rename(name, "trash/" + name);
        return true;
    };
    {
        const Watchdog watchdog("CancelWhileTheOldFileGoesToTheTrash");
        RunUntilEnded(host);
    }
    EXPECT_EQ(OldFileIn("trash"), old);
    EXPECT_FALSE(fs::exists("pellamor.ntr")) << "a new file was started after Cancel";
    EXPECT_EQ(host.calls.back(), Ended);
}

// Cancel while the old file's bytes are copied into the trash before it is written over: the
// ending waits for the copy to give up, so that no half copy is left behind it.
// The host ends the program as Cancel does at its first pump once the copy has begun.
class CancellingDuringTheCopy : public CancellingHost {
  public:
    CancellingDuringTheCopy() : CancellingHost(0) {}
    void PumpEvents() override {
        if (copying.WaitFor(std::chrono::milliseconds(0))) EndProgram(Outcome::Success);
        CancellingHost::PumpEvents();
    }
    Flag copying;
};

TEST(OldFilePace, CancelDuringTheCopyOfTheOldFileWaitsForItToGiveUp) {
    ScratchFolder scratch;
    const Bytes old = Pattern(84 * 5, 2);
    WriteFile("pellamor.gvl", Pattern(64 * 3, 1));
    WriteFile("pellamor.ntr", old);
    CancellingDuringTheCopy host;
    SystemCalls calls = OldFileCannotStay();
    platform::FailRemovalOf(calls, "pellamor.ntr");
    platform::WaitsPassAtOnce(calls);
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    std::atomic<bool> gaveUp{false};
    Flag endingReturned, copyReturned;
    host.files.copyToTrash = [&](const std::string&, const std::function<bool()>& goOn) {
        host.copying.Raise();
        host.ending.Wait();
        // An ending that does not wait for the copy returns meanwhile.
        endingReturned.WaitFor(std::chrono::milliseconds(100));
        const bool go = goOn();
        gaveUp = !go;
        copyReturned.Raise();
        return go;
    };
    {
        const Watchdog watchdog("CancelDuringTheCopyOfTheOldFile");
        RunUntilEnded(host);
    }
    const bool gaveUpBeforeTheEnd = gaveUp;
    endingReturned.Raise();
    ASSERT_TRUE(copyReturned.WaitFor(std::chrono::seconds(10))) << "no copy was begun";
    EXPECT_TRUE(gaveUpBeforeTheEnd) << "the ending did not wait for the copy to give up";
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), old);
    EXPECT_EQ(EntriesIn(), (std::set<std::string>{"pellamor.gvl", "pellamor.ntr"}));
    EXPECT_EQ(host.calls.back(), Ended);
}

TEST(OldFilePace, CancelBeforeTheDeletionKeepsTheOldFile) {
    ScratchFolder scratch;
    const Bytes old = Pattern(84 * 5, 2);
    WriteFile("pellamor.gvl", Pattern(64 * 3, 1));
    WriteFile("pellamor.ntr", old);
    // The trash cannot take the file, and gives up only once Cancel has come.
    CancellingHost host(3);
    host.files.calls = std::make_shared<const SystemCalls>(OldFileCannotStay());
    host.files.moveToTrash = [&](const std::string&) {
        host.ending.Wait();
        return false;
    };
    {
        const Watchdog watchdog("CancelBeforeTheDeletionKeepsTheOldFile");
        RunUntilEnded(host);
    }
    EXPECT_EQ(ReadIfFile("pellamor.ntr"), old) << "the old file was deleted after Cancel";
}

// A logout during Cancel's ending ends the files from within that ending: it too waits for
// an old file on its way to the trash, so that no info file is left without its file.
TEST(OldFilePace, AnEndingWithinAnEndingAlsoWaitsForTheTrash) {
    ScratchFolder scratch;
    const Bytes old = Pattern(84 * 5, 2);
    WriteFile("pellamor.ntr", old);
    fs::create_directory("trash");
    // The ending comes once the move has begun (one that comes before it moves nothing). The
    // move goes on once the inner ending has started, and once it has returned as well, or a
    // tenth of a second later where it rightly waits: an inner ending that did not wait
    // returns while the file is still in its place.
    Flag moveBegun, innerEndingStarted, innerEndingReturned;
    RunFiles files;
    files.putAside = OldFileTask::Start(
        std::make_shared<const SystemCalls>(OldFileCannotStay()), "pellamor.ntr", 0,
        [&](const std::string& name) {
            moveBegun.Raise();
            innerEndingStarted.Wait();
            innerEndingReturned.WaitFor(std::chrono::milliseconds(100));
            fs::rename(name, "trash/" + name);
            return true;
        },
        nullptr);
    bool nested = false;
    std::optional<Bytes> inTrashWhenInnerEnded;
    {
        const Watchdog watchdog("AnEndingWithinAnEndingAlsoWaitsForTheTrash");
        moveBegun.Wait();
        files.CloseAll([&] {
            if (std::exchange(nested, true)) return;
            innerEndingStarted.Raise();
            files.CloseAll();
            inTrashWhenInnerEnded = OldFileIn("trash");
            innerEndingReturned.Raise();
        });
    }
    EXPECT_TRUE(nested) << "the ending never waited";
    EXPECT_EQ(inTrashWhenInnerEnded, old) << "the inner ending did not wait for the move";
}

}  // namespace
