// Every call of the table failing at its Nth use, once or from then on, for N = 1, 2, ...
// until a run no longer meets it, in a run over an old pellamor.ntr, in the process. Whatever
// fails, the source is unchanged, no failure is announced as success, and the folder holds
// under the name the old file or whole, correct records, the old file's bytes at its name or
// in the trash, and no partial file that the box does not name.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>

#include <linux/magic.h>
#endif

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "CallFault.h"
#include "Fixtures.h"
#include "Platform.h"
#include "TestHost.h"
#include "Texts.h"
#include "conversion/DesktopTrash.h"
#include "conversion/RunConversion.h"
#include "conversion/SystemCalls.h"
#include "conversion/Utf8Path.h"
#include "run/Replacement.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;
using namespace fixtures;

constexpr std::size_t Records = 14000;  // past two of the target's blocks: a sync mid-run

#ifdef _WIN32
constexpr int InjectedError = ERROR_IO_DEVICE;
#else
constexpr int InjectedError = EIO;
#endif

class MessageHost : public TestHost {
  public:
    void ShowStatus(const std::string&) override {}
    void PumpEvents() override {}
    void ShowMessage(const std::string& text, int, const std::optional<std::string>&) override {
        messages.push_back(text);
    }
    std::vector<std::string> messages;
};

std::vector<fs::path> FilesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
    return files;
}

#ifndef _WIN32
// Each run takes its buffers anew, some megabytes: kept in the heap from one run to the next,
// as a program that runs on keeps them, rather than mapped and unmapped each time, so that the
// runs cost the time of their calls and not of the system zeroing new pages for them.
[[maybe_unused]] const bool HeapKept =
    mallopt(M_MMAP_THRESHOLD, 64 << 20) == 1 && mallopt(M_TRIM_THRESHOLD, 256 << 20) == 1;
#endif

// The desktop's own trash (the freedesktop.org one on Linux), in a data folder of the test's
// own, made once for the whole program: XDG_DATA_HOME is read where the trash is looked for,
// so it is set before any run starts, and never changed while a run's threads may read it.
// Beside it, a folder on another device (the memory's, /dev/shm), where the trash may be a
// link to, as a user's may lead to a disk with more room.
#ifndef _WIN32
class DesktopDataHome {
  public:
    static const DesktopDataHome& Get() {
        static const DesktopDataHome home;
        return home;
    }
    static const fs::path& Trash() { return Get().trash_; }
    static const std::optional<fs::path>& OtherDevice() { return Get().other_; }

  private:
    DesktopDataHome() : data_(fs::temp_directory_path() / ("pellamor-data-" + RandomName())) {
        fs::create_directories(data_);
        ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
        trash_ = data_ / "Trash";
        struct stat here {
        }, there{};
        const fs::path other = fs::path("/dev/shm") / ("pellamor-trash-" + RandomName());
        if (::stat(data_.c_str(), &here) == 0 && ::stat("/dev/shm", &there) == 0 &&
            S_ISDIR(there.st_mode) && here.st_dev != there.st_dev) {
            other_ = other;
        }
    }
    ~DesktopDataHome() {
        std::error_code ec;
        fs::remove_all(data_, ec);
        if (other_) fs::remove_all(*other_, ec);
    }
    static std::string RandomName() { return std::to_string(std::random_device()()); }

    fs::path data_;
    fs::path trash_;
    std::optional<fs::path> other_;
};
#endif

// The source and the old file of every run, made once.
const Bytes& SourceBytes() {
    static const Bytes source = Pattern(64 * Records + 17, 1);
    return source;
}
const Bytes& OldBytes() {
    static const Bytes old = Pattern(84 * 50 + 3, 2);
    return old;
}
// The same, followed by more zeros than a copy reads at once (1 MiB): its copy ends in a hole,
// skipped and then given its length.
const Bytes& OldBytesEndingInAHole() {
    static const Bytes old = [] {
        Bytes bytes = OldBytes();
        bytes.resize(bytes.size() + 1024 * 1024 + 84);
        return bytes;
    }();
    return old;
}
// Every record of SourceBytes(), converted.
const Bytes& WholeTarget() {
    static const Bytes whole = ReferenceTarget(SourceBytes(), Records);
    return whole;
}

// What a run from a start folder promises of the old file: `old` is its bytes, nothing where
// there was none; `trash`, the folder where a trash keeps them, if any, and `takes`, whether
// that trash always takes them (the test's own) or may refuse (the desktop's, whose calls
// fail too, and which then leaves the file to be deleted); `stays`, whether it could stay in
// place for the run. A freedesktop.org trash keeps its info files in `info`, none without its
// file. `stale` is a partial file an earlier run left, which this one removes where it can.
struct Promises {
    std::optional<Bytes> old;
    std::optional<fs::path> trash;
    bool takes = false;
    std::optional<fs::path> info;
    bool stays = true;
    std::optional<std::string> stale;
};

