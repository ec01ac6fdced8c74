/*
 * Registers the window class for the program and loads the icon resource IDI_ICON1 at sizes taken
 * from the system's metrics. The class gets its two icons at the plain metrics, while LoadIconAt
 * asks for the metrics at a given dpi and returns an Icon that destroys its handle. A refused
 * registration leaves as an exception whose text is built by LastError.
 */
#include "WindowClass.h"

#include <stdexcept>

#include "Dpi.h"

namespace win32 {

std::string LastError(const char* what) {
    // The code is read only here, so call this straight after the failing call, before another API
    // call can replace it.
    return std::string(what) + " (Windows error " + std::to_string(GetLastError()) + ")";
}

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure, const wchar_t* className) {
    static bool registered = false;
    if (registered) return;
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon =
        static_cast<HICON>(LoadImageW(instance, L"IDI_ICON1", IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    windowClass.hIconSm = static_cast<HICON>(LoadImageW(instance, L"IDI_ICON1", IMAGE_ICON,
                                                        GetSystemMetrics(SM_CXSMICON),
                                                        GetSystemMetrics(SM_CYSMICON), 0));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    if (!RegisterClassExW(&windowClass)) {
        throw std::runtime_error(LastError("Cannot register the window class"));
    }
    // Set only after success, so a call that threw can be tried again.
    registered = true;
}

Icon LoadIconAt(HINSTANCE instance, int width, int height, int dpi) {
    const auto metric = [dpi](int index) {
        if (DpiApi().getSystemMetricsForDpi) {
            return DpiApi().getSystemMetricsForDpi(index, static_cast<UINT>(dpi));
        }
        // Without the per-dpi call, the metric is scaled from the system's dpi: 32 pixels at a
        // system dpi of 96 become 48 at 144.
        return MulDiv(GetSystemMetrics(index), dpi, SystemDpi());
    };
    return Icon(static_cast<HICON>(
        LoadImageW(instance, L"IDI_ICON1", IMAGE_ICON, metric(width), metric(height), 0)));
}

}  // namespace win32
