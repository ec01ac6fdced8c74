// Opt-in: converts a sparse source just over 4 GiB, so that record counts and file offsets
// beyond 32 bits are exercised for real. Needs about 5.7 GB of free disk for the target.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "TestHost.h"
#include "Texts.h"
#include "conversion/RunConversion.h"

namespace {

namespace fs = std::filesystem;
using namespace conversion;
using namespace fixtures;

// Keeps what the run shows; pumps are only counted, as there is one per record, and more
// while the disk catches up.
class CountingHost : public TestHost {
  public:
    void ShowStatus(const std::string& text) override { status.push_back(text); }
    void PumpEvents() override { ++pumps; }
    void ShowMessage(const std::string& text, int, const std::optional<std::string>&) override {
        messages.push_back(text);
    }
    std::vector<std::string> status;
    std::vector<std::string> messages;
    std::uint64_t pumps = 0;
};

Bytes ReadAt(const fs::path& path, std::uint64_t offset, std::size_t size) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    Bytes bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

void WriteAt(const fs::path& path, std::uint64_t offset, const Bytes& bytes) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.flush());
}

TEST(LargeFile, ConvertsASourceBeyondFourGibibytes) {
    ScratchFolder scratch;
    constexpr std::uint64_t Records = (std::uint64_t{1} << 26) + 3;  // 4 GiB + 192 bytes
    constexpr std::uint64_t SourceBytes = Records * 64 + 17;
    // Sparse: only the first and the last records hold data of their own.
    WriteFile("pellamor.gvl", {});
    fs::resize_file("pellamor.gvl", SourceBytes);
    const Bytes first = Pattern(64, 1);
    const Bytes last = Pattern(64, 2);
    WriteAt("pellamor.gvl", 0, first);
    WriteAt("pellamor.gvl", (Records - 1) * 64, last);

    CountingHost host;
    RunUntilEnded(host);

    ASSERT_EQ(host.closing, std::nullopt);
    ASSERT_EQ(host.messages, std::vector<std::string>{CompletionText});
    EXPECT_EQ(host.status.back(), " " + std::to_string(Records) + " Records Converted.");
    EXPECT_GE(host.pumps, Records + 2);
    EXPECT_EQ(fs::file_size("pellamor.ntr"), Records * 84);
    EXPECT_EQ(ReadAt("pellamor.ntr", 0, 84), ReferenceTarget(first, 1));
    EXPECT_EQ(ReadAt("pellamor.ntr", 84, 84), ReferenceTarget(Bytes(64, 0), 1));
    EXPECT_EQ(ReadAt("pellamor.ntr", (Records - 2) * 84, 84), ReferenceTarget(Bytes(64, 0), 1));
    EXPECT_EQ(ReadAt("pellamor.ntr", (Records - 1) * 84, 84), ReferenceTarget(last, 1));
}

}  // namespace
