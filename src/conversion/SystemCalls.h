#pragma once

// The system calls the file layer makes on an open file. Tests replace entries to produce
// failures that real disks do not give on demand, such as a failing sync.

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/types.h>
#endif

#include <cstddef>
#include <string>

#ifdef _WIN32
namespace conversion::windows {

struct SystemCalls {
    decltype(&::ReadFile) ReadFile;
    decltype(&::WriteFile) WriteFile;
    decltype(&::SetFilePointerEx) SetFilePointerEx;
    decltype(&::SetEndOfFile) SetEndOfFile;
    decltype(&::FlushFileBuffers) FlushFileBuffers;
    decltype(&::CloseHandle) CloseHandle;
};

SystemCalls& Calls();

}  // namespace conversion::windows
#else
namespace conversion::posix {

struct SystemCalls {
    ssize_t (*read)(int, void*, std::size_t);
    ssize_t (*pread)(int, void*, std::size_t, off_t);  // the read-back of what was written
    ssize_t (*write)(int, const void*, std::size_t);
    int (*ftruncate)(int, off_t);
    int (*fsync)(int);
    int (*fdatasync)(int);
    int (*close)(int);
};

SystemCalls& Calls();

}  // namespace conversion::posix
#endif
