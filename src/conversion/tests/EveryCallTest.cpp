// Every call of the table failing at its Nth use, once or from then on, for N = 1, 2, ...
// until a run no longer meets it, in a run over an old pellamor.ntr, in the process. Whatever
// fails, the source is unchanged, no failure is announced as success, and the folder holds
// under the name the old file or whole, correct records, the old file's bytes at its name or
// in the trash, and no partial file that the box does not name.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "CallFault.h"
#include "Fixtures.h"
#include "Platform.h"
#include "Replacement.h"
#include "TestHost.h"
#include "Texts.h"
#include "conversion/RunConversion.h"
#include "conversion/SystemCalls.h"
#include "conversion/Utf8Path.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;
using namespace fixtures;

constexpr std::size_t Records = 14000;  // past two of the target's blocks: a sync mid-run
constexpr int MostCalls = 300;          // more than any call is made in such a run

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

// Why the folder breaks a promise after a run that ended with `messages`; nothing when it
// keeps them all. `old` is the old file's bytes, nothing where there was none; `trashed`,
// whether a trash was there to keep them; `stays`, whether it could stay in place for the run.
std::optional<std::string> Broken(const Bytes& source, const std::optional<Bytes>& old,
                                  bool trashed, bool stays,
                                  const std::vector<std::string>& messages) {
    if (ReadIfFile("pellamor.gvl") != source) return "pellamor.gvl changed";
    if (messages.size() != 1) return "not one box at the end";
    const bool completed = messages[0] == CompletionText;
    const std::optional<Bytes> target = ReadIfFile("pellamor.ntr");
    std::smatch kept;
    const bool named =
        std::regex_search(messages[0], kept, std::regex("pellamor\\.ntr\\.partial-[0-9]+"));
    for (const fs::path& file : FilesIn(".")) {
        const std::string name = NameOf(file.filename());
        if (IsPartialName(name) && !(named && kept[0] == name)) {
            return "a partial file was left: " + name;
        }
    }
    if (completed && target != ReferenceTarget(source, Records)) {
        return "completed without every record";
    }
    if (!completed && target && target != old &&
        target != ReferenceTarget(source, target->size() / 84)) {
        return "pellamor.ntr is neither the old file nor whole, correct records";
    }
    if (!old) return std::nullopt;
    bool oldKept = target == old;
    for (const fs::path& file : FilesIn("trash")) oldKept = oldKept || ReadIfFile(file) == old;
    if (trashed && !oldKept) return "the old file's bytes are neither at its name nor in the trash";
    // Without a trash the old file makes way for the new one, never for nothing.
    if (!target && !oldKept) return "the old file is gone, and no new one has its name";
    // One that stays for the run leaves its name only to a new file: where that cannot take
    // it, the box says where the new file is.
    if (!target && stays && !named)
        return "the name is left without a file, and the box names none";
    return std::nullopt;
}

// The folders a run may start in, each taking its own way through the replacement of the
// old file: a trash that gives it a second name (Linux), one that can only take it (the
// Recycle Bin), none (it is deleted), no old file at all, and an old file that cannot stay
// for the run, put in the trash before it.
enum class Start { TrashThatLinks, TrashThatMoves, NoTrash, NoOldFile, OldFileCannotStay };
struct StartCase {
    Start start;
    const char* name;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
constexpr StartCase Starts[] = {{Start::TrashThatLinks, "TrashThatLinks"},
                                {Start::TrashThatMoves, "TrashThatMoves"},
                                {Start::NoTrash, "NoTrash"},
                                {Start::NoOldFile, "NoOldFile"},
                                {Start::OldFileCannotStay, "OldFileCannotStay"}};

void Prepare(Start start, const Bytes& source, const Bytes& old, RunFiles& files) {
    WriteFile("pellamor.gvl", source);
    fs::create_directory("trash");
    if (start == Start::NoOldFile) return;
    WriteFile("pellamor.ntr", old);
    if (start == Start::NoTrash) return;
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

class EveryCallTest : public testing::TestWithParam<std::tuple<std::string, bool, StartCase>> {};

TEST_P(EveryCallTest, KeepsEveryPromiseWhereverItFails) {
    const auto& [call, fromThenOn, start] = GetParam();
    const Bytes source = Pattern(64 * Records + 17, 1);
    const Bytes old = Pattern(84 * 50 + 3, 2);
    int met = 0;
    for (int nth = 1; nth <= MostCalls; ++nth) {
        ScratchFolder scratch;
        SystemCalls calls = *RealSystemCalls();
        platform::WaitsPassAtOnce(calls);
        // Forecast not to be removable at the end, the old file is put aside before the run.
        if (start.start == Start::OldFileCannotStay) platform::ForecastNoRemoval(calls);
        const auto made = Inject(calls, {call, nth, fromThenOn, Fail{InjectedError}});
        MessageHost host;
        host.files.calls = std::make_shared<const SystemCalls>(std::move(calls));
        Prepare(start.start, source, old, host.files);
        {
            const Watchdog watchdog(call.c_str());
            RunUntilEnded(host);
        }
        if (*made < nth) break;  // the fault was not met: every later N would not be either
        ++met;
        const bool trashed = start.start != Start::NoTrash && start.start != Start::NoOldFile;
        const auto oldBytes = start.start == Start::NoOldFile ? std::nullopt : std::optional(old);
        const bool stays = start.start != Start::OldFileCannotStay;
        if (const auto why = Broken(source, oldBytes, trashed, stays, host.messages)) {
            ADD_FAILURE() << call << " failing at call " << nth << (fromThenOn ? " on" : "") << ": "
                          << *why << "; the box said: "
                          << (host.messages.empty() ? "nothing" : host.messages.back());
            return;
        }
    }
    RecordProperty("failures met", met);
    if (met == 0) GTEST_SKIP() << "a run from this folder makes no " << call;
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
