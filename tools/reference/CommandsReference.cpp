/*
 * Renders the console commands page as Markdown: fixed prose, the shared generated note, then one
 * table row per entry of kConsoleCommands in table order. A command lacking its usage or meaning
 * is named in `missing` but still gets its row, with empty cells, so the caller decides whether
 * the page is written.
 */
#include "tools/reference/CommandsReference.h"

#include "server/console/ConsoleCommands.h"
#include "tools/reference/MarkdownText.h"

namespace velt::reference {

std::string CommandsReference(std::vector<std::string>& missing) {
    std::string out =
        "# Console commands\n\n"
        "A console line is one of the commands below, the name of a setting (shown, or set with a value "
        "after it; [settings.md](settings.md) lists them), or else a line the scripts' OnRconCommand may "
        "take (\"Unknown command or variable\" when none does). Lines come from the remote console, from "
        "an administrator in game (`login` first) and from scripts (SendRconCommand); `server.cfg`, and a "
        "file that `exec` runs, take settings only. Command names ignore letter case; a line is cut to 255 "
        "characters. A command that does nothing (\"Refused\" below) says why in its answer, a usage line "
        "where "
        "an argument is missing; the remote console also tells a tool that asks whether the line did "
        "anything, apart from what its answer reads like.\n\n";
    out += std::string(kGeneratedNote) + "\n\n";
    out += "| Command | Line | What it does |\n";
    out += "|---|---|---|\n";
    for (size_t i = 0; i < kConsoleCommandCount; ++i) {
        const ConsoleCommand& command = kConsoleCommands[i];
        // Both texts must be non-null and non-empty; an empty usage counts as missing, even for a
        // command that takes no argument.
        const bool documented = command.usage != nullptr && command.usage[0] != '\0' &&
                                command.meaning != nullptr && command.meaning[0] != '\0';
        if (!documented) missing.push_back(std::string("command ") + command.name);
        // Null texts print as empty cells, and the period is appended even then, so an
        // undocumented row's last cell reads just ".".
        out += "| " + Code(command.name) + " | " + Code(command.usage != nullptr ? command.usage : "") +
               " | " + Cell(command.meaning != nullptr ? command.meaning : "") + ". |\n";
    }
    return out;
}

}  // namespace velt::reference
