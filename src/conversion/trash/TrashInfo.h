#pragma once

// What the freedesktop.org Trash standard keeps beside a trashed file: its info file, whose
// Path= line file managers read to restore it, and the names a trashed file may take. Plain
// text and bytes, no system calls, so that every rule has an exact test.

#include <string>
#include <string_view>

namespace conversion {

// The bytes of a path escaped as a URI's path is (RFC 3986), as GLib writes and reads Path=:
// letters, digits, "-._~" and "/" stay; every other byte, one above 127 included, becomes
// %XX with upper-case hex digits. No decoding is ever involved, so a name in bytes that are
// not UTF-8 comes back as it was.
std::string EscapeTrashPath(std::string_view bytes);

// The info file's text for a file whose path (absolute, or relative to the trash's volume)
// is `path`, trashed at `deletionDate` (local time, YYYY-MM-DDThh:mm:ss).
std::string TrashInfoText(std::string_view path, std::string_view deletionDate);

// The name the `attempt`-th try (from 1) gives a trashed file called `name`: the name
// itself, then "name.2", "name.3", …, as file managers number them.
std::string TrashedName(std::string_view name, int attempt);

// How many names are tried before the trash counts as unable to take the file.
inline constexpr int TrashNameAttempts = 100;

}  // namespace conversion
