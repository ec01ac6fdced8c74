// The version information and the icon that Windows shows for the program, read back from
// the executable they were compiled into.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> OwnVersionInfo() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    if (length == 0 || length == MAX_PATH) return {};
    DWORD ignored = 0;
    std::vector<unsigned char> info(GetFileVersionInfoSizeW(path, &ignored));
    if (info.empty() || !GetFileVersionInfoW(path, 0, static_cast<DWORD>(info.size()), info.data()))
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

TEST(Resources, VersionInformationNamesTheProgram) {
    std::vector<unsigned char> info = OwnVersionInfo();
    ASSERT_FALSE(info.empty()) << "no version information";
    EXPECT_EQ(Value(info, L"ProductName"), L"Pellamor_convert");
    EXPECT_EQ(Value(info, L"ProductVersion"), L"1.00");
    EXPECT_EQ(Value(info, L"FileVersion"), L"1.00");
    EXPECT_EQ(Value(info, L"OriginalFilename"), L"Pellamor_GVL2NTR.exe");
    EXPECT_EQ(Value(info, L"FileDescription"), L"Pellamor.gvl to Pellamor.ntr Conversion Utility");

    void* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", &fixed, &size));
    ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(fixed)->dwFileVersionMS, 0x00010000u);
}

TEST(Resources, IconHoldsItsThreeImages) {
    const HRSRC group = FindResourceW(nullptr, L"IDI_ICON1", RT_GROUP_ICON);
    ASSERT_NE(group, nullptr) << "no icon group";
    // An icon directory: reserved, type, count, then one 14-byte entry per image.
    const auto* directory =
        static_cast<const unsigned char*>(LockResource(LoadResource(nullptr, group)));
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(directory[4] | directory[5] << 8, 3);
    const HICON large = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON, 32, 32, 0));
    EXPECT_NE(large, nullptr);
    const HICON small = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), L"IDI_ICON1", IMAGE_ICON, 16, 16, 0));
    EXPECT_NE(small, nullptr);
}

}  // namespace