std::optional<std::string> Broken(const Bytes& source, const Promises& promised,
                                  const std::vector<std::string>& messages) {
    if (ReadIfFile("pellamor.gvl") != source) return "pellamor.gvl changed";
    if (messages.size() != 1) return "not one box at the end";
    const bool completed = messages[0] == CompletionText;
    const std::optional<Bytes> target = ReadIfFile("pellamor.ntr");
    const std::optional<Bytes>& old = promised.old;
    std::smatch kept;
    const bool named =
        std::regex_search(messages[0], kept, std::regex("pellamor\\.ntr\\.partial-[0-9]+"));
    for (const fs::path& file : FilesIn(".")) {
        const std::string name = NameOf(file.filename());
        if (IsPartialName(name) && !(named && kept[0] == name) && name != promised.stale) {
            return "a partial file was left: " + name;
        }
    }
    if (completed && target != WholeTarget()) {
        return "completed without every record";
    }
    bool oldKept = target == old;
    if (old && promised.trash && fs::is_directory(*promised.trash)) {
        for (const fs::path& file : FilesIn(*promised.trash)) {
            oldKept = oldKept || ReadIfFile(file) == old;
        }
    }
    if (!completed && target && target != old &&
        target != ReferenceTarget(source, target->size() / 84)) {
        return "pellamor.ntr is neither the old file nor whole, correct records";
    }
    if (promised.info && fs::is_directory(*promised.info)) {
        for (const fs::path& info : FilesIn(*promised.info)) {
            if (!fs::exists(fs::symlink_status(*promised.trash / info.stem()))) {
                return "an info file was left without its file: " + NameOf(info.filename());
            }
        }
    }
    if (!old) return std::nullopt;
    if (promised.takes && !oldKept) {
        return "the old file's bytes are neither at its name nor in the trash";
    }
    // Without a trash the old file makes way for the new one, never for nothing, but where it
    // could not stay for the run: it is deleted before it where no trash takes it.
    if (!target && !oldKept && (promised.stays || promised.takes)) {
        return "the old file is gone, and no new one has its name";
    }
    // One that stays for the run leaves its name only to a new file: where that cannot take
    // it, the box says where the new file is.
    if (!target && promised.stays && !named) {
        return "the name is left without a file, and the box names none";
    }
    return std::nullopt;
}

