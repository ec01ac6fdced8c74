/*
 * Runs form1::StartFolder against a table of command lines and checks what it decides and where it
 * leaves the process. Each row of StartCases is one test: the body fills a scratch folder with the
 * same few files, puts that folder's real path into the row's arguments, makes the call and
 * compares action, text, source and current folder. The current folder is state of the whole
 * process that the call may change, so the files have to be written before it.
 */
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
    std::vector<std::string> arguments;  // {here} stands for the scratch folder's path
    Start::Action action;
    const char* folder;  // where the program is then, from the scratch folder
    std::string text;    // {here} as in the arguments
    // Rows that leave this out expect an empty source, which includes those that name a folder
    // rather than a file.
    const char* source = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in StartCase's namespace;
// a failure then shows the row's name instead of a dump of its bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

// Taken from the standard library because the wording differs between platforms. This and NotHere
// must be defined above StartCases, whose rows copy them during initialization in order of
// definition.
const std::string NoSuchFile = std::make_error_code(std::errc::no_such_file_or_directory).message();
// Starts with the quote that closes the argument, so a row writes only the opening quote and the
// argument before it.
const std::string NotHere =
    "\": only a file or folder on this computer can be converted. Copy the Pellamor.gvl file to "
    "a folder here, then open it there.";

// The scratch folder holds "data folder/pellamor.gvl" and "data folder/backup.gvl" (a name
// with a space and non-ASCII letters, as users name their folders), "PELLAMOR.GVL" and
// "file".
const StartCase StartCases[] = {
    {"NoArgumentStaysHere", {}, Start::Action::Run, ".", ""},
    {"FolderIsEntered", {"data f\xc3\xb6lder"}, Start::Action::Run, "data f\xc3\xb6lder", ""},
    {"FileEntersItsFolder",
     {"data f\xc3\xb6lder/pellamor.gvl"},
     Start::Action::Run,
     "data f\xc3\xb6lder",
     "",
     "pellamor.gvl"},
    {"FileOfThisFolderInAnyCaseStaysHere",
     {"PELLAMOR.GVL"},
     Start::Action::Run,
     ".",
     "",
     "PELLAMOR.GVL"},
    {"AnotherGvlFileIsRefused",
     {"data f\xc3\xb6lder/backup.gvl"},
     Start::Action::Refuse,
     ".",
     "Cannot convert \"data f\xc3\xb6lder/backup.gvl\": only a file named Pellamor.gvl is "
     "converted. Nothing was changed."},
    {"AnyOtherFileIsRefused",
     {"file"},
     Start::Action::Refuse,
     ".",
     "Cannot convert \"file\": only a file named Pellamor.gvl is converted. Nothing was changed."},
    {"FileUriIsDecoded",
     {"file://{here}/data%20f%C3%B6lder/pellamor.gvl"},
     Start::Action::Run,
     "data f\xc3\xb6lder",
     "",
     "pellamor.gvl"},
    {"LocalhostFileUriOfAFolder",
     {"file://localhost{here}/data%20f%c3%b6lder"},
     Start::Action::Run,
     "data f\xc3\xb6lder",
     ""},
    {"FileUriWithoutAHostPart",
     {"file:{here}/data%20f%C3%B6lder/pellamor.gvl"},
     Start::Action::Run,
     "data f\xc3\xb6lder",
     "",
     "pellamor.gvl"},
    {"FileUriOfAnotherComputerIsRefused",
     {"file://server/share/pellamor.gvl"},
     Start::Action::Refuse,
     ".",
     "Cannot start with \"file://server/share/pellamor.gvl" + NotHere},
    {"OtherSchemeIsRefused",
     {"sftp://host/home/pellamor.gvl"},
     Start::Action::Refuse,
     ".",
     "Cannot start with \"sftp://host/home/pellamor.gvl" + NotHere},
    {"BrokenEscapeIsRefused",
     {"file:///tmp/pellamor%2"},
     Start::Action::Refuse,
     ".",
     "Cannot start with \"file:///tmp/pellamor%2" + NotHere},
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
    {"DoubleDashEndsTheOptions",
     {"--", "--help"},
     Start::Action::Refuse,
     ".",
     "Cannot start in \"--help\": " + NoSuchFile},
    {"DoubleDashBeforeAFolder",
     {"--", "data f\xc3\xb6lder"},
     Start::Action::Run,
     "data f\xc3\xb6lder",
     ""},
    {"UnknownOptionIsRefused",
     {"-x"},
     Start::Action::Refuse,
     ".",
     "Cannot start with \"-x\": there is no such option."},
    {"HelpGivesTheUsage",
     {"--help"},
     Start::Action::Print,
     ".",
     "Usage: Pellamor_GVL2NTR [--] [FOLDER | FILE | URI]\nConverts pellamor.gvl into "
     "pellamor.ntr in FOLDER, in the folder that holds FILE (a Pellamor.gvl, named in any case, "
     "or its file:// URI), or in the current folder.\n"
     "  --help     print this and end\n"
     "  --version  print the program's name and version and end\n"},
    {"VersionGivesTheNameAndVersion",
     {"--version"},
     Start::Action::Print,
     ".",
     "Pellamor_GVL2NTR 1.00\n"},
    {"VersionWithAFolderIsTwoArguments",
     {"--version", "data f\xc3\xb6lder"},
     Start::Action::Refuse,
     ".",
     "Cannot start with \"--version\" \"data f\xc3\xb6lder\": give one folder or file, or none."},
};

// Replaces each {here} in its own copy of the text: "file:{here}/x" with "/tmp/a" gives
// "file:/tmp/a/x". The search restarts at the beginning after a replacement, so the loop ends only
// if the path itself does not contain {here}.
std::string WithHere(std::string text, const std::string& here) {
    for (auto at = text.find("{here}"); at != std::string::npos; at = text.find("{here}")) {
        text.replace(at, 6, here);
    }
    return text;
}

class StartFolderTest : public testing::TestWithParam<StartCase> {
  protected:
    // Constructed before the test body runs, which is what lets the body create its files by
    // relative names.
    fixtures::ScratchFolder scratch_;
};

TEST_P(StartFolderTest, WorksWhereItsArgumentSays) {
    const StartCase& c = GetParam();
    const fs::path data = conversion::PathOf("data f\xc3\xb6lder");
    fs::create_directory(data);
    // Empty files are enough, since the rows differ only in names and places, never in contents.
    fixtures::WriteFile(data / "pellamor.gvl", {});
    fixtures::WriteFile(data / "backup.gvl", {});
    fixtures::WriteFile("PELLAMOR.GVL", {});
    fixtures::WriteFile("file", {});
    // As a URI's path: forward slashes, and on Windows a drive after the first one.
    std::string here = conversion::NameOf(scratch_.Path().generic_u8string());
    if (!here.starts_with("/")) here = "/" + here;
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) arguments.push_back(WithHere(argument, here));

    const Start start = form1::StartFolder(arguments);

    EXPECT_EQ(start.action, c.action);
    EXPECT_EQ(start.text, WithHere(c.text, here));
    EXPECT_EQ(start.source, c.source);
    // Rows that refuse or print expect ".", so this also checks that they leave the current folder
    // alone. Canonicalizing removes that "." and resolves symbolic links in the scratch path,
    // which could otherwise make equal folders compare as different.
    EXPECT_EQ(fs::current_path(),
              fs::weakly_canonical(scratch_.Path() / conversion::PathOf(c.folder)));
}

// The row's name becomes part of the test's name, so it must be unique in the table and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Arguments, StartFolderTest, testing::ValuesIn(StartCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
