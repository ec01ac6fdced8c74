#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "conversion/File.h"
#include "conversion/RunConversion.h"
#include "conversion/SystemCalls.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;

using namespace fixtures;

const std::string InProcess = "Conversion in Process....";
const std::string Completion = "Your new Pellamor.ntr file has been created!";
const std::string MissingSource =
    "Cannot find the Pellamor.gvl file. The Pellamor_GVL2NTR.exe program must be run in the "
    "same directory (folder) that contains the Pellamor.gvl file. Please copy the Pellamor.gvl "
    "file to this directory (folder) and restart this utility.";

// Thrown by the fake host's EndProgram. Not a std::exception, so the run's own failure
// handling cannot swallow it.
struct ProgramEnded {};

// Records every host call as one line of text, in order.
class RecordingHost : public ConversionHost {
  public:
    explicit RecordingHost(int endAtPump) : endAtPump_(endAtPump) {}

    void ShowStatus(const std::string& text) override { calls.push_back("ShowStatus " + text); }

    void PumpEvents() override {
        calls.push_back("PumpEvents");
        if (++pumps_ == endAtPump_) EndProgram();
    }

    void ShowMessage(const std::string& text, int style,
                     const std::optional<std::string>& title) override {
        calls.push_back("ShowMessage " + std::to_string(style) + " [" + title.value_or("-") + "] " +
                        text);
    }

    [[noreturn]] void EndProgram() override {
        calls.push_back("EndProgram");
        if (const auto failure = CloseAllFiles()) calls.push_back("Closing failed " + *failure);
        throw ProgramEnded{};
    }

    std::vector<std::string> calls;

  private:
    int endAtPump_;
    int pumps_ = 0;
};

std::string Message(int style, const std::string& title, const std::string& text) {
    return "ShowMessage " + std::to_string(style) + " [" + title + "] " + text;
}

// The calls of a run that converts n records and completes.
std::vector<std::string> CompletedRun(int n) {
    std::vector<std::string> calls = {"ShowStatus " + InProcess, "PumpEvents"};
    calls.insert(calls.end(), static_cast<std::size_t>(n), "PumpEvents");
    calls.push_back("ShowStatus  " + std::to_string(n) + " Records Converted.");
    calls.push_back("PumpEvents");
    calls.push_back(Message(MB_OK, "-", Completion));
    calls.push_back("EndProgram");
    return calls;
}

std::vector<std::string> FailedRun(const std::string& text) {
    return {"ShowStatus " + InProcess, "PumpEvents", "PumpEvents*",
            Message(MB_ICONERROR, ApplicationTitle, text), "EndProgram"};
}

// A run whose records were all converted but whose target failed while being ended.
std::vector<std::string> FailedWhileEnding(int n, const std::string& text) {
    std::vector<std::string> calls = CompletedRun(n);
    calls.erase(calls.end() - 3, calls.end());
    calls.push_back(Message(MB_ICONERROR, ApplicationTitle, text));
    calls.push_back("EndProgram");
    return calls;
}

// Compares calls with a pattern in which "PumpEvents*" stands for any number of pumps.
bool MatchesCalls(const std::vector<std::string>& pattern, const std::vector<std::string>& calls) {
    std::size_t c = 0;
    for (const std::string& p : pattern) {
        if (p == "PumpEvents*") {
            while (c < calls.size() && calls[c] == "PumpEvents") ++c;
        } else if (c < calls.size() && calls[c] == p) {
            ++c;
        } else {
            return false;
        }
    }
    return c == calls.size();
}

enum class Entry { Absent, File, Folder };

enum class Fault {
    None,
    FileSizeLimit,    // the process may not grow a file beyond `fileSizeLimit` bytes
    FailingSync,      // every fsync reports EIO
    FailingDataSync,  // every fdatasync, made during long runs, reports EIO
    SourceEndsEarly,  // reads after the first block find the end, as if the file was cut
};

struct Scenario {
    const char* name;
    Entry source = Entry::File;
    std::size_t sourceBytes = 0;
    const char* sourceName = "pellamor.gvl";
    Entry target = Entry::Absent;
    std::size_t targetBytes = 0;
    const char* targetName = "pellamor.ntr";
    // The folder's entries cannot be removed or added; the run goes as an unprivileged user.
    bool readOnlyFolder = false;
    int endAtPump = 0;  // the host ends the program during that call of PumpEvents
    Fault fault = Fault::None;
    std::uintmax_t fileSizeLimit = 0;

