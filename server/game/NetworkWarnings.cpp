#include "server/game/NetworkWarnings.h"

#include <cstdarg>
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

// Who a line is about; each has a ceiling of its own.
enum class Room : uint8_t { Strangers, Players, Guessers, kCount };

// What the count of held-back lines calls them.
const char* NameOf(Room room) {
    switch (room) {
        case Room::Strangers: return "network warnings";
        case Room::Players: return "warnings about players";
        case Room::Guessers: return "warnings about password guessers";
        case Room::kCount: break;
    }
    return "";
}

// The transport logs from its network thread, the game from the main thread: one set of ceilings
// for both, under its own lock (held only to count, never while a line is written).
struct SharedCeilings {
    std::mutex mutex;
    LineCeiling ceilings[size_t(Room::kCount)] = {
        {kNetworkWarningLines, kNetworkWarningIntervalMs},
        {kNetworkWarningLines, kNetworkWarningIntervalMs},
        {kNetworkWarningLines, kNetworkWarningIntervalMs},
    };
    std::function<uint32_t()> clock;

    uint32_t Now() const { return clock ? clock() : GetTimeMs(); }
};

SharedCeilings& Shared() {
    static SharedCeilings shared;
    return shared;
}

void LogHeldBack(Room room, uint32_t count) {
    if (count == 0) return;
    LogPrintf("[warning] %u %s not logged: more than %u in %u seconds", count, NameOf(room),
              kNetworkWarningLines, kNetworkWarningIntervalMs / 1000);
}

void LogIn(Room room, const char* format, va_list args) {
    SharedCeilings& shared = Shared();
    uint32_t ended = 0;
    bool pass;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        pass = shared.ceilings[size_t(room)].Admit(shared.Now(), ended);
    }
    LogHeldBack(room, ended);
    // A line over the ceiling is not even formatted: under a flood that is most of them. One that
    // passes is formatted by the log itself, so that what its arguments carry (an opcode byte of
    // 0 among them) is shown as any argument is, and cuts nothing.
    if (pass) LogPrintfV(format, args);
}

}  // namespace

void LogNetworkWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogIn(Room::Strangers, format, args);
    va_end(args);
}

void LogPlayerWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogIn(Room::Players, format, args);
    va_end(args);
}

void LogGuesserWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogIn(Room::Guessers, format, args);
    va_end(args);
}

void ReportNetworkWarnings() {
    SharedCeilings& shared = Shared();
    uint32_t ended[size_t(Room::kCount)];
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        for (size_t i = 0; i < size_t(Room::kCount); ++i)
            ended[i] = shared.ceilings[i].TakeEnded(shared.Now());
    }
    for (size_t i = 0; i < size_t(Room::kCount); ++i) LogHeldBack(Room(i), ended[i]);
}

void ResetNetworkWarnings() {
    SharedCeilings& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (LineCeiling& ceiling : shared.ceilings)
        ceiling = LineCeiling(kNetworkWarningLines, kNetworkWarningIntervalMs);
}

void SetNetworkWarningClock(std::function<uint32_t()> clock) {
    SharedCeilings& shared = Shared();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.clock = std::move(clock);
}

}  // namespace velt
