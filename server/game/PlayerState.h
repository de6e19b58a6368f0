#pragma once

// The player ids and the states a player is in: what code that names players needs without their
// records (server/game/Player.h).

#include <cstdint>

namespace velt {

inline constexpr uint16_t kMaxPlayers = 1000;  // player ids 0..999
inline constexpr uint16_t kNoPlayer = 0xFFFF;

enum PlayerState : uint8_t {
    PLAYER_STATE_NONE = 0,
    PLAYER_STATE_ONFOOT = 1,
    PLAYER_STATE_DRIVER = 2,
    PLAYER_STATE_PASSENGER = 3,
    PLAYER_STATE_WASTED = 7,
    PLAYER_STATE_SPAWNED = 8,
    PLAYER_STATE_SPECTATING = 9,
};

}  // namespace velt
