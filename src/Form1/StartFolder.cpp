#include "Form1/StartFolder.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "Product.h"
#include "conversion/AsciiCase.h"
#include "conversion/RunConversion.h"
#include "conversion/Utf8Path.h"

namespace form1 {
namespace {

namespace fs = std::filesystem;
using conversion::EqualIgnoringAsciiCase;
using conversion::NameOf;
using conversion::PathOf;

Start Refused(std::string text) { return {Start::Action::Refuse, std::move(text), {}}; }

Start RefusedIn(const std::string& argument, const std::string& reason) {
    return Refused("Cannot start in \"" + argument + "\": " + reason);
}

// The scheme of a URI ("file", "sftp", …): letters, digits, "+", "-" and "." after a
// first letter, then "://", or for a file URI with no host part, "file:/" (RFC 8089). A
// Windows path's drive ("C:\\") has one letter and no "//".
std::optional<std::string> SchemeOf(const std::string& argument) {
    if (argument.size() > 6 && EqualIgnoringAsciiCase(argument.substr(0, 6), "file:/")) {
        return argument.substr(0, 4);
    }
    const auto colon = argument.find("://");
    if (colon == std::string::npos || colon < 2) return std::nullopt;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(argument[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = argument[i];
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return argument.substr(0, colon);
}

// The value 0 to 15 of a hex digit in either case, or -1 for any other character, which
// PathOfFileUri tests before it combines two digits.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of a file URI (file:///path, file://localhost/path, or file:/path with no host
// part), its %XX escapes decoded to the bytes they stand for; nothing where it names
// another computer or is not well formed.
std::optional<std::string> PathOfFileUri(const std::string& uri) {
    std::string rest = uri.substr(std::string("file:").size());
    if (rest.starts_with("//")) {
        rest.erase(0, 2);
        const auto slash = rest.find('/');
        if (slash == std::string::npos) return std::nullopt;
        const std::string host = rest.substr(0, slash);
        if (!host.empty() && !EqualIgnoringAsciiCase(host, "localhost")) return std::nullopt;
        rest.erase(0, slash);
    }
    std::string path;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        if (i + 2 >= rest.size() || HexValue(rest[i + 1]) < 0 || HexValue(rest[i + 2]) < 0) {
            return std::nullopt;
        }
        path += static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
        i += 2;
    }
#ifdef _WIN32
    // file:///C:/folder names C:/folder.
    if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
#endif
    if (path.find('\0') != std::string::npos) return std::nullopt;
    return path;
}

constexpr const char* Usage =
    "Usage: " PELLAMOR_PROGRAM_NAME
    " [--] [FOLDER | FILE | URI]\n"
    "Converts pellamor.gvl into pellamor.ntr in FOLDER, in the folder that holds FILE (a "
    "Pellamor.gvl, named in any case, or its file:// URI), or in the current folder.\n"
    "  --help     print this and end\n"
    "  --version  print the program's name and version and end\n";

// As packaged programs answer it: the name and the version, for a bug report or a script.
constexpr const char* VersionLine = PELLAMOR_PROGRAM_NAME " " PELLAMOR_VERSION "\n";

}  // namespace

Start StartFolder(const std::vector<std::string>& arguments) {
    std::vector<std::string> paths;
    bool options = true;
    for (const std::string& argument : arguments) {
        if (options && argument == "--") {
            options = false;
        } else if (options && (argument == "--help" || argument == "-h")) {
            if (arguments.size() == 1) return {Start::Action::Print, Usage, {}};
            paths.push_back(argument);
        } else if (options && argument == "--version") {
            if (arguments.size() == 1) return {Start::Action::Print, VersionLine, {}};
            paths.push_back(argument);
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            return Refused("Cannot start with \"" + argument + "\": there is no such option.");
        } else {
            paths.push_back(argument);
        }
    }
    if (paths.empty()) return {Start::Action::Run, {}, {}};
    if (paths.size() > 1) {
        std::string named;
        for (const std::string& argument : paths) named += " \"" + argument + "\"";
        return Refused("Cannot start with" + named + ": give one folder or file, or none.");
    }

    const std::string& argument = paths[0];
    std::string local = argument;
    if (const auto scheme = SchemeOf(argument)) {
        const auto path =
            EqualIgnoringAsciiCase(*scheme, "file") ? PathOfFileUri(argument) : std::nullopt;
        if (!path) {
            return Refused("Cannot start with \"" + argument +
                           "\": only a file or folder on this computer can be converted. Copy "
                           "the Pellamor.gvl file to a folder here, then open it there.");
        }
        local = *path;
    }
    std::error_code ec;
    const fs::path path = PathOf(local);
    const fs::file_status status = fs::status(path, ec);
    if (ec || !fs::exists(status)) {
        return RefusedIn(argument,
                         std::make_error_code(std::errc::no_such_file_or_directory).message());
    }
    std::string source;
    if (!fs::is_directory(status)) {
        // Only the file the program converts: any other file handed to it ("Open With" on a
        // backup copy, say) would otherwise have its folder's Pellamor.gvl converted instead.
        source = NameOf(path.filename());
        if (!EqualIgnoringAsciiCase(source, conversion::SourceFileName)) {
            return Refused("Cannot convert \"" + argument +
                           "\": only a file named Pellamor.gvl is converted. Nothing was changed.");
        }
    }
    // A file's folder; a file named without one is in the current folder already.
    const fs::path folder = fs::is_directory(status) ? path : path.parent_path();
    if (!folder.empty()) {
        fs::current_path(folder, ec);
        if (ec) return RefusedIn(argument, ec.message());
    }
    return {Start::Action::Run, {}, source};
}

}  // namespace form1