// The folders a run may start in, each taking its own way through the replacement of the
// old file: a trash of the test's own that gives it a second name (as Linux's does), one that
// can only take it (the Recycle Bin), none (it is deleted), no old file at all, and an old
// file that cannot stay for the run, put in the trash before it. On Linux, the desktop's own
// trash too, as the window hands it to the run, in a folder where an earlier run left a
// partial file: for an old file that stays, and for one that cannot, ends in a hole and
// carries a user attribute, which goes to a trash on another device; and, with no old file, a
// volume that cannot be read past its cache (some FUSE ones refuse O_DIRECT), whose new file
// is read back through the cache once its pages are dropped.
enum class Start {
    TrashThatLinks,
    TrashThatMoves,
    NoTrash,
    NoOldFile,
    OldFileCannotStay,
    DesktopTrash,
    DesktopTrashOldFileCannotStay,
    NoReadsPastTheCache,
};
struct StartCase {
    Start start;
    const char* name;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
constexpr StartCase Starts[] = {
    {Start::TrashThatLinks, "TrashThatLinks"},
    {Start::TrashThatMoves, "TrashThatMoves"},
    {Start::NoTrash, "NoTrash"},
    {Start::NoOldFile, "NoOldFile"},
    {Start::OldFileCannotStay, "OldFileCannotStay"},
#ifndef _WIN32
    {Start::DesktopTrash, "DesktopTrash"},
    {Start::DesktopTrashOldFileCannotStay, "DesktopTrashOldFileCannotStay"},
    {Start::NoReadsPastTheCache, "NoReadsPastTheCache"},
#endif
};

// A partial file of a run that process 1 made, which no run holds.
const std::string StalePartial = "pellamor.ntr.partial-1";

bool HasOldFile(Start start) {
    return start != Start::NoOldFile && start != Start::NoReadsPastTheCache;
}

bool IsDesktopTrash(Start start) {
    return start == Start::DesktopTrash || start == Start::DesktopTrashOldFileCannotStay;
}

Promises PromisesOf(Start start, const Bytes& old) {
    Promises promised;
    if (!HasOldFile(start)) return promised;
    promised.old = old;
    if (IsDesktopTrash(start)) {
#ifndef _WIN32
        promised.trash = DesktopDataHome::Trash() / "files";
        promised.info = DesktopDataHome::Trash() / "info";
#endif
    } else if (start != Start::NoTrash) {
        promised.trash = "trash";
        promised.takes = true;
    }
    promised.stays =
        start != Start::OldFileCannotStay && start != Start::DesktopTrashOldFileCannotStay;
    if (IsDesktopTrash(start)) promised.stale = StalePartial;
    return promised;
}

// The calls a run from `start` is made with, before the one that fails.
SystemCalls CallsOf(Start start) {
    SystemCalls calls = *RealSystemCalls();
    platform::WaitsPassAtOnce(calls);
    // Forecast not to be removable at the end, the old file is put aside before the run.
    if (start == Start::OldFileCannotStay || start == Start::DesktopTrashOldFileCannotStay) {
        platform::ForecastNoRemoval(calls);
    }
#ifndef _WIN32
    if (start == Start::NoReadsPastTheCache) {
        Inject(calls, Every("fcntl", Fail{EINVAL}, [](int, int command, int flags) {
                   return command == F_SETFL && (flags & O_DIRECT) != 0;
               }));
    }
#endif
    return calls;
}

#ifndef _WIN32
// Whether the scratch folders lie on a device: a file system in memory (tmpfs) has no cache
// to read past, and keeps the pages it is asked to drop.
bool ScratchHasADevice() {
    struct statfs fs {};
    if (::statfs(fs::temp_directory_path().c_str(), &fs) != 0) return true;
    return fs.f_type != TMPFS_MAGIC && fs.f_type != RAMFS_MAGIC;
}

// Whether the scratch folders' file system keeps user attributes, asked once of a file there.
bool ScratchKeepsUserAttributes() {
    static const bool keeps = [] {
        const fs::path probe =
            fs::temp_directory_path() / ("pellamor-attribute-" + std::to_string(::getpid()));
        WriteFile(probe.string(), Bytes{});
        const bool kept = ::setxattr(probe.c_str(), "user.pellamor", "kept", 4, 0) == 0;
        fs::remove(probe);
        return kept;
    }();
    return keeps;
}
#endif

// The old file, its zeros at the end a hole: not written, so that a run costs no more of the
// disk than its own calls make. An old file that cannot stay carries a user attribute too
// where the file system keeps them, which the new file is given.
void WriteOldFile([[maybe_unused]] Start start, const Bytes& old) {
    const auto end = std::find_if(old.rbegin(), old.rend(), [](std::uint8_t b) { return b != 0; });
    WriteFile("pellamor.ntr", Bytes(old.begin(), end.base()));
    fs::resize_file("pellamor.ntr", old.size());
#ifndef _WIN32
    if (start == Start::DesktopTrashOldFileCannotStay && ScratchKeepsUserAttributes()) {
        ASSERT_EQ(::setxattr("pellamor.ntr", "user.pellamor", "kept", 4, 0), 0)
            << "the scratch folder's file system takes no user attributes";
    }
#endif
}

void Prepare(Start start, const Bytes& source, const Bytes& old, RunFiles& files) {
    WriteFile("pellamor.gvl", source);
    fs::create_directory("trash");
#ifndef _WIN32
    // Every run starts without the desktop's trash, which it makes; or, for an old file that
    // cannot stay, with a trash that is a link to an empty folder on another device, so that
    // the old file gets there as a copy, before it is removed here.
    fs::remove_all(DesktopDataHome::Trash());
    if (const auto& other = DesktopDataHome::OtherDevice();
        other && start == Start::DesktopTrashOldFileCannotStay) {
        fs::remove_all(*other);
        fs::create_directory(*other);
        fs::create_directory_symlink(*other, DesktopDataHome::Trash());
    }
#endif
    if (IsDesktopTrash(start)) WriteFile(StalePartial, Pattern(84 * 2, 3));
    if (!HasOldFile(start)) return;
    WriteOldFile(start, old);
    if (start == Start::NoTrash) return;
    if (IsDesktopTrash(start)) return GiveDesktopTrash(files);
    files.moveToTrash = [](const std::string& name) {
        std::error_code ec;
        fs::rename(PathOf(name), PathOf("trash/" + name), ec);
        return !ec;
    };
    if (start == Start::TrashThatMoves || start == Start::OldFileCannotStay) return;
    files.keepInTrash = [](const std::string& name, bool) {
        std::error_code ec;
        fs::create_hard_link(PathOf(name), PathOf("trash/" + name), ec);
        return !ec;
    };
}

// The old file of a run from `start`.
const Bytes& OldBytesOf(Start start) {
    return start == Start::DesktopTrashOldFileCannotStay ? OldBytesEndingInAHole() : OldBytes();
}

// One run from `start`, with those calls, that `host` is told of.
void RunFrom(Start start, const char* name, MessageHost& host, SystemCalls calls) {
    host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
    Prepare(start, SourceBytes(), OldBytesOf(start), host.files);
    const Watchdog watchdog(name);
    RunUntilEnded(host);
}

// How many times a run from `start` that nothing fails makes each call: the faults at the
// first of those to the last are the ones such a run meets, as a run makes the same calls as
// that one up to the one that fails. Counted once for every call, by one run a start.
const std::map<std::string, int>& CallsMadeFrom(Start start) {
    static std::map<Start, std::map<std::string, int>> counted;
    auto& made = counted[start];
    if (!made.empty()) return made;
    SystemCalls calls = CallsOf(start);
    std::map<std::string, Count> counts;
    for (const std::string_view name : CallNames) {
        counts[std::string(name)] = Inject(calls, Every(std::string(name), Pass{}));
    }
    {
        ScratchFolder scratch;
        MessageHost host;
        RunFrom(start, "a run that nothing fails", host, std::move(calls));
    }
    for (const auto& [name, count] : counts) made[name] = *count;
    return made;
}

// Every call of the table is made by a run from one start at least, so that the loop below
// fails each of them somewhere. On Windows, not yet these: no start sets a length (a file
// written over, a cut), asks a file's information through its handle, or deletes a file by
// its name; a row added to the table that no start makes fails here.
#ifdef _WIN32
const std::vector<std::string> NotYetMade = {"SetFilePointerEx", "SetEndOfFile", "DeleteFileW",
                                             "GetFileInformationByHandle"};
#else
const std::vector<std::string> NotYetMade = {};
#endif
TEST(EveryCallOfTheTable, IsMadeFromSomeStart) {
#ifndef _WIN32
    // A few calls are made only where the trash is on another device than the folder, where
    // the folder's file system keeps user attributes, or where it has a device behind its
    // cache: a machine without them cannot tell.
    if (!DesktopDataHome::OtherDevice()) GTEST_SKIP() << "/dev/shm is no other device here";
    if (!ScratchKeepsUserAttributes())
        GTEST_SKIP() << "the temporary folder keeps no user attributes";
    if (!ScratchHasADevice()) GTEST_SKIP() << "the temporary folder is in memory";
#endif
    std::vector<std::string> neverMade;
    for (const std::string_view name : CallNames) {
        if (std::none_of(std::begin(Starts), std::end(Starts), [&](const StartCase& c) {
                return CallsMadeFrom(c.start).at(std::string(name)) > 0;
            })) {
            neverMade.emplace_back(name);
        }
    }
    EXPECT_EQ(neverMade, NotYetMade);
}

class EveryCallTest : public testing::TestWithParam<std::tuple<std::string, bool, StartCase>> {};

TEST_P(EveryCallTest, KeepsEveryPromiseWhereverItFails) {
    const auto& [call, fromThenOn, start] = GetParam();
    const int calls = CallsMadeFrom(start.start).at(call);
    if (calls == 0) GTEST_SKIP() << "a run from this folder makes no " << call;
    int met = 0;
    for (int nth = 1; nth <= calls; ++nth) {
        ScratchFolder scratch;
        SystemCalls faulty = CallsOf(start.start);
        const auto made = Inject(faulty, {call, nth, fromThenOn, Fail{InjectedError}});
        MessageHost host;
        RunFrom(start.start, call.c_str(), host, std::move(faulty));
        // A few calls depend on the machine's pace (the data syncs during the run): where this
        // run made fewer than the one that counted them, no later N is met either.
        if (*made < nth) break;
        ++met;
        if (const auto why = Broken(SourceBytes(), PromisesOf(start.start, OldBytesOf(start.start)),
                                    host.messages)) {
            ADD_FAILURE() << call << " failing at call " << nth << (fromThenOn ? " on" : "") << ": "
                          << *why << "; the box said: "
                          << (host.messages.empty() ? "nothing" : host.messages.back());
            return;
        }
    }
    RecordProperty("failures met", met);
    if (met == 0)
        GTEST_SKIP() << "this run made no " << call << ", though the one that counted did";
}

INSTANTIATE_TEST_SUITE_P(Calls, EveryCallTest,
                         testing::Combine(testing::ValuesIn(std::vector<std::string>(
                                              std::begin(CallNames), std::end(CallNames))),
                                          testing::Bool(), testing::ValuesIn(Starts)),
                         [](const auto& c) {
                             return std::get<0>(c.param) +
                                    (std::get<1>(c.param) ? "_FromThenOn_" : "_Once_") +
                                    std::get<2>(c.param).name;
                         });

}  // namespace
