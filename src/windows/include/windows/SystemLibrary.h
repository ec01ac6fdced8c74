#pragma once

// A function of a system DLL that the program does not import, so that the DLL is loaded only
// when a feature first needs it and the program's start stays as quick as without it. The DLL
// comes from System32 alone: no DLL of that name beside the program can stand in.

#include <windows.h>

namespace windows {

// The DLL, kept loaded for the rest of the process; nothing where it cannot be had.
HMODULE SystemLibrary(const wchar_t* name);

// `name` in the DLL, as a pointer of type Function; nothing where either cannot be had.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
    const HMODULE module = SystemLibrary(library);
    const FARPROC found = module ? GetProcAddress(module, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

}  // namespace windows
