#pragma once

// Lines the server logs because of what a peer sent (bad datagrams, refused packets, flood limits,
// malformed requests, the transport's own warnings). Each kind is already held to a line per
// sender and interval where it is logged, but senders are as many as a flood makes up: all of
// these lines together share one ceiling per interval, and what goes over it is only counted and
// reported in one line when the interval ends.
//
// Strangers (any source address will do) could use that ceiling up and hide what matters most, so
// two kinds of line have a ceiling of their own: lines about a connected player (his connection's
// warnings, what the game finds wrong in what he sent), and lines about a password guesser that
// reached a limit. Neither can be written by a datagram from a made-up address alone.

#include <cstdint>
#include <functional>

namespace velt {

// At most a number of lines per interval; an interval begins with the first line after the last
// one ended. Not synchronised: the owner serialises the calls.
class LineCeiling {
public:
    LineCeiling(uint32_t maxLines, uint32_t intervalMs) : maxLines_(maxLines), intervalMs_(intervalMs) {}

    // True: log this line. When it begins a new interval, the count the one before held back is
    // handed out in endedCount (0 when it held nothing back).
    bool Admit(uint32_t nowMs, uint32_t& endedCount);
    // The count held back by an interval that has ended (0 while it runs or held nothing back);
    // the interval is then closed.
    uint32_t TakeEnded(uint32_t nowMs);

    uint32_t MaxLines() const { return maxLines_; }
    uint32_t IntervalMs() const { return intervalMs_; }

private:
    bool Over(uint32_t nowMs) const { return int32_t(nowMs - startMs_) >= int32_t(intervalMs_); }

    uint32_t maxLines_;
    uint32_t intervalMs_;
    uint32_t startMs_ = 0;
    uint32_t admitted_ = 0;
    uint32_t heldBack_ = 0;
    bool open_ = false;
};

inline constexpr uint32_t kNetworkWarningLines = 50;
inline constexpr uint32_t kNetworkWarningIntervalMs = 10000;

// LogPrintf under the process-wide ceiling for network-triggered lines. Any thread (the
// transport's network thread logs through it); printf-style, so it also serves as the
// transport's log hook.
void LogNetworkWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same under the ceiling of lines about connected players; the log hook of the transport's
// connections.
void LogPlayerWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same under the ceiling of lines about password guessers that reached a limit.
void LogGuesserWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Main loop, once per pass: the counts of intervals that have ended, where they held lines back.
void ReportNetworkWarnings();
// Every ceiling whole again, with nothing held back (a new game server).
void ResetNetworkWarnings();
// The ceiling's clock in milliseconds: the game server's own where a test sets one; empty for
// the monotonic clock. Called by whoever outlives every line it times.
void SetNetworkWarningClock(std::function<uint32_t()> clock);

}  // namespace velt
