/*
 * Gives the tests their working folder, their data and the call lists a run is held against. A
 * ScratchFolder makes a fresh temporary folder the process's current one, so the helpers here that
 * take plain names such as "out.bin" work inside it, and it must outlive their use. Watchdog and
 * EventCounter deal with runs on other threads: one ends the process when a run hangs, the other
 * lets a test wait for events. In the run namespace, functions build the expected list of calls as
 * text, MatchesCalls compares it with the recorded one, and Make and StateOfFolder set up a folder
 * and take its state for comparison.
 */
#include "Fixtures.h"

#include "conversion/AsciiCase.h"
#include "conversion/Utf8Path.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

#include "CallFault.h"
#include "ReferenceConversion.h"
#include "Texts.h"
#include "conversion/Crc32c.h"
#include "conversion/MessageStyles.h"
#include "conversion/SystemCalls.h"

namespace fixtures {
namespace fs = std::filesystem;

// The same size and seed give the same bytes, so a test can compare a file without keeping a copy.
// Each byte is the top eight bits of the stepped seed, as the low bits of such a generator repeat
// after short periods. With seed 7 the first step gives 1025555898, whose top byte is 61.
Bytes Pattern(std::size_t size, std::uint32_t seed) {
    Bytes b(size);
    for (auto& byte : b) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return b;
}

std::optional<Bytes> ReadIfFile(const fs::path& path) {
    if (!fs::is_regular_file(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opened at its end, the stream tells the size at once; tellg gives -1 on a failed stream,
    // which is taken as 0 so that the size never wraps to a huge one.
    Bytes bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that changed its length meanwhile is read again as it is now.
    if (in.gcount() != static_cast<std::streamsize>(bytes.size()) || in.peek() != EOF) {
        in.clear();
        in.seekg(0);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    return bytes;
}

// Takes the plain name in any ASCII case, or the aside name in exact case with at least one digit
// and nothing but digits after it: "pellamor.ntr.old-12" passes, "pellamor.ntr.old-" and
// "pellamor.ntr.old-1a" do not.
bool IsOldFileName(const std::string& name) {
    constexpr std::string_view aside = "pellamor.ntr.old-";
    return conversion::EqualIgnoringAsciiCase(name, "pellamor.ntr") ||
           (name.size() > aside.size() && name.compare(0, aside.size(), aside) == 0 &&
            name.find_first_not_of("0123456789", aside.size()) == std::string::npos);
}

// A folder that is missing or cannot be opened gives an empty iteration and so nullopt. The first
// matching entry decides, in whatever order the folder lists them.
std::optional<Bytes> OldFileIn(const fs::path& trash) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(trash, ec)) {
        if (IsOldFileName(conversion::NameOf(entry.path().filename()))) {
            return ReadIfFile(entry.path());
        }
    }
    return std::nullopt;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Closed before the check, since bytes still buffered may fail to reach the file only now.
    out.close();
    if (!out) throw std::runtime_error("cannot write fixture " + path.string());
}

Bytes ReferenceTarget(const Bytes& source, std::size_t records) {
    return reference::ReferenceTarget(source, records);
}

ScratchFolder::ScratchFolder() {
    std::random_device random;
    for (int attempt = 0;; ++attempt) {
        path_ = fs::temp_directory_path() / ("pellamor-test-" + std::to_string(random()));
        // False means the name is taken already, and another is drawn; other errors throw.
        if (fs::create_directory(path_)) break;
        if (attempt == 100) throw std::runtime_error("cannot make a folder in the temp folder");
    }
    previous_ = fs::current_path();
    fs::current_path(path_);
}

ScratchFolder::~ScratchFolder() {
    // Errors go to ec, as a destructor must not throw. The folder is left first because Windows
    // does not remove a process's current folder, and the owner's rights are given back in case a
    // test took them away.
    std::error_code ec;
    fs::current_path(previous_, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

// The thread starts in the initializer and uses the mutex, the condition and the flag at once, so
// these must be declared before thread_. The name is kept as a pointer and must outlive the
// thread.
Watchdog::Watchdog(const char* name)
    : thread_([this, name] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, std::chrono::seconds(60), [&] { return ended_; })) {
              std::fprintf(stderr, "%s: the run did not end within 60 s\n", name);
              // Ends the process without destructors, which could wait for the very run that
              // hangs.
              std::_Exit(1);
          }
      }) {}

Watchdog::~Watchdog() {
    {
        const std::lock_guard lock(mutex_);
        ended_ = true;
    }
    done_.notify_one();
    thread_.join();
}

void EventCounter::Count() {
    {
        const std::lock_guard lock(mutex_);
        ++count_;
    }
    counted_.notify_all();
}

// Counts from the moment of the call: with 3 events counted and n of 2, it returns at 5. The wait
// is noted under the same lock that fixes this goal, so once another thread sees Waits() grow,
// every later Count() goes towards it.
void EventCounter::WaitForMore(int n) {
    std::unique_lock lock(mutex_);
    ++waits_;
    const int until = count_ + n;
    counted_.wait(lock, [&] { return count_ >= until; });
}

int EventCounter::Counted() {
    const std::lock_guard lock(mutex_);
    return count_;
}

int EventCounter::Waits() {
    const std::lock_guard lock(mutex_);
    return waits_;
}

// Works on a copy of the real calls, so only a writer given the result is held; hold may run on
// whichever thread makes the sync.
conversion::SystemCallsPtr HoldingSyncs(std::function<void()> hold) {
    conversion::SystemCalls calls = *conversion::RealSystemCalls();
#ifdef _WIN32
    for (const char* sync : {"FlushFileBuffers"}) Inject(calls, Every(sync, Before{hold}));
#else
    for (const char* sync : {"fdatasync", "fsync"}) Inject(calls, Every(sync, Before{hold}));
#endif
    return std::make_shared<const conversion::SystemCalls>(std::move(calls));
}

namespace {

constexpr const char* FolderVariable = "PELLAMOR_TEST_FOLDER";

// A null folder removes the variable. Processes started afterwards inherit the setting.
void SetFolderVariable(const fs::path* folder) {
#ifdef _WIN32
    const std::wstring name(FolderVariable,
                            FolderVariable + std::char_traits<char>::length(FolderVariable));
    SetEnvironmentVariableW(name.c_str(), folder ? folder->wstring().c_str() : nullptr);
#else
    if (folder) {
        ::setenv(FolderVariable, folder->c_str(), 1);
    } else {
        ::unsetenv(FolderVariable);
    }
#endif
}

}  // namespace

// The first process makes the folder and names it in the variable; a process started from it finds
// the variable and only moves into that folder. An empty scratch_ thus marks one that does not own
// the folder and must not remove it.
InheritedScratchFolder::InheritedScratchFolder() {
    if (const char* inherited = std::getenv(FolderVariable)) {
        fs::current_path(inherited);
        return;
    }
    scratch_.emplace();
    SetFolderVariable(&scratch_->Path());
}

InheritedScratchFolder::~InheritedScratchFolder() {
    if (scratch_) SetFolderVariable(nullptr);
}

std::set<std::string> EntriesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(conversion::NameOf(entry.path().filename()));
    }
    return names;
}

