#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "Form1/StartFolder.h"
#include "conversion/Utf8Path.h"

namespace {

namespace fs = std::filesystem;
using form1::Start;

struct StartCase {
    const char* name;
    std::vector<std::string> arguments;
    Start::Action action;
    const char* folder;  // where the program is then, from the scratch folder
    std::string text;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

const std::string NoSuchFile = std::make_error_code(std::errc::no_such_file_or_directory).message();

// The scratch folder holds "data folder/pellamor.gvl" (a name with a space and non-ASCII
// letters, as users name their folders) and "file".
const StartCase StartCases[] = {
    {"NoArgumentStaysHere", {}, Start::Action::Run, ".", ""},
    {"FolderIsEntered", {"data f\xc3\xb6lder"}, Start::Action::Run, "data f\xc3\xb6lder", ""},
    {"FileEntersItsFolder",
     {"data f\xc3\xb6lder/pellamor.gvl"},
     Start::Action::Run,
     "data f\xc3\xb6lder",
     ""},
    {"FileOfThisFolderStaysHere", {"file"}, Start::Action::Run, ".", ""},
    {"NothingNamedIsRefused",
     {"missing"},
     Start::Action::Refuse,
     ".",
     "Cannot start in \"missing\": " + NoSuchFile},
    {"PathThroughAFileIsRefused",
     {"file/pellamor.gvl"},
     Start::Action::Refuse,
     ".",
     "Cannot start in \"file/pellamor.gvl\": " + NoSuchFile},
    {"TwoArgumentsAreRefused",
     {"data f\xc3\xb6lder", "file"},
     Start::Action::Refuse,
     ".",
     "Cannot start with \"data f\xc3\xb6lder\" \"file\": give one folder or file, or none."},
    {"HelpGivesTheUsage",
     {"--help"},
     Start::Action::Help,
     ".",
     "Usage: Pellamor_GVL2NTR [FOLDER | FILE]\nConverts pellamor.gvl into pellamor.ntr in "
     "FOLDER, in the folder that holds FILE, or in the current folder.\n"},
};

class StartFolderTest : public testing::TestWithParam<StartCase> {
  protected:
    fixtures::ScratchFolder scratch_;
};

TEST_P(StartFolderTest, WorksWhereItsArgumentSays) {
    const StartCase& c = GetParam();
    const fs::path data = conversion::PathOf("data f\xc3\xb6lder");
    fs::create_directory(data);
    fixtures::WriteFile(data / "pellamor.gvl", {});
    fixtures::WriteFile("file", {});

    const Start start = form1::StartFolder(c.arguments);

    EXPECT_EQ(start.action, c.action);
    EXPECT_EQ(start.text, c.text);
    EXPECT_EQ(fs::current_path(),
              fs::weakly_canonical(scratch_.Path() / conversion::PathOf(c.folder)));
}

INSTANTIATE_TEST_SUITE_P(Arguments, StartFolderTest, testing::ValuesIn(StartCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
