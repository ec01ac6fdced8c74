#pragma once

// Fixtures shared by the tests of the run and of the window: data files made in code inside a
// scratch folder, and the conversion that the byte layouts define.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace fixtures {

using Bytes = std::vector<std::uint8_t>;

// Reproducible bytes covering every value.
Bytes Pattern(std::size_t size, std::uint32_t seed);

std::optional<Bytes> ReadIfFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

// The new file for the first `records` whole records of `source` (ReferenceConversion.h).
Bytes ReferenceTarget(const Bytes& source, std::size_t records);

// A new folder under the system's temporary folder, made the current folder while it lives.
class ScratchFolder {
  public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// A scratch folder that a death test's new process works in too. On Windows a death test
// runs the whole test again in a new process, fixture included; that process finds the
// folder of the test that started it in the environment it inherits.
class InheritedScratchFolder {
  public:
    InheritedScratchFolder();
    ~InheritedScratchFolder();
    InheritedScratchFolder(const InheritedScratchFolder&) = delete;
    InheritedScratchFolder& operator=(const InheritedScratchFolder&) = delete;

  private:
    std::optional<ScratchFolder> scratch_;
};

}  // namespace fixtures