    std::vector<std::string> calls;
    // Whole converted records expected in pellamor.ntr; nothing means the target is untouched.
    std::optional<std::size_t> targetRecords;
    std::set<std::string> entriesAfter;  // checked when given
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

int FailingFsync(int) {
    errno = EIO;
    return -1;
}

int readsSoFar = 0;
ssize_t ReadEndingAfterOneBlock(int fd, void* out, std::size_t size) {
    return ++readsSoFar == 1 ? ::read(fd, out, size) : 0;
}

void InstallFault(Fault fault) {
    if (fault == Fault::FailingSync) posix::Calls().fsync = FailingFsync;
    if (fault == Fault::FailingDataSync) posix::Calls().fdatasync = FailingFsync;
    if (fault == Fault::SourceEndsEarly) {
        readsSoFar = 0;
        posix::Calls().read = ReadEndingAfterOneBlock;
    }
}

void RemoveFaults() {
    posix::Calls().fsync = ::fsync;
    posix::Calls().fdatasync = ::fdatasync;
    posix::Calls().read = ::read;
}

class RunConversionTest : public testing::TestWithParam<Scenario> {
  protected:
    void SetUp() override {
        // An unprivileged run must be able to enter the folder.
        fs::permissions(scratch_.Path(), fs::perms(0755));
    }

    void TearDown() override { RemoveFaults(); }

    // Runs the conversion and returns the host's calls. Runs that need their own process
    // limits or user go in a child process, which hands its calls back through a pipe.
    std::vector<std::string> Run(const Scenario& s) {
        if (!s.readOnlyFolder && s.fault != Fault::FileSizeLimit) return RunHere(s);

        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            if (s.readOnlyFolder && ::geteuid() == 0) {
                // Root ignores folder permissions; nobody does not.
                if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
                    ::_exit(3);
                }
            }
            if (s.fault == Fault::FileSizeLimit) {
                ::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{s.fileSizeLimit, s.fileSizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
            }
            std::string out;
            for (const std::string& call : RunHere(s)) out += call + '\0';
            const bool sent =
                ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
            ::_exit(sent ? 0 : 5);
        }
        ::close(fds[1]);
        std::string in;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
            in.append(chunk, static_cast<std::size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the isolated run could not be set up (status " << status << ")";
        std::vector<std::string> calls;
        for (std::size_t start = 0, end; (end = in.find('\0', start)) != std::string::npos;
             start = end + 1) {
            calls.push_back(in.substr(start, end - start));
        }
        return calls;
    }

    static std::vector<std::string> RunHere(const Scenario& s) {
        InstallFault(s.fault);
        RecordingHost host(s.endAtPump);
        try {
            RunConversion(host);
        } catch (const ProgramEnded&) {
        }
        RemoveFaults();
        return host.calls;
    }

