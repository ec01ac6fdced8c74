// file_holder: another program holding a file for a while, as an antivirus scanner, the search
// indexer or a sync client holds one it has seen appear or change: opened for reading, sharing
// reading and writing but not deletion, so that Windows refuses its removal, its rename and a
// rename over it meanwhile. For the shell tests of the Windows program under Wine, whose
// server keeps every process's sharing apart as Windows does.
//
// Usage: file_holder WHEN PATTERN HOLD MS, in the folder of the files
//   WHEN     now: at once; appears: once an entry matching PATTERN is there; closed: once such
//            an entry is there and its writer has closed it
//   PATTERN  a name, * standing for any characters
//   HOLD     the name of the file to hold; = for the entry PATTERN found
//   MS       how long to hold it
// Prints "held NAME" once it holds the file, "missed NAME" where the entry went before it
// could be held, and "released" at the end; gives up after a minute of waiting, status 1.
//
// Its writer's close is seen by an open that shares only reading, which Windows refuses while
// another open may write the file: the first such open that works is already the hold, so
// that no moment lies between the close and the hold (for HOLD =), or the close and the open
// of HOLD, which it keeps until then.

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD GiveUpAfter = 60'000;  // ms

// The first entry of the current folder matching `pattern`; empty where there is none.
std::wstring Found(const std::wstring& pattern) {
    WIN32_FIND_DATAW data{};
    const HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return {};
    FindClose(search);
    return data.cFileName;
}

HANDLE Open(const std::wstring& name, DWORD share) {
    return CreateFileW(name.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

int Usage() {
    std::fputs("usage: file_holder now|appears|closed PATTERN HOLD|= MS\n", stderr);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return Usage();
    const std::wstring when = argv[1], pattern = argv[2], hold = argv[3];
    const DWORD ms = static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10));
    if (when != L"now" && when != L"appears" && when != L"closed") return Usage();
    const DWORD start = GetTickCount();
    const auto late = [&] { return GetTickCount() - start > GiveUpAfter; };

    std::wstring entry = pattern;
    if (when != L"now") {
        while ((entry = Found(pattern)).empty()) {
            if (late()) return 1;
            Sleep(0);
        }
    }
    // The open that tells the writer's close: one that shares only reading.
    HANDLE probe = INVALID_HANDLE_VALUE;
    if (when == L"closed") {
        while ((probe = Open(entry, FILE_SHARE_READ)) == INVALID_HANDLE_VALUE) {
            if (GetLastError() != ERROR_SHARING_VIOLATION) {
                std::printf("missed %ls\n", entry.c_str());
                return 1;
            }
            if (late()) return 1;
            Sleep(0);
        }
    }
    const std::wstring name = hold == L"=" ? entry : hold;
    HANDLE held = probe;
    if (hold != L"=" || probe == INVALID_HANDLE_VALUE) {
        held = Open(name, FILE_SHARE_READ | FILE_SHARE_WRITE);
        if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
    }
    if (held == INVALID_HANDLE_VALUE) {
        std::printf("missed %ls\n", name.c_str());
        return 1;
    }
    std::printf("held %ls\n", name.c_str());
    std::fflush(stdout);
    Sleep(ms);
    CloseHandle(held);
    std::puts("released");
    return 0;
}
