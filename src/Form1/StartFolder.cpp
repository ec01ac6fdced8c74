#include "Form1/StartFolder.h"

#include <filesystem>
#include <system_error>

#include "Product.h"
#include "conversion/Utf8Path.h"

namespace form1 {
namespace {

namespace fs = std::filesystem;
using conversion::PathOf;

Start Refused(const std::string& argument, const std::string& reason) {
    return {Start::Action::Refuse, "Cannot start in \"" + argument + "\": " + reason};
}

}  // namespace

Start StartFolder(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return {Start::Action::Run, {}};
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        return {Start::Action::Help,
                "Usage: " PELLAMOR_PROGRAM_NAME
                " [FOLDER | FILE]\n"
                "Converts pellamor.gvl into pellamor.ntr in FOLDER, in the folder that holds "
                "FILE, or in the current folder.\n"};
    }
    if (arguments.size() > 1) {
        std::string named;
        for (const std::string& argument : arguments) named += " \"" + argument + "\"";
        return {Start::Action::Refuse,
                "Cannot start with" + named + ": give one folder or file, or none."};
    }
    const std::string& argument = arguments[0];
    std::error_code ec;
    const fs::path path = PathOf(argument);
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        return Refused(argument,
                       std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    // A file's folder; a file named without one is in the current folder already.
    const fs::path folder = fs::is_directory(status) ? path : path.parent_path();
    if (!folder.empty()) {
        fs::current_path(folder, ec);
        if (ec) return Refused(argument, ec.message());
    }
    return {Start::Action::Run, {}};
}

}  // namespace form1
