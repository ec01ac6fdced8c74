#include "trash/TrashInfo.h"

namespace conversion {
namespace {

bool KeptAsIs(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

std::string EscapeTrashPath(std::string_view bytes) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        if (KeptAsIs(c)) {
            escaped += byte;
        } else {
            escaped += '%';
            escaped += Hex[c >> 4];
            escaped += Hex[c & 0xF];
        }
    }
    return escaped;
}

std::string TrashInfoText(std::string_view path, std::string_view deletionDate) {
    std::string text = "[Trash Info]\nPath=";
    text += EscapeTrashPath(path);
    text += "\nDeletionDate=";
    text += deletionDate;
    text += '\n';
    return text;
}

std::string TrashedName(std::string_view name, int attempt) {
    std::string trashed(name);
    if (attempt > 1) trashed += "." + std::to_string(attempt);
    return trashed;
}

}  // namespace conversion
