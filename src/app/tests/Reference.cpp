// What the shell tests of the real program check against, from the same sources as the
// native tests: the reference conversion and the window's layout table.
//
//   pellamor_reference check SOURCE TARGET all|prefix
//       TARGET is a whole number of records, each the reference conversion of its SOURCE
//       record; with "all" it holds every record of SOURCE. Prints the number of records, or
//       what is wrong (status 1).
//   pellamor_reference centre Command1|Command2 DPI
//       The centre of the button in the window's client area, in pixels at DPI: "x y".

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Form1/Form1Layout.h"
#include "ReferenceConversion.h"

namespace {

int Bad(const std::string& reason) {
    std::printf("%s\n", reason.c_str());
    return 1;
}

// Reads both files a slice at a time, so that a large or sparse source costs no memory.
int Check(const char* sourceName, const char* targetName, const std::string& mode) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::uintmax_t sourceBytes = fs::file_size(sourceName, ec);
    if (ec) return Bad(std::string("no source ") + sourceName);
    const std::uintmax_t targetBytes = fs::exists(targetName) ? fs::file_size(targetName) : 0;
    const std::uintmax_t records = sourceBytes / 64, kept = targetBytes / 84;
    if (targetBytes % 84)
        return Bad(std::to_string(targetBytes) + " bytes is not a whole number of records");
    if (kept > records || (mode == "all" && kept != records)) {
        return Bad(std::to_string(kept) + " records where the source has " +
                   std::to_string(records));
    }
    std::ifstream source(sourceName, std::ios::binary), target(targetName, std::ios::binary);
    constexpr std::uintmax_t Slice = 64 * 1024;
    std::vector<std::uint8_t> in(64 * Slice), out(84 * Slice);
    for (std::uintmax_t first = 0; first < kept; first += Slice) {
        const std::uintmax_t n = std::min(Slice, kept - first);
        source.read(reinterpret_cast<char*>(in.data()), static_cast<std::streamsize>(64 * n));
        target.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(84 * n));
        if (!source || !target) return Bad("cannot read the files");
        const std::vector<std::uint8_t> expected = reference::ReferenceTarget(in, n);
        for (std::uintmax_t r = 0; r < n; ++r) {
            if (!std::equal(expected.begin() + 84 * r, expected.begin() + 84 * (r + 1),
                            out.begin() + 84 * r)) {
                return Bad("record " + std::to_string(first + r + 1) +
                           " differs from its conversion");
            }
        }
    }
    std::printf("%ju\n", kept);
    return 0;
}

int Centre(const std::string& name, int dpi) {
    for (const form1::Control& c : form1::Controls) {
        if (c.name != name) continue;
        const form1::PixelRect r = form1::Pixels(c.rect, dpi);
        std::printf("%d %d\n", r.left + r.width / 2, r.top + r.height / 2);
        return 0;
    }
    return Bad("no control " + name);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "check" && argc == 5) return Check(argv[2], argv[3], argv[4]);
    if (command == "centre" && argc == 4) return Centre(argv[2], std::stoi(argv[3]));
    std::fprintf(stderr, "usage: %s check SOURCE TARGET all|prefix | centre CONTROL DPI\n",
                 argv[0]);
    return 2;
}
