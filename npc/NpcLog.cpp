#include "npc/NpcLog.h"

#include <unistd.h>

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
    va_list args;
    va_start(args, format);
    NpcFailureLineV(format, args);
    va_end(args);
}

void NpcFailureLineV(const char* format, va_list args) {
    if (format == nullptr) return;
    // "velt-npc: " ahead of the text, a line end after it, and never more than fits.
    constexpr char kPrefix[] = "velt-npc: ";
    char line[sizeof kPrefix - 1 + kNpcLogLineSize + 1];
    std::snprintf(line, sizeof line, "%s", kPrefix);
    const int length = std::vsnprintf(line + sizeof kPrefix - 1, kNpcLogLineSize, format, args);
    if (length < 0) return;
    size_t end =
        sizeof kPrefix - 1 + (size_t(length) < kNpcLogLineSize ? size_t(length) : kNpcLogLineSize - 1);
    line[end++] = '\n';
    // Nothing is left to tell of a failed write: the bot is ending either way.
    const ssize_t written = ::write(STDERR_FILENO, line, end);
    (void)written;
}

}  // namespace velt
