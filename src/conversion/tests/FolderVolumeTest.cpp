// Windows: what is free and the largest file the file system holds are asked of the current
// folder's own volume, through its path or its handle: a volume mounted in a folder, one reached
// through a junction or a share, however long the path, and never the root of the current drive,
// which may be another volume. The system's answers are the table's, per path.

#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CallFault.h"
#include "conversion/SystemCalls.h"
#include "run/OldFile.h"
#include "system/FileSystem.h"
#include "windows/Utf16.h"

namespace {

using namespace conversion;
using namespace fixtures;

struct VolumeCase {
    const char* name;
    std::wstring folder;  // the current folder, as GetCurrentDirectoryW gives it
    std::wstring root;    // the root of its volume, as GetVolumePathNameW gives it
};
void PrintTo(const VolumeCase& c, std::ostream* os) { *os << c.name; }

// The paths each call was asked about.
struct Asked {
    std::mutex mutex;
    std::vector<std::wstring> freeSpace, clusters, volumeOf, fileSystem;
    HANDLE folder = INVALID_HANDLE_VALUE;  // the current folder, opened as a folder
    void Add(std::vector<std::wstring>& list, LPCWSTR path) {
        const std::lock_guard lock(mutex);
        list.push_back(path ? path : L"(none)");
    }
};

// Copies `text` into a buffer of `size` characters, as the calls do; false where it does not
// fit.
bool CopyInto(const std::wstring& text, LPWSTR out, DWORD size) {
    if (text.size() + 1 > size) return false;
    std::wmemcpy(out, text.c_str(), text.size() + 1);
    return true;
}

// The folder's volume has 123,456,789 bytes free in clusters of 4,096 and is FAT32; any other
// path asked about is a volume of NTFS with 1 byte free in clusters of 512: the volume calls
// answered in the system's place.
SystemCalls VolumeOf(const VolumeCase& c, const std::shared_ptr<Asked>& asked) {
    SystemCalls calls = *RealSystemCalls();
    Inject(calls, Every("GetCurrentDirectoryW",
                        Instead{[folder = c.folder](DWORD size, LPWSTR out) -> DWORD {
                            if (folder.size() + 1 > size)
                                return static_cast<DWORD>(folder.size() + 1);
                            CopyInto(folder, out, size);
                            return static_cast<DWORD>(folder.size());
                        }}));
    Inject(calls, Every("GetVolumePathNameW",
                        Instead{[c, asked](LPCWSTR path, LPWSTR out, DWORD size) -> BOOL {
                            asked->Add(asked->volumeOf, path);
                            if (!CopyInto(c.root, out, size)) {
                                SetLastError(ERROR_FILENAME_EXCED_RANGE);
                                return FALSE;
                            }
                            return TRUE;
                        }}));
    const std::wstring here = c.folder + L"\\";
    Inject(calls, Every("GetDiskFreeSpaceExW",
                        Instead{[here, asked](LPCWSTR path, PULARGE_INTEGER available,
                                              PULARGE_INTEGER total, PULARGE_INTEGER free) -> BOOL {
                            asked->Add(asked->freeSpace, path);
                            const bool ours = path && path == here;
                            for (PULARGE_INTEGER part : {available, total, free}) {
                                if (part) part->QuadPart = ours ? 123'456'789 : 1;
                            }
                            return TRUE;
                        }}));
    Inject(calls, Every("GetDiskFreeSpaceW",
                        Instead{[root = c.root, asked](LPCWSTR path, LPDWORD sectorsPerCluster,
                                                       LPDWORD bytesPerSector, LPDWORD freeClusters,
                                                       LPDWORD clusters) -> BOOL {
                            asked->Add(asked->clusters, path);
                            const bool ours = path && path == root;
                            *sectorsPerCluster = ours ? 8 : 1;
                            *bytesPerSector = 512;
                            *freeClusters = *clusters = 1;
                            return TRUE;
                        }}));
    return calls;
}

// The file system is asked of the current folder's own handle, as answered in `calls`: "."
// opened as a folder is FAT32, any other handle NTFS.
void AnswerFileSystem(SystemCalls& calls, const std::shared_ptr<Asked>& asked) {
    // The opens are the system's own, looked at. of the current folder's own handle: "." opened as
    // a folder.
    Inject(calls,
           Every("CreateFileW", After{[asked](HANDLE& opened, LPCWSTR name, DWORD, DWORD,
                                              LPSECURITY_ATTRIBUTES, DWORD, DWORD flags, HANDLE) {
                     if (std::wstring(name) == L"." && (flags & FILE_FLAG_BACKUP_SEMANTICS)) {
                         const std::lock_guard lock(asked->mutex);
                         asked->folder = opened;
                     }
                 }}));
    Inject(calls, Every("GetVolumeInformationByHandleW",
                        Instead{[asked](HANDLE file, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD,
                                        LPWSTR fileSystem, DWORD size) -> BOOL {
                            bool ours = false;
                            {
                                const std::lock_guard lock(asked->mutex);
                                ours = file == asked->folder;
                            }
                            asked->Add(asked->fileSystem, ours ? L"." : L"(another handle)");
                            return CopyInto(ours ? L"FAT32" : L"NTFS", fileSystem, size) ? TRUE
                                                                                         : FALSE;
                        }}));
}

class FolderVolumeTest : public testing::TestWithParam<VolumeCase> {};

TEST_P(FolderVolumeTest, SpaceAndLimitAreThoseOfTheFoldersOwnVolume) {
    const VolumeCase& c = GetParam();
    const auto asked = std::make_shared<Asked>();
    SystemCalls calls = VolumeOf(c, asked);
    AnswerFileSystem(calls, asked);

    const auto space = system::SpaceOfCurrentFolder(calls);
    ASSERT_TRUE(space.has_value());
    EXPECT_EQ(space->available, 123'456'789u);
    EXPECT_EQ(space->blockSize, 4096u);
    const auto limit = system::FileSizeLimitOfCurrentFolder(calls);
    ASSERT_TRUE(limit.has_value()) << "the folder's FAT32 went unseen";
    EXPECT_EQ(limit->fileSystem, "FAT32");
    EXPECT_EQ(limit->largest, 0xFFFF'FFFFu);

    const std::wstring here = c.folder + L"\\";
    EXPECT_EQ(asked->freeSpace, std::vector<std::wstring>{here});
    for (const std::wstring& path : asked->volumeOf) EXPECT_EQ(path, here);
    EXPECT_EQ(asked->clusters, std::vector<std::wstring>{c.root});
    EXPECT_EQ(asked->fileSystem, std::vector<std::wstring>{L"."});
}

// A folder some 600 characters long, past MAX_PATH.
std::wstring LongFolder(const std::wstring& from) {
    std::wstring folder = from;
    for (int i = 0; i < 40; ++i) folder += L"\\folder" + std::to_wstring(1000 + i);
    return folder;
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, FolderVolumeTest,
    testing::Values(VolumeCase{"FolderOnTheDrivesOwnVolume", L"D:\\data", L"D:\\"},
                    VolumeCase{"VolumeMountedInAFolder", L"C:\\data\\stick", L"C:\\data\\stick\\"},
                    VolumeCase{"FolderOfAShare", L"\\\\server\\share\\data",
                               L"\\\\server\\share\\"},
                    VolumeCase{"LongPathOfAVolumeMountedThere", LongFolder(L"C:\\data"),
                               LongFolder(L"C:\\data") + L"\\"}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