// May be asked while a run is writing: a file renamed or removed between the listing and the size
// query gives 0, as does no partial file at all.
std::uintmax_t PartialTargetBytes() {
    std::error_code ec;
    for (fs::directory_iterator it(".", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().string().starts_with("pellamor.ntr.partial-")) {
            const std::uintmax_t bytes = fs::file_size(it->path(), ec);
            return ec ? 0 : bytes;
        }
    }
    return 0;
}

namespace run {

using conversion::ApplicationTitle;
using conversion::Crc32c;
using conversion::PathOf;

std::string Message(int style, const std::string& title, const std::string& text) {
    return "ShowMessage " + std::to_string(style) + " [" + title + "] " + text;
}

std::vector<std::string> CompletedRun(std::size_t n) {
    return {"ShowStatus " + InProcessText,
            PumpsAtLeast(1 + n),
            "ShowStatus  " + std::to_string(n) + " Records Converted.",
            PumpsAtLeast(1),
            Message(MB_OK, "-", CompletionText),
            Ended};
}

// The plain "PumpEvents" asks for exactly one pump here, unlike the PumpsAtLeast entries of the
// other lists.
std::vector<std::string> MissingSourceRun() {
    return {"ShowStatus " + InProcessText, "PumpEvents",
            Message(MB_ICONERROR, MissingSourceTitle, MissingSourceText), EndedInFailure};
}

std::vector<std::string> FailedRun(const std::string& text) {
    return {"ShowStatus " + InProcessText, PumpsAtLeast(1),
            Message(MB_ICONERROR, ApplicationTitle, text), EndedInFailure};
}

std::vector<std::string> FailedWhileEnding(std::size_t n, const std::string& text) {
    return {"ShowStatus " + InProcessText,
            PumpsAtLeast(1 + n),
            "ShowStatus  " + std::to_string(n) + " Records Converted.",
            PumpsAtLeast(0),
            Message(MB_ICONERROR, ApplicationTitle, text),
            EndedInFailure};
}

// A "PumpEvents*2" entry takes all pumps in a row and needs at least 2, so three pass and one
// fails; since it leaves none over, no pump entry needing one may follow it directly. Other
// entries must match exactly, and calls left at the end fail the match.
bool MatchesCalls(const std::vector<std::string>& pattern, const std::vector<std::string>& calls) {
    const std::string pumps = "PumpEvents*";
    std::size_t c = 0;
    for (const std::string& p : pattern) {
        if (p.starts_with(pumps)) {
            const std::size_t start = c;
            while (c < calls.size() && calls[c] == "PumpEvents") ++c;
            if (c - start < std::stoul(p.substr(pumps.size()))) return false;
        } else if (c < calls.size() && calls[c] == p) {
            ++c;
        } else {
            return false;
        }
    }
    return c == calls.size();
}

// Folds pumps in a row into one line, such as "PumpEvents x3"; other repeated calls keep a line
// each.
std::string Summary(const std::vector<std::string>& calls) {
    std::string out;
    for (std::size_t i = 0; i < calls.size();) {
        std::size_t n = 1;
        while (calls[i] == "PumpEvents" && i + n < calls.size() && calls[i + n] == calls[i]) ++n;
        out += "\n  " + calls[i];
        if (n > 1) out += " x" + std::to_string(n);
        i += n;
    }
    return out;
}

std::optional<platform::Special> SpecialOf(Entry entry) {
    switch (entry) {
        case Entry::Pipe:
            return platform::Special::Pipe;
        case Entry::LinkToSource:
        case Entry::LinkToTarget:
            return platform::Special::SymbolicLink;
        case Entry::LinkToDevice:
            return platform::Special::DeviceLink;
        default:
            return std::nullopt;
    }
}

// A symbolic link may be made before the entry it names exists, and a relative `other` is resolved
// from the link's folder; a hard link needs its file to be there already.
void Make(Entry entry, const std::string& name, const Bytes& bytes, const std::string& other) {
    switch (entry) {
        case Entry::Absent:
            break;
        case Entry::File:
            WriteFile(name, bytes);
            break;
        case Entry::Folder:
            fs::create_directory(name);
            break;
        case Entry::Pipe:
            platform::MakePipe(name);
            break;
        case Entry::LinkToSource:
        case Entry::LinkToTarget:
            fs::create_symlink(other, name);
            break;
        case Entry::HardLinkToSource:
            fs::create_hard_link(other, name);
            break;
        case Entry::LinkToDevice:
            fs::create_symlink(platform::DeviceTakingEveryByte(), name);
            break;
    }
}

void PrintTo(const EntryState& e, std::ostream* os) {
    switch (e.type) {
        case fs::file_type::regular:
            *os << "file of " << e.bytes.size() << " bytes, CRC " << Crc32c(0, e.bytes) << ", "
                << e.names << " name(s)";
            return;
        case fs::file_type::symlink:
            *os << "link to " << e.linkTarget.string();
            return;
        case fs::file_type::directory:
            *os << "folder";
            return;
        case fs::file_type::fifo:
            *os << "pipe";
            return;
        default:
            *os << "entry of type " << static_cast<int>(e.type);
    }
}

using FolderState = std::map<std::string, EntryState>;

FolderState StateOfFolder() {
    FolderState folder;
    for (const std::string& name : EntriesIn()) {
        const fs::path path = PathOf(name);
        EntryState& entry = folder[name];
        // The link itself is looked at, not what it leads to, so a link's target is never read as
        // its content. Bytes are read from regular files only, as opening a pipe could block.
        entry.type = fs::symlink_status(path).type();
        if (entry.type == fs::file_type::regular) {
            entry.bytes = ReadIfFile(path).value_or(Bytes{});
            entry.names = fs::hard_link_count(path);
        }
        if (entry.type == fs::file_type::symlink) entry.linkTarget = fs::read_symlink(path);
    }
    return folder;
}

}  // namespace run

}  // namespace fixtures
