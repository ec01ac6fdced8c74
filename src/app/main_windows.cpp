#include <windows.h>

#include <exception>
#include <string>

#include "Form1/win32/Form1.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    try {
        win32::Form1 form(instance);
        form.Show(showCommand);
        return form.RunMessageLoop();
    } catch (const std::exception& e) {
        // Only the window's creation can get here; every window procedure catches its own.
        MessageBoxW(nullptr, win32::Wide(std::string("Unexpected error: ") + e.what()).c_str(),
                    L"Pellamor_convert", MB_OK | MB_ICONERROR);
        return 1;
    }
}
