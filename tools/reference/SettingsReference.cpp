/*
 * Produces the settings page by running the start's own registrations on a throwaway Console and
 * ServerSettings, then reading back what they registered, so the table follows the registration
 * code. Names present before LockStartupVariables form the set server.cfg can set; a read-only
 * variable in it is "server.cfg only", a read-only one registered later is "never". Debug
 * variables are left out, and rows are sorted so numbered names run in numeric order.
 */
#include "tools/reference/SettingsReference.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "server/console/Console.h"
#include "server/console/ConsoleVariables.h"
#include "tools/reference/MarkdownText.h"

namespace velt::reference {

namespace {

// "?" only for a type outside the four cases.
const char* TypeName(ConsoleVarType type) {
    switch (type) {
        case CON_VARTYPE_FLOAT: return "float";
        case CON_VARTYPE_INT: return "int";
        case CON_VARTYPE_BOOL: return "bool";
        case CON_VARTYPE_STRING: return "string";
    }
    return "?";
}

std::string DefaultOf(const ConsoleVariable& var) {
    char text[64];
    switch (var.type) {
        // %g drops trailing zeros, so a default of 1.0 prints "1" and 0.25 prints "0.25"; the
        // buffer holds up to 63 characters.
        case CON_VARTYPE_FLOAT: std::snprintf(text, sizeof text, "%g", double(var.FloatValue())); return text;
        case CON_VARTYPE_INT: return std::to_string(var.IntValue());
        // A bool default prints as 0 or 1, the same form the range column gives.
        case CON_VARTYPE_BOOL: return std::to_string(int(var.BoolValue()));
        case CON_VARTYPE_STRING: return "\"" + var.text + "\"";
    }
    return "";
}

std::string RangeOf(const ConsoleVariable& var) {
    // A declared range wins, even for a bool; otherwise the cell is empty except for bools.
    if (var.range) return std::to_string(var.range->low) + " to " + std::to_string(var.range->high);
    if (var.type == CON_VARTYPE_BOOL) return "0 or 1";
    return "";
}

// "gamemode2" before "gamemode10": names compare by their text, then by their trailing number.
bool NaturalLess(const std::string& a, const std::string& b) {
    const auto split = [](const std::string& name) {
        size_t digits = name.size();
        while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
        // A name with no trailing digits gets -1, so "gamemode" sorts before "gamemode0";
        // "gamemode10" splits to ("gamemode", 10), which compares after ("gamemode", 2).
        const long number = digits < name.size() ? std::strtol(name.c_str() + digits, nullptr, 10) : -1;
        return std::make_pair(name.substr(0, digits), number);
    };
    return split(a) < split(b);
}

}  // namespace

std::string SettingsReference(std::vector<std::string>& missing) {
    // The registrations in the order of a start: the settings (the game server's own among them),
    // then, after server.cfg, the locks and the derived rules.
    Console console;
    ServerSettings settings;
    RegisterServerVariables(console, settings);
    // Taken before the locks and the derived registrations, so it holds only the variables
    // server.cfg can reach.
    std::set<std::string> configurable;
    for (const auto& [name, var] : console.Variables()) configurable.insert(name);
    LockStartupVariables(console);
    RegisterDerivedServerVariables(console, settings);

    std::vector<std::string> names;
    for (const auto& [name, var] : console.Variables()) {
        if (!var->IsDebug()) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), NaturalLess);

    std::string out =
        "# Settings\n\n"
        "Every setting of `velt-server` is a console variable. A line `name value` in `server.cfg` sets it "
        "at start; while the server runs, the remote console shows a setting (`name`) or changes it "
        "(`name value`), and `varlist` lists them all. \"Change\" says when a value can be set: "
        "at any time, only in `server.cfg` (read-only once the server has started), or never (the server "
        "sets it). A value outside a setting's range is brought to the nearest bound, except a port "
        "outside it and a maxplayers below 1, which the start refuses.\n\n";
    out += std::string(kGeneratedNote) + "\n\n";
    out += "| Setting | Type | Default | Range | Change | Meaning |\n";
    out += "|---|---|---|---|---|---|\n";
    for (const std::string& name : names) {
        // The name came from Variables() just above, so the lookup finds it.
        const ConsoleVariable& var = *console.FindVariable(name.c_str());
        if (var.meaning == nullptr || var.meaning[0] == '\0') missing.push_back("setting " + name);
        const char* change = !var.IsReadOnly()               ? "any time"
                             : configurable.count(name) != 0 ? "server.cfg only"
                                                             : "never";
        std::string meaning = var.meaning != nullptr ? var.meaning : "";
        // Appended before the row's closing period, so "X" becomes "X. Published in the query
        // rules.".
        if (var.IsRule()) meaning += ". Published in the query rules";
        out += "| " + Code(name) + " | " + TypeName(var.type) + " | " + Code(DefaultOf(var)) + " | " +
               Cell(RangeOf(var)) + " | " + change + " | " + Cell(meaning) + ". |\n";
    }
    return out;
}

}  // namespace velt::reference
