#pragma once

#include <sys/types.h>

#include <cstddef>

namespace conversion::posix {

// The system calls the file layer makes on an open file. Tests replace entries to produce
// failures that real disks do not give on demand, such as a failing sync.
struct SystemCalls {
    ssize_t (*read)(int, void*, std::size_t);
    ssize_t (*write)(int, const void*, std::size_t);
    int (*ftruncate)(int, off_t);
    int (*fsync)(int);
    int (*fdatasync)(int);
    int (*close)(int);
};

SystemCalls& Calls();

}  // namespace conversion::posix
