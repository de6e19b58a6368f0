#pragma once

#include <cstddef>
#include <cstdint>

#include "server/console/Console.h"

namespace velt {

// What separates the words of a console line. A TAB counts as a blank: configuration files are
// often aligned with them ("maxplayers<TAB>12"), and a TAB that ended no word would end up
// inside a setting's name or value.
inline constexpr const char* kConsoleBlanks = " \t";

// Splits a console line in place: tokens separated by blanks, or everything that is left. Each
// Execute has its own, so a console line run from inside a script callback cannot disturb the
// line that raised the callback.
class ConsoleLineTokens {
public:
    explicit ConsoleLineTokens(char* line) : cursor_(line) {}
    // Next token: leading blanks skipped, ended by a blank (replaced by a terminator) or the end;
    // null when none is left.
    char* Next();
    // The rest of the line from the cursor, blanks included; null when nothing is left.
    char* Rest();

private:
    char* cursor_;
};

inline constexpr uint32_t CON_CMDFLAG_DEBUG = 1;

struct ConsoleCommand {
    const char* name;
    uint32_t flags;
    // Reads its arguments by continuing the tokenising of the line; says why when it does nothing.
    LineOutcome (*handler)(Console& console, ConsoleLineTokens& args);
    // The line as its "Usage:" shows it, and what it does: the commands reference is printed
    // from them.
    const char* usage;
    const char* meaning;
};

// Matched in this order; "cmdlist" prints them in this order.
extern const ConsoleCommand kConsoleCommands[];
extern const size_t kConsoleCommandCount;

}  // namespace velt
