// box_text: prints the text of a message box of the Windows program under Wine, which copies
// no box to the clipboard as Windows does on Ctrl+C: its title, then the text of each of its
// static controls that has one (the icon's has none), a line each. For the shell tests.
//
// Usage: box_text TITLE; status 1 where no box of that title is shown.

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring TextOf(HWND window) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

void Print(const std::wstring& text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, bytes.data(), size, nullptr, nullptr);
    std::printf("%s\n", bytes.c_str());
}

BOOL CALLBACK PrintStatic(HWND child, LPARAM) {
    wchar_t kind[16] = L"";
    GetClassNameW(child, kind, 16);
    const std::wstring text = TextOf(child);
    if (lstrcmpiW(kind, L"Static") == 0 && !text.empty()) Print(text);
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: box_text TITLE\n", stderr);
        return 2;
    }
    const HWND box = FindWindowW(L"#32770", argv[1]);
    if (!box) return 1;
    Print(TextOf(box));
    EnumChildWindows(box, PrintStatic, 0);
    return 0;
}
