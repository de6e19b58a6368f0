// velt-reference: prints the settings reference, the console commands reference and the script
// author's reference from the tables the server itself uses (console variables, the command table,
// the callback table, the native tables).
//   velt-reference <directory>     writes settings.md, commands.md and scripting.md there
// Status 1, naming them, when a setting, command, callback or native lacks its documentation.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/reference/CommandsReference.h"
#include "tools/reference/ScriptingReference.h"
#include "tools/reference/SettingsReference.h"

namespace {

// Written beside the target and renamed over it, so a failed run never leaves half a file.
bool WriteFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        f << text;
        if (!f) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velt-reference <directory>\n");
        return 2;
    }
    const std::string directory = argv[1];
    std::vector<std::string> missing;
    const std::string settings = velt::reference::SettingsReference(missing);
    const std::string commands = velt::reference::CommandsReference(missing);
    const std::string scripting = velt::reference::ScriptingReference(missing);
    if (!missing.empty()) {
        for (const std::string& what : missing)
            std::fprintf(stderr, "velt-reference: %s has no documentation in its table\n", what.c_str());
        return 1;
    }
    for (const auto& [name, text] : {std::pair{"settings.md", &settings}, std::pair{"commands.md", &commands},
                                     std::pair{"scripting.md", &scripting}}) {
        const std::string path = directory + "/" + name;
        if (!WriteFile(path, *text)) {
            std::fprintf(stderr, "velt-reference: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
