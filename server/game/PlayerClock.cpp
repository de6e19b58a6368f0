/*
 * Holds a player's clock as float game minutes, one per real second, and sends set times and the
 * shown toggle to his client. While the clock is shown, it resends the time once it has run 300
 * minutes past the last value sent.
 */
#include "server/game/PlayerClock.h"

#include "net/util/BitStream.h"
#include "server/game/Player.h"
#include "server/shared/GameRpc.h"

namespace velt {

namespace {

constexpr float kNoonMinutes = 720.0f;
constexpr float kResyncMinutes = 300.0f;
constexpr float kMinutesPerDay = 1440.0f;

}  // namespace

void PlayerClock::Reset() {
    minutes_ = kNoonMinutes;
    lastSent_ = 0.0f;
}

void PlayerClock::SetTime(uint8_t hour, uint8_t minute) {
    BitStream bs;
    bs.Write(hour);
    bs.Write(minute);
    player_.SendRpcToSelf(RPC_PlayerTimeSet, bs);
    minutes_ = float(int(hour) * 60 + int(minute));
}

void PlayerClock::Toggle(bool on) {
    enabled_ = on;
    BitStream bs;
    bs.Write(uint8_t(on ? 1 : 0));
    player_.SendRpcToSelf(RPC_PlayerClockToggle, bs);
}

void PlayerClock::ResyncIfDue() {
    if (!enabled_ || !(minutes_ - lastSent_ >= kResyncMinutes)) return;
    // Wraps once: 1500 minutes with 1100 last sent is due (400 ≥ 300), becomes 60, and goes out as
    // hour 1, minute 0.
    if (minutes_ >= kMinutesPerDay) minutes_ -= kMinutesPerDay;
    lastSent_ = minutes_;
    const int minutes = int(minutes_);
    BitStream bs;
    bs.Write(uint8_t(minutes / 60));
    bs.Write(uint8_t(minutes % 60));
    player_.SendRpcToSelf(RPC_PlayerTimeSet, bs);
}

}  // namespace velt
