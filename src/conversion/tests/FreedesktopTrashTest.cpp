#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CallFault.h"
#include "Fixtures.h"
#include "conversion/FreedesktopTrash.h"
#include "conversion/SystemCalls.h"
#include "trash/TrashInfo.h"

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

// The opens that create an info file; the first `upTo` of them alone, where given.
ForCall InfoFileCreations(int upTo = 0) {
    return [upTo, seen = std::make_shared<std::atomic<int>>(0)](int, const char* name, int flags,
                                                                mode_t) {
        return (flags & O_CREAT) && std::string_view(name).ends_with(".trashinfo") &&
               (upTo == 0 || ++*seen <= upTo);
    };
}

std::string TextOf(const std::optional<Bytes>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(none)");
}

// Where the home's data folder lies, as the trash is told: on the mount of pellamor.ntr's
// folder; on its device, through another mount (the folder a bind mount of one of the home's
// folders); or nowhere, as where there is no home.
enum class Home { ThisMount, ThisDeviceOtherMount, None };

// A trash case on one volume, in a scratch folder: `volume` is its top, `volume/data` the
// folder that holds pellamor.ntr, and `home` the home's data folder, where the case says.
struct TrashCase {
    const char* name;
    Home home;
    // Made before the move, in the volume's top, as another user or an earlier run left it.
    std::function<void(const fs::path& volume)> prepare;
    // Faults in the table, made afresh for each run.
    std::function<std::vector<CallFault>()> faults;
    bool moved;
    // Where the file and its info file land, from the volume's top; unused where not moved.
    const char* trashedAs;
    const char* infoAs;
    const char* path;  // Path= in the info file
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

const TrashCase TrashCases[] = {
    {"HomeVolumeUsesTheHomeTrashWithAnAbsolutePath", Home::ThisMount, nullptr, nullptr, true,
     "home/Trash/files/pellamor.ntr", "home/Trash/info/pellamor.ntr.trashinfo", "(absolute)"},
    {"VolumeTrashIsMadeForTheUserWithAPathFromTheTop", Home::None, nullptr, nullptr, true,
     ".Trash-$uid/files/pellamor.ntr", ".Trash-$uid/info/pellamor.ntr.trashinfo",
     "data/pellamor.ntr"},
    {"StickySharedTrashGetsAFolderOfTheUsers", Home::None,
     [](const fs::path& v) {
         fs::create_directory(v / ".Trash");
         // Set apart from the creation, because the process's umask would take bits from a new
         // folder's mode.
         fs::permissions(v / ".Trash", fs::perms::all | fs::perms::sticky_bit);
     },
     nullptr, true, ".Trash/$uid/files/pellamor.ntr", ".Trash/$uid/info/pellamor.ntr.trashinfo",
     "data/pellamor.ntr"},
    {"SharedTrashWithoutTheStickyBitIsPassedOver", Home::None,
     [](const fs::path& v) {
         fs::create_directory(v / ".Trash");
         // Without the sticky bit other users could rename or replace this user's folder inside,
         // so the case expects the user's own trash at the top.
         fs::permissions(v / ".Trash", fs::perms::all);
     },
     nullptr, true, ".Trash-$uid/files/pellamor.ntr", ".Trash-$uid/info/pellamor.ntr.trashinfo",
     "data/pellamor.ntr"},
    {"SharedTrashThatIsALinkIsPassedOver", Home::None,
     [](const fs::path& v) {
         fs::create_directory(v / "planted");
         // The link's target has just the mode a shared trash needs, so a check that followed the
         // link would accept it.
         fs::permissions(v / "planted", fs::perms::all | fs::perms::sticky_bit);
         fs::create_directory_symlink("planted", v / ".Trash");
     },
     nullptr, true, ".Trash-$uid/files/pellamor.ntr", ".Trash-$uid/info/pellamor.ntr.trashinfo",
     "data/pellamor.ntr"},
    {"UsersFolderInTheSharedTrashThatIsALinkIsPassedOver", Home::None,
     [](const fs::path& v) {
         fs::create_directory(v / ".Trash");
         fs::permissions(v / ".Trash", fs::perms::all | fs::perms::sticky_bit);
         fs::create_directory(v / "planted");
         // A link's relative target starts from the folder that holds the link, hence the `..` to
         // reach the volume's top.
         fs::create_directory_symlink("../planted", v / ".Trash" / Uid);
     },
     nullptr, true, ".Trash-$uid/files/pellamor.ntr", ".Trash-$uid/info/pellamor.ntr.trashinfo",
     "data/pellamor.ntr"},
    {"UsersTrashThatIsALinkIsRefused", Home::None,
     [](const fs::path& v) {
         fs::create_directory(v / "planted");
         // With no shared trash and this one a link, no place is left on the volume, so the file
         // has to stay.
         fs::create_directory_symlink("planted", v / (".Trash-" + Uid));
     },
     nullptr, false},
    {"UsersTrashThatIsAFileIsRefused", Home::None,
     [](const fs::path& v) { WriteFile(v / (".Trash-" + Uid), {}); }, nullptr, false},
    {"UsersTrashOwnedBySomeoneElseIsRefused", Home::None,
     [](const fs::path& v) {
         fs::create_directory(v / (".Trash-" + Uid));
         // Needs root, and the test skips this case for other users before it prepares anything.
         ChownTo(v / (".Trash-" + Uid), ::getuid() == 0 ? Nobody : 0);
     },
     nullptr, false},
    {"TrashFolderOfFilesThatIsALinkIsRefused", Home::None,
     [](const fs::path& v) {
         MakeOwnFolders(v / (".Trash-" + Uid));
         fs::create_directory(v / "planted");
         // The user's own trash is in order here and the link sits one level deeper, so checking
         // the top folder alone would not catch it.
         fs::create_directory_symlink("../planted", v / (".Trash-" + Uid) / "files");
     },
     nullptr, false},
    {"TakenInfoNameGivesTheNextName", Home::None,
     [](const fs::path& v) {
         MakeOwnFolders(v / (".Trash-" + Uid) / "info");
         // The single `x` lets the scan after the move tell this planted file from one the trash
         // wrote.
         WriteFile(v / (".Trash-" + Uid) / "info" / "pellamor.ntr.trashinfo", {'x'});
     },
     nullptr, true, ".Trash-$uid/files/pellamor.ntr.2", ".Trash-$uid/info/pellamor.ntr.2.trashinfo",
     "data/pellamor.ntr"},
    {"TakenFileNameGivesTheNextName", Home::None,
     [](const fs::path& v) {
         MakeOwnFolders(v / (".Trash-" + Uid) / "files");
         // The info name is still free, so the clash concerns the file alone. An info file made
         // for the first name must be gone again, since the test accepts just the one ending in
         // `.2.trashinfo`.
         WriteFile(v / (".Trash-" + Uid) / "files" / "pellamor.ntr", {'x'});
     },
     nullptr, true, ".Trash-$uid/files/pellamor.ntr.2", ".Trash-$uid/info/pellamor.ntr.2.trashinfo",
     "data/pellamor.ntr"},
    {"ReadOnlyTrashGivesUpAtOnce", Home::None, nullptr,
     [] { return std::vector{Every("openat", Fail{EROFS}, InfoFileCreations())}; }, false, nullptr,
     nullptr, nullptr, 1},
    // Names taken past the tries, then free: a bounded search has given up by then.
    {"NamesTakenWithoutEndGiveUpAfterAFewTries", Home::None, nullptr,
     [] {
         return std::vector{
             Every("openat", Fail{EEXIST}, InfoFileCreations(TrashNameAttempts + 1))};
     },
     false},
    {"FailedMoveLeavesNoInfoFile", Home::None, nullptr,
     [] { return std::vector{Every("renameat2", Fail{EIO})}; }, false},
    {"HomeTrashThatIsALinkIsFollowed", Home::ThisMount,
     [](const fs::path& v) {
         fs::create_directory(v / "home" / "elsewhere");
         fs::permissions(v / "home" / "elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink("elsewhere", v / "home" / "Trash");
     },
     nullptr, true, "home/elsewhere/files/pellamor.ntr",
     "home/elsewhere/info/pellamor.ntr.trashinfo", "(absolute)"},
    {"FileInsideAVolumeTrashIsNotTrashedIntoIt", Home::None,
     [](const fs::path& v) { MakeOwnFolders(v / (".Trash-" + Uid) / "files"); }, nullptr, false,
     nullptr, nullptr, nullptr, TrashNameAttempts, ".Trash-$uid/files"},
    {"FileInsideTheHomeTrashIsNotTrashedIntoIt", Home::ThisMount,
     [](const fs::path& v) { MakeOwnFolders(v / "home" / "Trash" / "files"); }, nullptr, false,
     nullptr, nullptr, nullptr, TrashNameAttempts, "home/Trash/files"},
    {"HomeDeviceThroughAnotherMountUsesThatMountsTrash", Home::ThisDeviceOtherMount, nullptr,
     nullptr, true, ".Trash-$uid/files/pellamor.ntr", ".Trash-$uid/info/pellamor.ntr.trashinfo",
     "data/pellamor.ntr"},
    {"UnusableVolumeTrashLeavesTheHomeTrash", Home::ThisDeviceOtherMount,
     [](const fs::path& v) { WriteFile(v / (".Trash-" + Uid), {}); }, nullptr, true,
     "home/Trash/files/pellamor.ntr", "home/Trash/info/pellamor.ntr.trashinfo", "(absolute)"},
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
    if ((c.name == std::string("UsersTrashOwnedBySomeoneElseIsRefused")) && ::getuid() != 0) {
        GTEST_SKIP() << "only root can give a folder to another user";
    }
    const fs::path volume = scratch_.Path();
    const fs::path here = volume / WithUid(c.folder);
    fs::create_directory(volume / "home");
    if (c.prepare) c.prepare(volume);
    fs::create_directories(here);
    const Bytes old = Pattern(84 * 3, 7);
    WriteFile(here / "pellamor.ntr", old);
    fs::current_path(here);

    struct stat st {};
    ASSERT_EQ(::stat(".", &st), 0);
    TrashRoots roots;
    roots.folder = here.string();
    roots.homeTrash = (volume / "home" / "Trash").string();
    const auto mount = MountOf(*RealSystemCalls(), here.string());
    ASSERT_TRUE(mount);
    if (c.home == Home::ThisMount) roots.homeMount = mount;
    if (c.home == Home::ThisDeviceOtherMount) roots.homeMount = Mount{mount->device, mount->id + 1};
    roots.topdir = volume.string();
    roots.uid = ::getuid();

    SystemCalls calls = *RealSystemCalls();
    if (c.faults) {
        for (const CallFault& fault : c.faults()) Inject(calls, fault);
    }
    // Counted where they are tried, those that a fault then refuses too.
    const Count infoOpens = Inject(calls, Every("openat", Pass{}, InfoFileCreations()));

    EXPECT_EQ(PutInFreedesktopTrash(calls, roots, "pellamor.ntr"), c.moved);
    fs::current_path(volume);
    std::vector<std::string> infos;
    for (const auto& entry : fs::recursive_directory_iterator(volume)) {
        if (entry.path().extension() == ".trashinfo" && TextOf(ReadIfFile(entry.path())) != "x") {
            infos.push_back(fs::relative(entry.path(), volume).string());
        }
    }
    if (!c.moved) {
        EXPECT_EQ(ReadIfFile(here / "pellamor.ntr"), old) << "the file did not stay";
        EXPECT_EQ(infos, std::vector<std::string>{}) << "an info file was left behind";
        EXPECT_TRUE(!fs::exists("planted") || fs::is_empty("planted"))
            << "the file or its info reached a folder that is not the user's";
        EXPECT_LE(*infoOpens, c.infoOpensAtMost);
        return;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status("data/pellamor.ntr")));
    EXPECT_EQ(ReadIfFile(WithUid(c.trashedAs)), old);
    ASSERT_EQ(infos, std::vector<std::string>{WithUid(c.infoAs)});
    const std::string path =
        c.path == std::string("(absolute)") ? (volume / "data" / "pellamor.ntr").string() : c.path;
    const std::string text = TextOf(ReadIfFile(infos[0]));
    EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=" + EscapeTrashPath(path) + "\nDeletionDate="))
        << text;
    // Every folder the trash made is the user's alone.
    for (fs::path folder = fs::path(WithUid(c.trashedAs)).parent_path(); !folder.empty();
         folder = folder.parent_path()) {
        // The shared one is the administrator's, the home the user's.
        if (folder == ".Trash" || folder == "home") break;
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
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
    TrashRoots roots;
    roots.folder = fs::current_path().string();
    roots.homeTrash = (fs::current_path() / "home" / "Trash").string();
    roots.homeMount = MountOf(*RealSystemCalls(), ".");
    roots.topdir = roots.folder;
    roots.uid = ::getuid();
    EXPECT_FALSE(PutInFreedesktopTrash(*RealSystemCalls(), roots, "pellamor.ntr"));
    EXPECT_EQ(ReadIfFile("pellamor.ntr/notes"), Pattern(10, 1));
    EXPECT_FALSE(fs::exists("home/Trash/info/pellamor.ntr.trashinfo"));
}

INSTANTIATE_TEST_SUITE_P(Trashes, FreedesktopTrashTest, testing::ValuesIn(TrashCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace

namespace {

// The ways an entry reaches the trash: a second name while it keeps its own, or a copy where
// the file system has no links; moved; and across devices (the trash a link to another disk)
// a copy, synced, where the trash's volume has room for it, before a moved entry goes. What
// fails leaves the file in place, and neither a copy nor an info file.
struct WayCase {
    const char* name;
    TrashWay way;
    int linkError;    // what linkat meets: 0, the real call
    int renameError;  // what renameat2 meets: 0, the real call
    int readError;    // what the copy's reads meet: 0, the real call
    bool room;        // the trash's volume has room for a copy, as fstatfs tells
    // Whether the call reports success; the info file must exist in exactly these cases.
    bool put;
    bool sameFile;  // the trash's entry is the file itself, not a copy
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class TrashWayTest : public testing::TestWithParam<WayCase> {
  protected:
    ScratchFolder scratch_;
};

TEST_P(TrashWayTest, PutsTheFileAsAskedOrLeavesItInPlace) {
    const WayCase& c = GetParam();
    const fs::path volume = scratch_.Path();
    fs::create_directories(volume / "data");
    const Bytes old = Pattern(3 * 1024 * 1024 + 5, 7);  // more than one read of a copy
    const fs::path original = volume / "data" / "pellamor.ntr";
    WriteFile(original, old);
    struct stat before {};
    ASSERT_EQ(::stat(original.c_str(), &before), 0);
    fs::current_path(volume / "data");
    TrashRoots roots;
    roots.folder = (volume / "data").string();
    roots.homeTrash = (volume / "home" / "Trash").string();
    roots.topdir = volume.string();
    roots.uid = ::getuid();
    SystemCalls calls = *RealSystemCalls();
    for (const auto& [call, error] :
         {std::pair{"linkat", c.linkError}, {"renameat2", c.renameError}, {"read", c.readError}}) {
        if (error != 0) Inject(calls, Every(call, Fail{error}));
    }
    if (!c.room) {
        Inject(calls, Every("fstatfs", After{[](int& result, int, struct statfs* st) {
                                if (result == 0) st->f_bavail = 0;
                            }}));
    }

    EXPECT_EQ(PutInFreedesktopTrash(calls, roots, "pellamor.ntr", c.way), c.put);
    fs::current_path(volume);
    const bool moved = c.put && c.way == TrashWay::Move;
    EXPECT_EQ(ReadIfFile(original), moved ? std::nullopt : std::optional(old))
        << (moved ? "the moved file stayed" : "the file did not stay");
    const fs::path trashed = volume / (".Trash-" + Uid) / "files" / "pellamor.ntr";
    const fs::path info = volume / (".Trash-" + Uid) / "info" / "pellamor.ntr.trashinfo";
    EXPECT_EQ(fs::exists(info), c.put);
    if (!c.put) {
        EXPECT_FALSE(fs::exists(trashed)) << "a piece of a copy was left";
        return;
    }
    EXPECT_EQ(ReadIfFile(trashed), old);
    struct stat after {};
    ASSERT_EQ(::stat(trashed.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, c.sameFile);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TrashWayTest,
    testing::Values(
        WayCase{"LinkGivesTheFileASecondName", TrashWay::Link, 0, 0, 0, true, true, true},
        WayCase{"LinkWithoutLinksIsRefused", TrashWay::Link, EPERM, 0, 0, true, false, false},
        WayCase{"CopyWhereTheFileSystemHasNoLinks", TrashWay::LinkOrCopy, EPERM, 0, 0, true, true,
                false},
        WayCase{"CopyThatFailsLeavesNothing", TrashWay::LinkOrCopy, EPERM, 0, EIO, true, false,
                false},
        WayCase{"CopyWithoutRoomIsRefused", TrashWay::LinkOrCopy, EPERM, 0, 0, false, false, false},
        WayCase{"OtherLinkFailureIsNoCopy", TrashWay::LinkOrCopy, EIO, 0, 0, true, false, false},
        WayCase{"LinkAcrossDevicesBecomesACopy", TrashWay::Link, EXDEV, 0, 0, true, true, false},
        WayCase{"LinkOrCopyAcrossDevicesBecomesACopy", TrashWay::LinkOrCopy, EXDEV, 0, 0, true,
                true, false},
        WayCase{"LinkAcrossDevicesWithoutRoomIsRefused", TrashWay::Link, EXDEV, 0, 0, false, false,
                false},
        WayCase{"MoveRenamesTheFile", TrashWay::Move, 0, 0, 0, true, true, true},
        WayCase{"MoveAcrossDevicesCopiesThenRemovesTheFile", TrashWay::Move, 0, EXDEV, 0, true,
                true, false},
        WayCase{"MoveAcrossDevicesWithoutRoomLeavesTheFile", TrashWay::Move, 0, EXDEV, 0, false,
                false, false},
        WayCase{"MoveAcrossDevicesWhoseCopyFailsLeavesTheFile", TrashWay::Move, 0, EXDEV, EIO, true,
                false, false},
        WayCase{"OtherMoveFailureIsNoCopy", TrashWay::Move, 0, EIO, 0, true, false, false}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
