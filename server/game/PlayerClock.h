#pragma once

// A player's own clock: game minutes since midnight, one per real second, set by the scripts and
// shown on his screen when they enable it. While shown it is resent every 300 game minutes, so his
// client does not drift from it.

#include <cstdint>

namespace velt {

class Player;

class PlayerClock {
public:
    explicit PlayerClock(Player& player) : player_(player) {}
    PlayerClock(const PlayerClock&) = delete;
    PlayerClock& operator=(const PlayerClock&) = delete;

    // Back to noon, next resync 300 minutes on; shown or not stays as it was.
    void Reset();

    void SetTime(uint8_t hour, uint8_t minute);
    void Toggle(bool on);
    bool IsEnabled() const { return enabled_; }
    // Game minutes since midnight, as his clock runs (it may pass 1440 between resyncs).
    float Minutes() const { return minutes_; }

    void Advance(float elapsedSeconds) { minutes_ += elapsedSeconds; }
    // Resends the time when shown and due, wrapping the minutes past midnight first.
    void ResyncIfDue();

private:
    Player& player_;
    bool enabled_ = false;
    float minutes_ = 720.0f;
    // The value he was last told; his next resync is due 300 game minutes on.
    float lastSent_ = 0.0f;
};

}  // namespace velt
