// The version information, the icon and the manifest that Windows reads from the program,
// read back from the executable through the system's own calls.

#include <gtest/gtest.h>
#include <windows.h>
#include <winver.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Product.h"

namespace {

// The release's facts are ASCII.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::wstring ProgramPath() {
    const char* program = std::getenv("PELLAMOR_PROGRAM");
    if (!program) return {};
    const std::string path(program);
    return std::wstring(path.begin(), path.end());
}

// The program, loaded for its resources only.
HMODULE Program() {
    static const HMODULE module = LoadLibraryExW(
        ProgramPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    return module;
}

std::vector<unsigned char> VersionInfo() {
    const std::wstring path = ProgramPath();
    DWORD ignored = 0;
    std::vector<unsigned char> info(GetFileVersionInfoSizeW(path.c_str(), &ignored));
    if (info.empty() ||
        !GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(info.size()), info.data()))
        return {};
    return info;
}

std::wstring Value(std::vector<unsigned char>& info, const wchar_t* name) {
    void* text = nullptr;
    UINT size = 0;
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), key.c_str(), &text, &size) || size == 0) return L"(none)";
    return static_cast<const wchar_t*>(text);
}

class Resources : public testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(Program(), nullptr) << "PELLAMOR_PROGRAM cannot be loaded"; }
};

TEST_F(Resources, VersionInformationNamesTheProgram) {
    std::vector<unsigned char> info = VersionInfo();
    ASSERT_FALSE(info.empty()) << "no version information";
    EXPECT_EQ(Value(info, L"ProductName"), Wide(PELLAMOR_PRODUCT_NAME));
    EXPECT_EQ(Value(info, L"ProductVersion"), Wide(PELLAMOR_VERSION));
    EXPECT_EQ(Value(info, L"FileVersion"), Wide(PELLAMOR_VERSION));
    EXPECT_EQ(Value(info, L"OriginalFilename"), L"Pellamor_GVL2NTR.exe");
    EXPECT_EQ(Value(info, L"FileDescription"), Wide(PELLAMOR_CAPTION));

    void* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &fixed, &size));
    ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS,
              static_cast<DWORD>(PELLAMOR_VERSION_MAJOR) << 16 | PELLAMOR_VERSION_MINOR);
}

// The sizes Explorer, the taskbar and the caption draw at 100 to 300 %, and the large views':
// each drawn for itself, in 32-bit colour, so that none is scaled from another.
TEST_F(Resources, IconHoldsEverySizeExplorerDraws) {
    const HRSRC group = FindResourceW(Program(), L"IDI_ICON1", RT_GROUP_ICON);
    ASSERT_NE(group, nullptr) << "no icon group";
    // An icon directory: reserved, type, count, then one 14-byte entry per image: width and
    // height (0 for 256), colours, reserved, planes, bits per pixel, bytes, id.
    const auto* directory =
        static_cast<const unsigned char*>(LockResource(LoadResource(Program(), group)));
    ASSERT_NE(directory, nullptr);
    std::vector<int> sizes;
    for (int i = 0; i < (directory[4] | directory[5] << 8); ++i) {
        const unsigned char* entry = directory + 6 + 14 * i;
        sizes.push_back(entry[0] == 0 ? 256 : entry[0]);
        EXPECT_EQ(entry[0], entry[1]) << "an image that is not square";
        EXPECT_EQ(entry[6] | entry[7] << 8, 32) << "the " << sizes.back() << " px image's colours";
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 20, 24, 32, 40, 48, 64, 256}));
    for (const int size : sizes) {
        const auto icon =
            static_cast<HICON>(LoadImageW(Program(), L"IDI_ICON1", IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << "the " << size << " px image does not load";
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colours{};
        GetObjectW(info.hbmColor, sizeof colours, &colours);
        EXPECT_EQ(colours.bmWidth, size) << "loaded at " << size << " px";
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

// The program's manifest resource; empty where it has none.
std::string Manifest() {
    const HRSRC found = FindResourceW(Program(), MAKEINTRESOURCEW(1), RT_MANIFEST);
    const auto* bytes =
        found ? static_cast<const char*>(LockResource(LoadResource(Program(), found))) : nullptr;
    return bytes ? std::string(bytes, SizeofResource(Program(), found)) : std::string();
}

// Wine never shows whether a manifest was read, so the manifest itself is checked.
TEST_F(Resources, ManifestAsksForStylesDpiAwarenessLongPathsAndNoElevation) {
    const std::string manifest = Manifest();
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    const std::string identity = "version=\"" + std::to_string(PELLAMOR_VERSION_MAJOR) + "." +
                                 std::to_string(PELLAMOR_VERSION_MINOR) + ".0.0\"";
    const std::string description = std::string("<description>") + PELLAMOR_CAPTION;
    for (const std::string& part : {
             identity, description,
             std::string("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
             std::string(">PerMonitorV2, PerMonitor</dpiAwareness>"),
             std::string(">true/pm</dpiAware>"), std::string(">true</longPathAware>"),
             std::string("requestedExecutionLevel level=\"asInvoker\""),
             std::string("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"),  // Windows 7
             std::string("{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"),  // 8
             std::string("{1f676c76-80e1-4239-95bb-83d0f6d0da78}"),  // 8.1
             std::string("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"),  // 10 and 11
         }) {
        EXPECT_NE(manifest.find(part), std::string::npos) << "the manifest lacks " << part;
    }
}

// The processor in the program's PE header, read from the file itself.
std::uint16_t MachineOfProgram() {
    std::ifstream in(std::string(std::getenv("PELLAMOR_PROGRAM")), std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    if (bytes.size() < 0x40) return 0;
    const std::size_t pe = bytes[0x3C] | bytes[0x3D] << 8 | bytes[0x3E] << 16 | bytes[0x3F] << 24;
    if (pe + 6 > bytes.size() || bytes[pe] != 'P' || bytes[pe + 1] != 'E') return 0;
    return static_cast<std::uint16_t>(bytes[pe + 4] | bytes[pe + 5] << 8);
}

// Windows builds the program's activation context from the identity its manifest gives: one
// that names another processor is refused ("side-by-side configuration is incorrect"), which
// Wine does not do, so the manifest is checked against the header.
TEST_F(Resources, ManifestNamesTheProcessorOfTheProgram) {
    const std::string manifest = Manifest();
    ASSERT_FALSE(manifest.empty()) << "no manifest";
    const std::string identity = manifest.substr(0, manifest.find("<dependency>"));
    const std::uint16_t machine = MachineOfProgram();
    ASSERT_TRUE(machine == IMAGE_FILE_MACHINE_AMD64 || machine == IMAGE_FILE_MACHINE_I386)
        << "machine " << machine;
    const std::string mine = machine == IMAGE_FILE_MACHINE_AMD64 ? "amd64" : "x86";
    const std::string other = machine == IMAGE_FILE_MACHINE_AMD64 ? "x86" : "amd64";
    EXPECT_NE(identity.find("processorArchitecture=\"" + mine + "\""), std::string::npos)
        << identity;
    EXPECT_EQ(identity.find("processorArchitecture=\"" + other + "\""), std::string::npos)
        << identity;
}

}  // namespace
