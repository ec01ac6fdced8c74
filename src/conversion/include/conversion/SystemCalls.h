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

// The platform's list of calls, one row a call, from which the table is made.
#ifdef _WIN32
#define PELLAMOR_SYSTEM_CALL_ROWS "conversion/SystemCalls_windows.def"
#else
#define PELLAMOR_SYSTEM_CALL_ROWS "conversion/SystemCalls_posix.def"
#endif

#include <cstddef>
#include <functional>
#include <iterator>
#include <string_view>

#include "SystemCallsFwd.h"

namespace conversion {

// The table: one member a row of the platform's list (SystemCalls_posix.def,
// SystemCalls_windows.def).
struct SystemCalls {
#define PELLAMOR_CALL(name, type) std::function<type> name;
#include PELLAMOR_SYSTEM_CALL_ROWS
#undef PELLAMOR_CALL
};

// The rows' names, in the table's order.
inline constexpr std::string_view CallNames[] = {
#define PELLAMOR_CALL(name, type) #name,
#include PELLAMOR_SYSTEM_CALL_ROWS
#undef PELLAMOR_CALL
};

// A member added to the struct by hand, and not as a row, would be left out of ForEachCall and
// of RealSystemCalls: the table holds exactly its rows, each a std::function (which is one size
// whatever its type).
static_assert(sizeof(SystemCalls) == std::size(CallNames) * sizeof(std::function<void()>),
              "every member of SystemCalls is a row of the platform's SystemCalls_*.def");

// Hands `visit` each call of the table with its name, so that a test can reach any of them.
template <typename Calls, typename Visit>
void ForEachCall(Calls& calls, Visit&& visit) {
#define PELLAMOR_CALL(name, type) visit(#name, calls.name);
#include PELLAMOR_SYSTEM_CALL_ROWS
#undef PELLAMOR_CALL
}

}  // namespace conversion
