#pragma once

// The bot's log functions. The bot runs unattended as a child of the server and has no log file
// or console of its own, so every log line is formatted (arguments are still evaluated and
// checked) and then dropped. The one exception is the line that says why the bot is about to fail:
// without it, a bot that ends with status 1 leaves its operator guessing. Text from the network
// or a script is passed as "%s", never as the format.

#include <cstdarg>
#include <cstddef>

namespace velt {

// Room for one formatted line, terminator included; a longer line is cut.
inline constexpr size_t kNpcLogLineSize = 2072;

void NpcLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "velt-npc: <line>" on standard error, in one write so that the lines of bots sharing the
// server's standard error do not interleave.
void NpcFailureLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NpcFailureLineV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace velt
