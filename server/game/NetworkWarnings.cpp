#include "server/game/NetworkWarnings.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "net/util/Clock.h"
#include "server/console/Log.h"

namespace velt {

bool LineCeiling::Admit(uint32_t nowMs, uint32_t& endedCount) {
    endedCount = 0;
    if (!open_ || Over(nowMs)) {
        endedCount = open_ ? heldBack_ : 0;
        open_ = true;
        startMs_ = nowMs;
        admitted_ = 0;
        heldBack_ = 0;
    }
    if (admitted_ < maxLines_) {
        ++admitted_;
        return true;
    }
    if (heldBack_ != UINT32_MAX) ++heldBack_;
    return false;
}

uint32_t LineCeiling::TakeEnded(uint32_t nowMs) {
    if (!open_ || !Over(nowMs)) return 0;
    open_ = false;
    return heldBack_;
}

namespace {

// The transport logs from its network thread, the game from the main thread: one ceiling for
// both, under its own lock (held only to count, never while a line is written).
struct SharedCeiling {
    std::mutex mutex;
    LineCeiling ceiling{kNetworkWarningLines, kNetworkWarningIntervalMs};
    std::function<uint32_t()> clock;

    uint32_t Now() const { return clock ? clock() : GetTimeMs(); }
};

SharedCeiling& Shared() {
    static SharedCeiling shared;
    return shared;
}

void LogHeldBack(uint32_t count) {
    if (count == 0) return;
    LogPrintf("[warning] %u network warnings not logged: more than %u in %u seconds", count,
              kNetworkWarningLines, kNetworkWarningIntervalMs / 1000);
}

}  // namespace

void LogNetworkWarning(const char* format, ...) {
    SharedCeiling& shared = Shared();
    uint32_t ended = 0;
    bool pass;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        pass = shared.ceiling.Admit(shared.Now(), ended);
    }
    LogHeldBack(ended);
    // A line over the ceiling is not even formatted: under a flood that is most of them.
    if (!pass) return;
    char line[kLogLineSize];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(line, sizeof line, format, args) < 0) line[0] = '\0';
    va_end(args);
    LogPrintf("%s", line);
}

void ReportNetworkWarnings() {
    SharedCeiling& shared = Shared();
    uint32_t ended;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        ended = shared.ceiling.TakeEnded(shared.Now());
    }
    LogHeldBack(ended);
}

void ResetNetworkWarnings() {
    SharedCeiling& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.ceiling = LineCeiling(kNetworkWarningLines, kNetworkWarningIntervalMs);
}

void SetNetworkWarningClock(std::function<uint32_t()> clock) {
    SharedCeiling& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.clock = std::move(clock);
}

}  // namespace velt
