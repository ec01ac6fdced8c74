#pragma once

// Every system call the file layer makes: to open, read, write, sync, size and close a file,
// to list the folder and look at its entries, to tell what its volume holds, to put an old
// file aside (the desktop's trash, or a deletion) and to give the new one its name, and on
// Windows the waits between tries where another program holds a file for a moment, so that a
// test runs them on a clock of its own. What is no I/O (the process's id and user, the clock,
// the page size, memory) is asked of the system directly.
// Each file is handed its table when it is opened and keeps it, so that a test's faults
// (a failing sync, a slow read, a refused open) belong to the files it opens and to no
// other, however long their threads outlive the test.

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/vfs.h>
#endif

#include <cstddef>
#include <functional>

#include "SystemCallsFwd.h"

namespace conversion {

#ifdef _WIN32
struct SystemCalls {
    std::function<HANDLE(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)>
        CreateFileW;
    std::function<HANDLE(HANDLE, DWORD, DWORD, DWORD)> ReOpenFile;  // for the read-back
    // Whether an open file is one on a disk, and its size.
    std::function<DWORD(HANDLE)> GetFileType;
    std::function<BOOL(HANDLE, PLARGE_INTEGER)> GetFileSizeEx;
    std::function<BOOL(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED)> ReadFile;
    std::function<BOOL(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED)> WriteFile;
    // A write waited for on an event of its own.
    std::function<HANDLE(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR)> CreateEventW;
    std::function<BOOL(HANDLE, LPOVERLAPPED, LPDWORD, BOOL)> GetOverlappedResult;
    std::function<BOOL(HANDLE, LARGE_INTEGER, PLARGE_INTEGER, DWORD)> SetFilePointerEx;
    std::function<BOOL(HANDLE)> SetEndOfFile;
    std::function<BOOL(HANDLE)> FlushFileBuffers;
    std::function<BOOL(HANDLE)> CloseHandle;  // every handle's, a quiet one's too (Handle.h)
    std::function<BOOL(LPCWSTR)> DeleteFileW;
    // The new file given its name at the end.
    std::function<BOOL(LPCWSTR, LPCWSTR, DWORD)> MoveFileExW;
    // The old file's second name beside it, which keeps it while the new file takes its name.
    std::function<BOOL(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES)> CreateHardLinkW;
    // A file's identity: its id, and what else tells it apart where the id is 0.
    std::function<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)>
        GetFileInformationByHandleEx;
    std::function<BOOL(HANDLE, LPBY_HANDLE_FILE_INFORMATION)> GetFileInformationByHandle;
    // The old file's hidden attribute given to the new one.
    std::function<BOOL(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD)>
        SetFileInformationByHandle;
    // The folder's entries: its list, and what an entry is without opening it.
    std::function<HANDLE(LPCWSTR, LPWIN32_FIND_DATAW)> FindFirstFileW;
    std::function<BOOL(HANDLE, LPWIN32_FIND_DATAW)> FindNextFileW;
    std::function<BOOL(HANDLE)> FindClose;
    std::function<DWORD(LPCWSTR)> GetFileAttributesW;
    std::function<BOOL(LPCWSTR, GET_FILEEX_INFO_LEVELS, LPVOID)> GetFileAttributesExW;
    // The current folder's volume: what it has free, and its file system.
    std::function<BOOL(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER)>
        GetDiskFreeSpaceExW;
    std::function<BOOL(LPCWSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD)> GetDiskFreeSpaceW;
    std::function<DWORD(DWORD, LPWSTR)> GetCurrentDirectoryW;
    std::function<BOOL(LPCWSTR, LPWSTR, DWORD)> GetVolumePathNameW;
    std::function<BOOL(LPCWSTR, LPWSTR, DWORD, LPDWORD, LPDWORD, LPDWORD, LPWSTR, DWORD)>
        GetVolumeInformationW;
    // The waits between the tries of a call that another program's momentary hold of a file
    // refused (FileSystem_windows.cpp): a test's clock, or the system's.
    std::function<DWORD(DWORD, BOOL)> SleepEx;
};

