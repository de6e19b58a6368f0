#include "npc/NpcLog.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace velt {

void NpcLog(const char* format, ...) {
    if (format == nullptr) return;
    char line[kNpcLogLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
}

void NpcFailureLine(const char* format, ...) {
    if (format == nullptr) return;
    char text[kNpcLogLineSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Room for the whole text with its prefix and line end: the line is never cut here.
    char line[sizeof text + 16];
    const int length = std::snprintf(line, sizeof line, "velt-npc: %s\n", text);
    if (length <= 0) return;
    // Nothing is left to tell of a failed write: the bot is ending either way.
    const ssize_t written = ::write(STDERR_FILENO, line, size_t(length));
    (void)written;
}

}  // namespace velt
