/*
 * Runs the trash on real folder trees and checks where the file and its info file end up. Plain
 * value tests settle the escaping, the info text and the numbered names first. Each table case
 * then builds a volume in a scratch folder, describes it in a TrashRoots, wraps calls in a copy of
 * the call table to count or fail them, and moves pellamor.ntr from its own folder. The checks
 * follow from the volume's top, so the current folder changes before and after the call. Home and
 * volume share one real device here; the device number in the roots decides which trash applies.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "TrashInfo.h"
#include "conversion/FreedesktopTrash.h"
#include "conversion/SystemCalls.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;
using namespace fixtures;

struct EscapeCase {
    const char* name;
    // Raw bytes, as a Linux path need not be valid UTF-8.
    std::string bytes;
    std::string escaped;
};

// Found by the test library through the argument's type, so a failure shows the case's name and
// not a dump of its bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

class EscapeTrashPathTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTrashPathTest, EscapesAsGlibReadsIt) {
    EXPECT_EQ(EscapeTrashPath(GetParam().bytes), GetParam().escaped);
}

// A percent sign is escaped itself, so `Q3%20backup x` becomes `Q3%2520backup%20x` and unescaping
// gives back the same name. In the literals a hex escape runs on through hex digits: `\xb6` ends
// before `lder` because l is not one.
INSTANTIATE_TEST_SUITE_P(
    Paths, EscapeTrashPathTest,
    testing::Values(
        EscapeCase{"UnreservedAndSlashesStay", "/home/a-b/c_d.e~f/0189", "/home/a-b/c_d.e~f/0189"},
        EscapeCase{"BlankAndPercentAreEscaped", "/q/Q3%20backup x", "/q/Q3%2520backup%20x"},
        EscapeCase{"BytesThatAreNotUtf8StayBytes", "/d\xff\xfe/f", "/d%FF%FE/f"},
        EscapeCase{"Utf8IsEscapedByteByByte", "/f\xc3\xb6lder", "/f%C3%B6lder"},
        EscapeCase{"ReservedCharactersAreEscaped", "/a:b?c#d&e=f+g;h,i!j'k(l)m*n@o[p]",
                   "/a%3Ab%3Fc%23d%26e%3Df%2Bg%3Bh%2Ci%21j%27k%28l%29m%2An%40o%5Bp%5D"},
        EscapeCase{"ControlCharactersAndNewlinesAreEscaped", "/a\nb\tc", "/a%0Ab%09c"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(TrashInfo, TextNamesThePathAndTheDate) {
    EXPECT_EQ(TrashInfoText("data/pellamor.ntr", "2026-12-19T09:31:21"),
              "[Trash Info]\nPath=data/pellamor.ntr\nDeletionDate=2026-12-19T09:31:21\n");
    // The first try keeps the plain name; from the second on the number follows the whole name,
    // extension included.
    EXPECT_EQ(TrashedName("pellamor.ntr", 1), "pellamor.ntr");
    EXPECT_EQ(TrashedName("pellamor.ntr", 2), "pellamor.ntr.2");
    EXPECT_EQ(TrashedName("pellamor.ntr", 100), "pellamor.ntr.100");
}

// What a call of the table meets in a case: the real call, or an error.
struct CallCounts {
    // Both counts go up before a fault is decided, so failed attempts are included and the first
    // call is number 1.
    int infoOpens = 0;
    int renames = 0;
};

std::string TextOf(const std::optional<Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
}

// A trash case on one volume, in a scratch folder: `volume` is its top, `volume/data` the
// folder that holds pellamor.ntr, and `home` the home's data folder, on the same volume only
// where the case says so.
struct TrashCase {
    const char* name;
    // Decides whether the roots get this volume's device number as the home's; the home folder
    // itself is made in both cases.
    bool homeOnThisVolume;
    // Made before the move, in the volume's top, as another user or an earlier run left it.
    std::function<void(const fs::path& volume)> prepare;
    // Faults in the table: the info file's opens and the renames.
    std::function<int(int n, int errorIfAny)> infoOpenFault;  // errno to fail with, or 0
    // Gets the rename's number and gives an errno to fail with, or 0 to let the real call run.
    std::function<int(int n)> renameFault;
    bool moved;
    // Where the file and its info file land, from the volume's top; unused where not moved.
    const char* trashedAs;
    const char* infoAs;
    // `(absolute)` is replaced by the file's full path, which holds the scratch folder's random
    // name and cannot stand in a table.
    const char* path;  // Path= in the info file
    // The read-only case sets 1: another name cannot help there, so a second try would be a
    // mistake.
    int infoOpensAtMost = TrashNameAttempts;
    const char* folder = "data";  // the current folder, from the volume's top
};

void PrintTo(const TrashCase& c, std::ostream* os) { *os << c.name; }

constexpr int Nobody = 65534;

// Changes a link itself and not what it points to. A failed assertion returns from this helper
// alone; the calling test goes on.
void ChownTo(const fs::path& path, int uid) {
    ASSERT_EQ(::lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)), 0)
        << path << ": " << std::strerror(errno);
}

// The text that `$uid` in the table becomes, from the same user id that the roots are given.
const std::string Uid = std::to_string(::getuid());

// Folders as the trash makes them, for the user alone.
void MakeOwnFolders(const fs::path& path) {
    fs::create_directories(path);
    // Goes from the innermost folder upwards while the names belong to a trash. For
    // `.Trash-1000/files` it sets both folders to 0700 and stops at the volume; for
    // `home/Trash/files` it sets `files` alone, as `Trash` has no leading dot.
    for (fs::path p = path; p.filename().string().starts_with(".Trash") || p.filename() == "info" ||
                            p.filename() == "files";
         p = p.parent_path()) {
        fs::permissions(p, fs::perms::owner_all);
    }
}

// Refused cases may leave out the places and the path: the test returns before it reads them.
const TrashCase TrashCases[] = {
    {"HomeVolumeUsesTheHomeTrashWithAnAbsolutePath", true, nullptr, nullptr, nullptr, true,
     "home/Trash/files/pellamor.ntr", "home/Trash/info/pellamor.ntr.trashinfo", "(absolute)"},
    {"VolumeTrashIsMadeForTheUserWithAPathFromTheTop", false, nullptr, nullptr, nullptr, true,
     ".Trash-$uid/files/pellamor.ntr", ".Trash-$uid/info/pellamor.ntr.trashinfo",
     "data/pellamor.ntr"},
    {"StickySharedTrashGetsAFolderOfTheUsers", false,
     [](const fs::path& v) {
         fs::create_directory(v / ".Trash");
         // Set apart from the creation, because the process's umask would take bits from a new
         // folder's mode.
         fs::permissions(v / ".Trash", fs::perms::all | fs::perms::sticky_bit);
     },
     nullptr, nullptr, true, ".Trash/$uid/files/pellamor.ntr",
     ".Trash/$uid/info/pellamor.ntr.trashinfo", "data/pellamor.ntr"},
    {"SharedTrashWithoutTheStickyBitIsPassedOver", false,
     [](const fs::path& v) {
         fs::create_directory(v / ".Trash");
         // Without the sticky bit other users could rename or replace this user's folder inside,
         // so the case expects the user's own trash at the top.
         fs::permissions(v / ".Trash", fs::perms::all);
     },
     nullptr, nullptr, true, ".Trash-$uid/files/pellamor.ntr",
     ".Trash-$uid/info/pellamor.ntr.trashinfo", "data/pellamor.ntr"},
    {"SharedTrashThatIsALinkIsPassedOver", false,
     [](const fs::path& v) {
         fs::create_directory(v / "planted");
         // The link's target has just the mode a shared trash needs, so a check that followed the
         // link would accept it.
         fs::permissions(v / "planted", fs::perms::all | fs::perms::sticky_bit);
         fs::create_directory_symlink("planted", v / ".Trash");
     },
     nullptr, nullptr, true, ".Trash-$uid/files/pellamor.ntr",
     ".Trash-$uid/info/pellamor.ntr.trashinfo", "data/pellamor.ntr"},
    {"UsersFolderInTheSharedTrashThatIsALinkIsPassedOver", false,
     [](const fs::path& v) {
         fs::create_directory(v / ".Trash");
         fs::permissions(v / ".Trash", fs::perms::all | fs::perms::sticky_bit);
         fs::create_directory(v / "planted");
         // A link's relative target starts from the folder that holds the link, hence the `..` to
         // reach the volume's top.
         fs::create_directory_symlink("../planted", v / ".Trash" / Uid);
     },
     nullptr, nullptr, true, ".Trash-$uid/files/pellamor.ntr",
     ".Trash-$uid/info/pellamor.ntr.trashinfo", "data/pellamor.ntr"},
    {"UsersTrashThatIsALinkIsRefused", false,
     [](const fs::path& v) {
         fs::create_directory(v / "planted");
         // With no shared trash and this one a link, no place is left on the volume, so the file
         // has to stay.
         fs::create_directory_symlink("planted", v / (".Trash-" + Uid));
     },
     nullptr, nullptr, false},
    {"UsersTrashThatIsAFileIsRefused", false,
     [](const fs::path& v) { WriteFile(v / (".Trash-" + Uid), {}); }, nullptr, nullptr, false},
    {"UsersTrashOwnedBySomeoneElseIsRefused", false,
     [](const fs::path& v) {
         fs::create_directory(v / (".Trash-" + Uid));
         // Needs root, and the test skips this case for other users before it prepares anything.
         ChownTo(v / (".Trash-" + Uid), ::getuid() == 0 ? Nobody : 0);
     },
     nullptr, nullptr, false},
    {"TrashFolderOfFilesThatIsALinkIsRefused", false,
     [](const fs::path& v) {
         MakeOwnFolders(v / (".Trash-" + Uid));
         fs::create_directory(v / "planted");
         // The user's own trash is in order here and the link sits one level deeper, so checking
         // the top folder alone would not catch it.
         fs::create_directory_symlink("../planted", v / (".Trash-" + Uid) / "files");
     },
     nullptr, nullptr, false},
    {"TakenInfoNameGivesTheNextName", false,
     [](const fs::path& v) {
         MakeOwnFolders(v / (".Trash-" + Uid) / "info");
         // The single `x` lets the scan after the move tell this planted file from one the trash
         // wrote.
         WriteFile(v / (".Trash-" + Uid) / "info" / "pellamor.ntr.trashinfo", {'x'});
     },
     nullptr, nullptr, true, ".Trash-$uid/files/pellamor.ntr.2",
     ".Trash-$uid/info/pellamor.ntr.2.trashinfo", "data/pellamor.ntr"},
    {"TakenFileNameGivesTheNextName", false,
     [](const fs::path& v) {
         MakeOwnFolders(v / (".Trash-" + Uid) / "files");
         // The info name is still free, so the clash concerns the file alone. An info file made
         // for the first name must be gone again, since the test accepts just the one ending in
         // `.2.trashinfo`.
         WriteFile(v / (".Trash-" + Uid) / "files" / "pellamor.ntr", {'x'});
     },
     nullptr, nullptr, true, ".Trash-$uid/files/pellamor.ntr.2",
     ".Trash-$uid/info/pellamor.ntr.2.trashinfo", "data/pellamor.ntr"},
    {"ReadOnlyTrashGivesUpAtOnce", false, nullptr, [](int, int) { return EROFS; }, nullptr, false,
     nullptr, nullptr, nullptr, 1},
    // Names taken past the tries, then free: a bounded search has given up by then.
    {"NamesTakenWithoutEndGiveUpAfterAFewTries", false, nullptr,
     [](int n, int) { return n <= TrashNameAttempts + 1 ? EEXIST : 0; }, nullptr, false},
    {"FailedMoveLeavesNoInfoFile", false, nullptr, nullptr, [](int) { return EIO; }, false},
    {"HomeTrashThatIsALinkIsFollowed", true,
     [](const fs::path& v) {
         fs::create_directory(v / "home" / "elsewhere");
         // The check of modes climbs through this folder too and expects 0700, which a plain
         // creation would not give under a usual umask.
         fs::permissions(v / "home" / "elsewhere", fs::perms::owner_all);
         // Unlike a volume's top, the home is the user's own, so a link there is the user's choice
         // and is followed.
         fs::create_directory_symlink("elsewhere", v / "home" / "Trash");
     },
     nullptr, nullptr, true, "home/elsewhere/files/pellamor.ntr",
     "home/elsewhere/info/pellamor.ntr.trashinfo", "(absolute)"},
    {"FileInsideAVolumeTrashIsNotTrashedIntoIt", false,
     [](const fs::path& v) { MakeOwnFolders(v / (".Trash-" + Uid) / "files"); }, nullptr, nullptr,
     false, nullptr, nullptr, nullptr, TrashNameAttempts, ".Trash-$uid/files"},
    {"FileInsideTheHomeTrashIsNotTrashedIntoIt", true,
     [](const fs::path& v) { MakeOwnFolders(v / "home" / "Trash" / "files"); }, nullptr, nullptr,
     false, nullptr, nullptr, nullptr, TrashNameAttempts, "home/Trash/files"},
};

class FreedesktopTrashTest : public testing::TestWithParam<TrashCase> {
  protected:
    ScratchFolder scratch_;
};

std::string WithUid(std::string text) {
    // Ends because the user id is digits and cannot bring in another `$uid`. For user 1000,
    // `.Trash-$uid/files` becomes `.Trash-1000/files`.
    for (auto at = text.find("$uid"); at != std::string::npos; at = text.find("$uid")) {
        text.replace(at, 4, Uid);
    }
    return text;
}

TEST_P(FreedesktopTrashTest, TakesTheFileOnlyWhereTheUsersOwnTrashIs) {
    const TrashCase& c = GetParam();
    // Made a string because comparing two character pointers would compare addresses.
    if ((c.name == std::string("UsersTrashOwnedBySomeoneElseIsRefused")) && ::getuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    const fs::path volume = scratch_.Path();
    const fs::path here = volume / WithUid(c.folder);
    fs::create_directory(volume / "home");
    // Comes before the file's folder is made: two cases put the file inside a trash folder that
    // they prepare here with its own modes.
    if (c.prepare) c.prepare(volume);
    fs::create_directories(here);
    const Bytes old = Pattern(84 * 3, 7);
    WriteFile(here / "pellamor.ntr", old);
    // The trash is given a bare file name, so the current folder must be the one that holds the
    // file.
    fs::current_path(here);

    struct stat st {};
    ASSERT_EQ(::stat(".", &st), 0);
    TrashRoots roots;
    roots.folder = here.string();
    roots.homeTrash = (volume / "home" / "Trash").string();
    // Otherwise left as the roots start out, so that this volume does not count as the home's
    // although both are on one device.
    if (c.homeOnThisVolume) roots.homeDevice = static_cast<std::uint64_t>(st.st_dev);
    roots.topdir = volume.string();
    roots.uid = ::getuid();

    // Shared, because the wrappers are copied into the table and must count in the same place that
    // the test reads.
    auto counts = std::make_shared<CallCounts>();
    SystemCalls calls = *RealSystemCalls();
    // Saved before the wrapper takes its place, since the wrapper hands its calls on to it.
    const auto realOpenat = calls.openat;
    calls.openat = [=](int folder, const char* name, int flags, mode_t mode) {
        // Picks out attempts to create an info file; opens of folders and of other files pass
        // uncounted.
        if ((flags & O_CREAT) && std::string(name).ends_with(".trashinfo")) {
            const int n = ++counts->infoOpens;
            if (c.infoOpenFault) {
                if (const int error = c.infoOpenFault(n, 0)) {
                    // A failing system call gives -1 and leaves its reason in errno, so the fault
                    // has to do both.
                    errno = error;
                    return -1;
                }
            }
        }
        return realOpenat(folder, name, flags, mode);
    };
    const auto realRename = calls.renameat2;
    calls.renameat2 = [=](int from, const char* a, int to, const char* b, unsigned flags) {
        const int n = ++counts->renames;
        if (c.renameFault) {
            if (const int error = c.renameFault(n)) {
                errno = error;
                return -1;
            }
        }
        return realRename(from, a, to, b, flags);
    };

    EXPECT_EQ(PutInFreedesktopTrash(calls, roots, "pellamor.ntr"), c.moved);
    // The checks below use paths from the volume's top, as the table writes them.
    fs::current_path(volume);
    std::vector<std::string> infos;
    // Does not descend through links to folders, so an info file is listed once, under its real
    // folder: `home/elsewhere/info` where the home trash is a link.
    for (const auto& entry : fs::recursive_directory_iterator(volume)) {
        if (entry.path().extension() == ".trashinfo" && TextOf(ReadIfFile(entry.path())) != "x") {
            infos.push_back(fs::relative(entry.path(), volume).string());
        }
    }
    if (!c.moved) {
        EXPECT_EQ(ReadIfFile(here / "pellamor.ntr"), old) << "the file did not stay";
        EXPECT_EQ(infos, std::vector<std::string>{}) << "an info file was left behind";
        // Catches a move that went through a planted link; cases without such a folder pass by the
        // first half.
        EXPECT_TRUE(!fs::exists("planted") || fs::is_empty("planted"))
            << "the file or its info reached a folder that is not the user's";
        // Where names are taken without end, the try numbered TrashNameAttempts + 2 would succeed,
        // so an unbounded search would already have moved the file and failed above.
        EXPECT_LE(counts->infoOpens, c.infoOpensAtMost);
        return;
    }
    // Looks at the name itself, so even a link to nothing left there would count as still
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status("data/pellamor.ntr")));
    EXPECT_EQ(ReadIfFile(WithUid(c.trashedAs)), old);
    // Stops the test on a mismatch, as the first entry is read next.
    ASSERT_EQ(infos, std::vector<std::string>{WithUid(c.infoAs)});
    // The home trash records a full path; a volume's trash records one from the volume's top,
    // which stays right wherever the volume is mounted.
    const std::string path =
        c.path == std::string("(absolute)") ? (volume / "data" / "pellamor.ntr").string() : c.path;
    const std::string text = TextOf(ReadIfFile(infos[0]));
    // Compared up to the date alone, which depends on the moment of the move.
    EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=" + EscapeTrashPath(path) + "\nDeletionDate="))
        << text;
    // Every folder the trash made is the user's alone.
    for (fs::path folder = fs::path(WithUid(c.trashedAs)).parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        // The shared one is the administrator's, the home the user's.
        if (folder == ".Trash" || folder == "home") break;
        // Does not follow links, so a link on the way would show its own mode and fail the next
        // check.
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        // The mask drops the file type but keeps the sticky and set-id bits, so exactly 0700
        // passes.
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        if (folder.filename() == "Trash") break;
    }
}

// A folder that has the old file's name is the user's, and is never taken for the old file,
// whatever the run could not tell of it before.
TEST(FreedesktopTrashFolder, AFolderOfTheNameIsNeverTrashed) {
    ScratchFolder scratch;
    fs::create_directory("home");
    fs::create_directories("pellamor.ntr");
    WriteFile("pellamor.ntr/notes", Pattern(10, 1));
    struct stat st {};
    ASSERT_EQ(::stat(".", &st), 0);
    TrashRoots roots;
    roots.folder = fs::current_path().string();
    roots.homeTrash = (fs::current_path() / "home" / "Trash").string();
    // As in the table's first case, the home trash could take a file here, so the refusal comes
    // from the entry being a folder.
    roots.homeDevice = static_cast<std::uint64_t>(st.st_dev);
    roots.topdir = roots.folder;
    roots.uid = ::getuid();
    EXPECT_FALSE(PutInFreedesktopTrash(*RealSystemCalls(), roots, "pellamor.ntr"));
    EXPECT_EQ(ReadIfFile("pellamor.ntr/notes"), Pattern(10, 1));
    // A refusal must not leave a record of something that was not trashed.
    EXPECT_FALSE(fs::exists("home/Trash/info/pellamor.ntr.trashinfo"));
}

INSTANTIATE_TEST_SUITE_P(Trashes, FreedesktopTrashTest, testing::ValuesIn(TrashCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace

namespace {

// The ways an entry reaches the trash while it keeps its name: a second name, or a copy where
// the file system has no links; what fails leaves neither a copy nor an info file.
struct WayCase {
    const char* name;
    TrashWay way;
    int linkError;  // what linkat meets: 0, the real call
    int readError;  // what the copy's reads meet: 0, the real call
    // Whether the call reports success; the info file must exist in exactly these cases.
    bool put;
    bool sameFile;  // the trash's entry is the file itself, not a copy
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class TrashWayTest : public testing::TestWithParam<WayCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(TrashWayTest, LeavesTheFileInPlace) {
    const WayCase& c = GetParam();
    const fs::path volume = scratch_.Path();
    fs::create_directories(volume / "data");
    const Bytes old = Pattern(3 * 1024 * 1024 + 5, 7);  // more than one read of a copy
    WriteFile(volume / "data" / "pellamor.ntr", old);
    fs::current_path(volume / "data");
    TrashRoots roots;
    roots.folder = (volume / "data").string();
    // No home device is given, so the entry belongs in the volume's `.Trash-$uid`, where the
    // checks look.
    roots.homeTrash = (volume / "home" / "Trash").string();
    roots.topdir = volume.string();
    roots.uid = ::getuid();
    SystemCalls calls = *RealSystemCalls();
    // The capture copies the real call before the assignment replaces it, so the wrapper does not
    // call itself.
    calls.linkat = [real = calls.linkat, error = c.linkError](int a, const char* b, int d,
                                                              const char* e, int f) {
        if (error == 0) return real(a, b, d, e, f);
        errno = error;
        return -1;
    };
    calls.read = [real = calls.read, error = c.readError](int fd, void* out, std::size_t n) {
        if (error == 0) return real(fd, out, n);
        errno = error;
        // Typed because a lambda's returns must agree, and the real read returns this type and not
        // an int.
        return ssize_t{-1};
    };

    EXPECT_EQ(PutInFreedesktopTrash(calls, roots, "pellamor.ntr", c.way), c.put);
    fs::current_path(volume);
    // Checked whether or not the call succeeded: these ways add an entry to the trash and do not
    // take the name away.
    EXPECT_EQ(ReadIfFile(volume / "data" / "pellamor.ntr"), old) << "the file did not stay";
    const fs::path trashed = volume / (".Trash-" + Uid) / "files" / "pellamor.ntr";
    const fs::path info = volume / (".Trash-" + Uid) / "info" / "pellamor.ntr.trashinfo";
    EXPECT_EQ(fs::exists(info), c.put);
    if (!c.put) {
        EXPECT_FALSE(fs::exists(trashed)) << "a piece of a copy was left";
        return;
    }
    EXPECT_EQ(ReadIfFile(trashed), old);
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(trashed.c_str(), &a), 0);
    ASSERT_EQ(::stat((volume / "data" / "pellamor.ntr").c_str(), &b), 0);
    // Equal inode numbers mean one file with two names; the comparison holds because both paths
    // are on the same file system.
    EXPECT_EQ(a.st_ino == b.st_ino, c.sameFile);
}

// EPERM is how linkat reports a file system without hard links, so it alone leads to a copy, and
// just where the way allows one. EIO says nothing about links: the last case expects a refusal
// although a copy would have worked.
INSTANTIATE_TEST_SUITE_P(
    Ways, TrashWayTest,
    testing::Values(
        WayCase{"LinkGivesTheFileASecondName", TrashWay::Link, 0, 0, true, true},
        WayCase{"LinkWithoutLinksIsRefused", TrashWay::Link, EPERM, 0, false, false},
        WayCase{"CopyWhereTheFileSystemHasNoLinks", TrashWay::LinkOrCopy, EPERM, 0, true, false},
        WayCase{"CopyThatFailsLeavesNothing", TrashWay::LinkOrCopy, EPERM, EIO, false, false},
        WayCase{"OtherLinkFailureIsNoCopy", TrashWay::LinkOrCopy, EIO, 0, false, false}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