// Hands `visit` each call of the table with its name, so that a test can reach any of them.
template <typename Calls, typename Visit>
void ForEachCall(Calls& calls, Visit&& visit) {
    visit("CreateFileW", calls.CreateFileW);
    visit("ReOpenFile", calls.ReOpenFile);
    visit("GetFileType", calls.GetFileType);
    visit("GetFileSizeEx", calls.GetFileSizeEx);
    visit("ReadFile", calls.ReadFile);
    visit("WriteFile", calls.WriteFile);
    visit("CreateEventW", calls.CreateEventW);
    visit("GetOverlappedResult", calls.GetOverlappedResult);
    visit("SetFilePointerEx", calls.SetFilePointerEx);
    visit("SetEndOfFile", calls.SetEndOfFile);
    visit("FlushFileBuffers", calls.FlushFileBuffers);
    visit("CloseHandle", calls.CloseHandle);
    visit("DeleteFileW", calls.DeleteFileW);
    visit("MoveFileExW", calls.MoveFileExW);
    visit("CreateHardLinkW", calls.CreateHardLinkW);
    visit("GetFileInformationByHandleEx", calls.GetFileInformationByHandleEx);
    visit("GetFileInformationByHandle", calls.GetFileInformationByHandle);
    visit("SetFileInformationByHandle", calls.SetFileInformationByHandle);
    visit("FindFirstFileW", calls.FindFirstFileW);
    visit("FindNextFileW", calls.FindNextFileW);
    visit("FindClose", calls.FindClose);
    visit("GetFileAttributesW", calls.GetFileAttributesW);
    visit("GetFileAttributesExW", calls.GetFileAttributesExW);
    visit("GetDiskFreeSpaceExW", calls.GetDiskFreeSpaceExW);
    visit("GetDiskFreeSpaceW", calls.GetDiskFreeSpaceW);
    visit("GetCurrentDirectoryW", calls.GetCurrentDirectoryW);
    visit("GetVolumePathNameW", calls.GetVolumePathNameW);
    visit("GetVolumeInformationW", calls.GetVolumeInformationW);
    visit("SleepEx", calls.SleepEx);
}
#else
struct SystemCalls {
    std::function<int(const char*, int, mode_t)> open;
    std::function<ssize_t(int, void*, std::size_t)> read;
    // The read-back: its reads, the drop of the file's pages from the system's cache, whether
    // any is still there (the file mapped, and mincore), whether a device lies behind the
    // cache at all, and the switch to reads past the cache (fcntl's F_GETFL and F_SETFL with
    // O_DIRECT; an open file is switched back to blocking I/O by them too).
    std::function<ssize_t(int, void*, std::size_t, off_t)> pread;
    std::function<int(int, off_t, off_t, int)> posix_fadvise;
    std::function<void*(void*, std::size_t, int, int, int, off_t)> mmap;
    std::function<int(void*, std::size_t, unsigned char*)> mincore;
    std::function<int(void*, std::size_t)> munmap;
    std::function<int(int, struct statfs*)> fstatfs;
    std::function<int(int, int, int)> fcntl;
    // The alignment reads past the cache ask for (STATX_DIOALIGN); a folder's mount.
    std::function<int(int, const char*, int, unsigned, struct statx*)> statx;
    std::function<ssize_t(int, const void*, std::size_t)> write;
    // Written bytes started on their way to the disk.
    std::function<int(int, off_t, off_t, unsigned)> sync_file_range;
    std::function<int(int, off_t)> ftruncate;
    std::function<int(int)> fsync;
    std::function<int(int)> fdatasync;
    std::function<int(int)> close;  // every descriptor's, a quiet one's too (Handle.h)
    // The current folder: its list, what an entry is (a link followed or not), what its
    // volume has free, and its absolute name.
    std::function<DIR*(const char*)> opendir;
    std::function<dirent*(DIR*)> readdir;
    std::function<int(DIR*)> closedir;
    std::function<int(int, const char*, struct stat*, int)> fstatat;
    std::function<int(const char*, struct statvfs*)> statvfs;
    std::function<char*(char*, std::size_t)> getcwd;
    // The folders' entries: the trash's folders found without following a link, an old file
    // moved or linked into the trash and the new one given its name without taking
    // another's, and a deletion. What an open file is, and its size.
    std::function<int(int, const char*, int, mode_t)> openat;
    std::function<int(int, struct stat*)> fstat;
    std::function<int(int, const char*, mode_t)> mkdirat;
    std::function<int(int, const char*, int, const char*, unsigned)> renameat2;
    std::function<int(int, const char*, int, const char*, int)> linkat;
    std::function<int(int, const char*, int)> unlinkat;
    // Whether the folder lets this process remove its entries.
    std::function<int(int, const char*, int, int)> faccessat;
    // A file being written, and the folder of a run, held so that another run leaves them
    // alone.
    std::function<int(int, int)> flock;
    // A copy's holes skipped, so that a sparse file's copy takes its data's time.
    std::function<off_t(int, off_t, int)> lseek;
    // The old file's rights, group, access list and user attributes carried over to the new
    // one, and its flags (immutable, append-only) read.
    std::function<int(int, mode_t)> fchmod;
    std::function<int(int, uid_t, gid_t)> fchown;
    std::function<ssize_t(int, char*, std::size_t)> flistxattr;
    std::function<ssize_t(int, const char*, void*, std::size_t)> fgetxattr;
    std::function<int(int, const char*, const void*, std::size_t, int)> fsetxattr;
    std::function<int(int, unsigned long, int*)> ioctl_getflags;
};

// Hands `visit` each call of the table with its name, so that a test can reach any of them.
template <typename Calls, typename Visit>
void ForEachCall(Calls& calls, Visit&& visit) {
    visit("open", calls.open);
    visit("read", calls.read);
    visit("pread", calls.pread);
    visit("posix_fadvise", calls.posix_fadvise);
    visit("mmap", calls.mmap);
    visit("mincore", calls.mincore);
    visit("munmap", calls.munmap);
    visit("fstatfs", calls.fstatfs);
    visit("fcntl", calls.fcntl);
    visit("statx", calls.statx);
    visit("write", calls.write);
    visit("sync_file_range", calls.sync_file_range);
    visit("ftruncate", calls.ftruncate);
    visit("fsync", calls.fsync);
    visit("fdatasync", calls.fdatasync);
    visit("close", calls.close);
    visit("opendir", calls.opendir);
    visit("readdir", calls.readdir);
    visit("closedir", calls.closedir);
    visit("fstatat", calls.fstatat);
    visit("statvfs", calls.statvfs);
    visit("getcwd", calls.getcwd);
    visit("openat", calls.openat);
    visit("fstat", calls.fstat);
    visit("mkdirat", calls.mkdirat);
    visit("renameat2", calls.renameat2);
    visit("linkat", calls.linkat);
    visit("unlinkat", calls.unlinkat);
    visit("faccessat", calls.faccessat);
    visit("flock", calls.flock);
    visit("lseek", calls.lseek);
    visit("fchmod", calls.fchmod);
    visit("fchown", calls.fchown);
    visit("flistxattr", calls.flistxattr);
    visit("fgetxattr", calls.fgetxattr);
    visit("fsetxattr", calls.fsetxattr);
    visit("ioctl_getflags", calls.ioctl_getflags);
}
#endif

}  // namespace conversion
