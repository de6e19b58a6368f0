#pragma once

// The bot's command line: "-h host -p port -n name -m npcmode -z password", each option also
// written with '/' in place of '-'. The arguments are joined into one line and scanned; a value
// ends at a blank, a '-' or a '/', so it can hold none of them (a name such as Bot-1 arrives as
// Bot). An option given twice keeps its last value; one not given, or given without a value, is
// the empty text. The server builds this command line when a script starts a bot.
//
// A line the bot cannot work with (an option it does not know, one of -h, -p, -n and -m missing,
// a port that is no port number) ends it with the problem and the usage on standard error. The
// join password may also come in the environment, which is how the server hands it over.

#include <cstddef>
#include <cstdint>
#include <string>

namespace velt {

// Longest value kept; longer values are cut.
inline constexpr size_t kNpcOptionMax = 256;
// Longest joined line kept; arguments beyond it are cut.
inline constexpr size_t kNpcCommandLineMax = 1023;

struct NpcCommandLine {
    char host[kNpcOptionMax + 1] = {};
    char port[kNpcOptionMax + 1] = {};
    char name[kNpcOptionMax + 1] = {};
    char mode[kNpcOptionMax + 1] = {};
    char password[kNpcOptionMax + 1] = {};
    // The first word that starts like an option but names none ("-x"), empty when there is none.
    char unknown[kNpcOptionMax + 1] = {};
};

inline constexpr const char* kNpcUsage = "usage: velt-npc -h host -p port -n name -m npcmode [-z password]";

// Every argument after the program name followed by one blank, into `out` (at most outSize - 1
// characters, always terminated). No arguments give the empty text.
void JoinNpcArguments(int argc, const char* const* argv, char* out, size_t outSize);

// Scans a joined line into `out` (every value cleared first) and logs the line.
void ParseNpcCommandLine(const char* line, NpcCommandLine& out);

// Why the bot cannot work with the line, for the usage message; empty when it can.
std::string NpcCommandLineProblem(const NpcCommandLine& line);

// Takes the join password out of the environment (kNpcPasswordVariable), into `line` when it gives
// none with -z. The variable leaves the environment either way, its text overwritten in place: no
// child of the bot inherits it, and the bot's environment no longer shows it.
void TakeNpcPassword(NpcCommandLine& line);

// The port text as a number: leading blanks and an optional sign, then decimal digits; no digits
// give 0. The value is taken modulo 65536, and a text too long for any int cannot overflow.
uint16_t NpcPortFromText(const char* text);

}  // namespace velt
