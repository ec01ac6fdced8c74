#pragma once

// Where the program works: the current folder, or the one its single argument names, a folder
// or a Pellamor.gvl in a folder (a file dropped on the program, the old database chosen in a
// file manager's "Open With"), as a path or a file:// URI. The run then goes on exactly as if
// the program had been started there. "--" ends the options. Shared by both front ends; the
// arguments are UTF-8.

#include <string>
#include <vector>

namespace form1 {

struct Start {
    enum class Action {
        Run,     // in the current folder, now the argument's when there was one
        Print,   // print `text` (the usage, or the version) and end with status 0, without a
                 // window
        Refuse,  // show `text` in a critical box and end with status 1, touching nothing
    };
    Action action;
    std::string text;
    // The file to convert there, as the argument named it (Pellamor.gvl in any case); empty
    // where a folder or nothing was named.
    std::string source;
};

// Decides from the program's arguments, without the program's own name, and enters the
// folder they name.
Start StartFolder(const std::vector<std::string>& arguments);

}  // namespace form1
