#include <windows.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "Form1/StartFolder.h"
#include "Form1/win32/Form1.h"
#include "windows/SystemLibrary.h"

namespace {

// A program double-clicked in a Downloads folder must not load a DLL that was planted beside
// it: from here on, the system loads DLLs from System32 alone. Looked up, as Windows 7 has it
// only with an update (KB2533623).
void LoadDllsFromSystem32Only() {
    const auto setDefaultDllDirectories =
        windows::SystemFunction<BOOL(WINAPI*)(DWORD)>(L"kernel32.dll", "SetDefaultDllDirectories");
    if (setDefaultDllDirectories) setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The arguments as the C runtime split them (a dropped file's path arrives as one), UTF-8.
std::vector<std::string> Arguments() {
    std::vector<std::string> arguments;
    for (int i = 1; i < __argc; ++i) arguments.push_back(win32::Narrow(__wargv[i]));
    return arguments;
}

// A program without a console of its own writes to the one it was started from, if any, or
// to where its output was sent.
void PrintToConsole(const std::string& text) {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        out = GetStdHandle(STD_OUTPUT_HANDLE);
    }
    if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    LoadDllsFromSystem32Only();
    const form1::Start start = form1::StartFolder(Arguments());
    if (start.action == form1::Start::Action::Print) {
        PrintToConsole(start.text);
        return 0;
    }
    if (start.action == form1::Start::Action::Refuse) {
        MessageBoxW(nullptr, win32::Wide(start.text).c_str(),
                    win32::Wide(conversion::ApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
        return 1;
    }
    try {
        win32::Form1 form(instance);
        form.SetSourceName(start.source);
        form.Show(showCommand);
        return form.RunMessageLoop();
    } catch (const std::exception& e) {
        // Only the window's creation can get here; every window procedure catches its own.
        MessageBoxW(nullptr, win32::Wide(std::string("Unexpected error: ") + e.what()).c_str(),
                    win32::Wide(conversion::ApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
        return 1;
    }
}
