#include <windows.h>

#include <exception>
#include <string>

#include "Form1/win32/Form1.h"

namespace {

// A program double-clicked in a Downloads folder must not load a DLL that was planted beside
// it: from here on, the system loads DLLs from System32 alone. Looked up, as Windows 7 has it
// only with an update (KB2533623).
void LoadDllsFromSystem32Only() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const FARPROC found = kernel ? GetProcAddress(kernel, "SetDefaultDllDirectories") : nullptr;
    if (!found) return;
    const auto setDefaultDllDirectories =
        reinterpret_cast<BOOL(WINAPI*)(DWORD)>(reinterpret_cast<void (*)()>(found));
    setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    LoadDllsFromSystem32Only();
    try {
        win32::Form1 form(instance);
        form.Show(showCommand);
        return form.RunMessageLoop();
    } catch (const std::exception& e) {
        // Only the window's creation can get here; every window procedure catches its own.
        MessageBoxW(nullptr, win32::Wide(std::string("Unexpected error: ") + e.what()).c_str(),
                    win32::Wide(conversion::ApplicationTitle).c_str(), MB_OK | MB_ICONERROR);
        return 1;
    }
}
