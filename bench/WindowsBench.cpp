// The Windows program's speed and start-up under Wine (or Windows), measured; not a test.
// One action per process, run from the folder that holds pellamor.gvl:
//
//   pellamor_win_bench convert   converts with the real Win32 window as host and prints the
//                                seconds from the click on OK to the completion message
//   pellamor_win_bench copy      writes as many bytes as the conversion's output in 1 MiB
//                                blocks, flushes them to the disk and prints the seconds
//   pellamor_win_bench copy-back the same copy, then reads it back from the disk past the
//                                system's cache (FILE_FLAG_NO_BUFFERING) in 1 MiB blocks, as
//                                the conversion reads its new file back
//   pellamor_win_bench bare      shows a bare window, built as the program is, for comparing
//                                start-up times; it runs until it is closed

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Form1/win32/Form1.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The real window, with the completion box answered at once.
class TimedForm1 : public win32::Form1 {
  public:
    TimedForm1() : Form1(GetModuleHandleW(nullptr)) {}

    void Start() {
        start_ = Clock::now();
        Command1_Click();
    }

  protected:
    void ShowBox(const std::string& text, const std::string&, bool critical) override {
        if (critical) std::fprintf(stderr, "%s\n", text.c_str());
        std::printf("%.6f\n", SecondsSince(start_));
        std::fflush(nullptr);
        ExitProcess(critical ? 1 : 0);
    }

  private:
    Clock::time_point start_;
};

// Reads a file from the disk past the system's cache; false where it cannot.
bool ReadFromDisk(const wchar_t* name) {
    const HANDLE in = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    constexpr DWORD BlockSize = 1 << 20;  // a multiple of every sector size
    void* const block = VirtualAlloc(nullptr, BlockSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    bool ok = block != nullptr;
    for (DWORD got = BlockSize; ok && got == BlockSize;) {
        ok = ReadFile(in, block, BlockSize, &got, nullptr) != 0;
    }
    if (block) VirtualFree(block, 0, MEM_RELEASE);
    return CloseHandle(in) && ok;
}

int Copy(bool readBack) {
    const auto start = Clock::now();
    const auto bytes = std::filesystem::file_size("pellamor.gvl") / 64 * 84;
    const HANDLE out = CreateFileW(L"copy.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 1;
    std::vector<char> block(1 << 20, 'x');
    for (std::uintmax_t done = 0; done < bytes;) {
        const auto n = static_cast<DWORD>(std::min<std::uintmax_t>(block.size(), bytes - done));
        DWORD put = 0;
        if (!WriteFile(out, block.data(), n, &put, nullptr) || put != n) return 1;
        done += n;
    }
    if (!FlushFileBuffers(out) || !CloseHandle(out)) return 1;
    if (readBack && !ReadFromDisk(L"copy.bin")) return 1;
    std::printf("%.6f\n", SecondsSince(start));
    return 0;
}

LRESULT CALLBACK BareProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(window, message, wParam, lParam);
}

int Bare(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = BareProc;
    windowClass.hInstance = instance;
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"Bare";
    RegisterClassExW(&windowClass);
    const HWND window =
        CreateWindowExW(0, L"Bare", L"Bare window", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 623, 386, nullptr, nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring action = argc > 1 ? argv[1] : L"";
    if (action == L"convert") {
        TimedForm1 form;
        form.Show(SW_SHOWNORMAL);
        form.Start();
        return 1;  // the run ends the process
    }
    if (action == L"copy") return Copy(false);
    if (action == L"copy-back") return Copy(true);
    if (action == L"bare") return Bare(GetModuleHandleW(nullptr));
    std::fprintf(stderr, "usage: pellamor_win_bench convert | copy | copy-back | bare\n");
    return 2;
}