    ScratchFolder scratch_;
};

TEST_P(RunConversionTest, ConvertsAndReportsAsExpected) {
    const Scenario& s = GetParam();
    const Bytes source = Pattern(s.sourceBytes, 1);
    const Bytes oldTarget = Pattern(s.targetBytes, 2);
    if (s.source == Entry::File) WriteFile(s.sourceName, source);
    if (s.source == Entry::Folder) fs::create_directory(s.sourceName);
    if (s.target == Entry::File) WriteFile(s.targetName, oldTarget);
    if (s.target == Entry::Folder) fs::create_directory(s.targetName);
    if (s.readOnlyFolder) {
        fs::permissions(scratch_.Path() / s.targetName, fs::perms(0666));
        fs::permissions(scratch_.Path(), fs::perms(0555));
    }

    const std::vector<std::string> calls = Run(s);

    fs::permissions(scratch_.Path(), fs::perms::owner_all, fs::perm_options::add);
    EXPECT_TRUE(MatchesCalls(s.calls, calls)) << testing::PrintToString(calls);
    if (s.source == Entry::File) {
        EXPECT_EQ(ReadIfFile(s.sourceName), source) << "source changed";
    }
    if (s.targetRecords) {
        EXPECT_EQ(ReadIfFile("pellamor.ntr"), ReferenceTarget(source, *s.targetRecords));
    } else if (s.target == Entry::File) {
        EXPECT_EQ(ReadIfFile(s.targetName), oldTarget) << "target touched";
    } else if (s.target == Entry::Absent) {
        EXPECT_FALSE(fs::exists(s.targetName)) << "target created";
    } else {
        EXPECT_TRUE(fs::is_directory(s.targetName));
    }
    if (!s.entriesAfter.empty()) {
        std::set<std::string> entries;
        for (const auto& e : fs::directory_iterator(scratch_.Path()))
            entries.insert(e.path().filename().string());
        EXPECT_EQ(entries, s.entriesAfter);
    }
}

const Scenario Scenarios[] = {
    {.name = "EmptySource", .calls = CompletedRun(0), .targetRecords = 0},
    {.name = "TrailingPieceIsNotConverted",
     .sourceBytes = 64 * 3 + 17,
     .calls = CompletedRun(3),
     .targetRecords = 3},
    {.name = "LongerExistingTargetIsReplaced",
     .sourceBytes = 64 * 2,
     .target = Entry::File,
     .targetBytes = 84 * 5 + 3,
     .calls = CompletedRun(2),
     .targetRecords = 2},
    {.name = "MissingSourceLeavesNoTarget",
     .source = Entry::Absent,
     .calls = {"ShowStatus " + InProcess, "PumpEvents",
               Message(MB_ICONERROR, "Cannot Find Required File", MissingSource), "EndProgram"}},
    {.name = "MissingSourceLeavesExistingTargetAlone",
     .source = Entry::Absent,
     .target = Entry::File,
     .targetBytes = 100,
     .calls = {"ShowStatus " + InProcess, "PumpEvents",
               Message(MB_ICONERROR, "Cannot Find Required File", MissingSource), "EndProgram"}},
    {.name = "SourceThatIsAFolderCountsAsMissing",
     .source = Entry::Folder,
     .target = Entry::File,
     .targetBytes = 100,
     .calls = {"ShowStatus " + InProcess, "PumpEvents",
               Message(MB_ICONERROR, "Cannot Find Required File", MissingSource), "EndProgram"}},
    {.name = "TargetThatIsAFolderIsAFailure",
     .sourceBytes = 64,
     .target = Entry::Folder,
     .calls = FailedRun("Cannot open pellamor.ntr: Is a directory")},
    {.name = "UndeletableTargetHoldsOnlyTheNewRecords",
     .sourceBytes = 64 * 2,
     .target = Entry::File,
     .targetBytes = 84 * 6,
     .readOnlyFolder = true,
     .calls = CompletedRun(2),
     .targetRecords = 2},
    {.name = "SourceFoundWhateverItsLetterCase",
     .sourceBytes = 64 * 2,
     .sourceName = "PELLAMOR.GVL",
     .target = Entry::File,
     .targetBytes = 84,
     .targetName = "Pellamor.Ntr",
     .calls = CompletedRun(2),
     .targetRecords = 2,
     .entriesAfter = {"PELLAMOR.GVL", "pellamor.ntr"}},
    {.name = "CancelAfterFourRecordsKeepsExactlyFour",
     .sourceBytes = 64 * 10,
     .endAtPump = 1 + 4,
     .calls = {"ShowStatus " + InProcess, "PumpEvents", "PumpEvents", "PumpEvents", "PumpEvents",
               "PumpEvents", "EndProgram"},
     .targetRecords = 4},
    {.name = "DiskFullAtTheEndKeepsWholeRecords",
     .sourceBytes = 64 * 300,
     .fault = Fault::FileSizeLimit,
     .fileSizeLimit = 84 * 100 + 40,
     .calls = FailedWhileEnding(300, "Cannot write pellamor.ntr: File too large"),
     .targetRecords = 100},
    {.name = "DiskFullMidRunKeepsWholeRecords",
     .sourceBytes = 64 * 40000,  // an output of several blocks
     .fault = Fault::FileSizeLimit,
     .fileSizeLimit = 84 * 2000 + 50,
     .calls = FailedRun("Cannot write pellamor.ntr: File too large"),
     .targetRecords = 2000},
    {.name = "FailingSyncIsNotASuccess",
     .sourceBytes = 64 * 3,
     .fault = Fault::FailingSync,
     .calls = FailedWhileEnding(3, "Cannot sync pellamor.ntr: Input/output error"),
     .targetRecords = 3},
    {.name = "FailingSyncMidRunIsAFailure",
     .sourceBytes = 64 * 210000,  // more output than is written between two syncs
     .fault = Fault::FailingDataSync,
     .calls = FailedRun("Cannot sync pellamor.ntr: Input/output error"),
     .targetRecords = File::SyncInterval / 84},
    {.name = "SourceCutShortIsAFailure",
     .sourceBytes = 64 * 40000,
     .fault = Fault::SourceEndsEarly,
     .calls = FailedRun("Cannot read pellamor.gvl: the file ended after 1048576 of its "
                        "2560000 bytes"),
     .targetRecords = 1048576 / 64},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, RunConversionTest, testing::ValuesIn(Scenarios),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
