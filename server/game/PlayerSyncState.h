#pragma once

// The last synchronisation record of each kind a player sent, once the packet readers passed it,
// the keys as the last of them gave them, and which records wait to be passed on to the players
// who see him. The player's stores fill it (Player.cpp); his pass relays it.

#include <cstdint>

#include "server/shared/SyncRecords.h"

namespace velt {

class GameServer;

// Which of the player's own records waits to be passed on to his streamers.
enum PendingRelay : int32_t {
    RELAY_NONE = 0,
    RELAY_ONFOOT = 1,
    RELAY_DRIVER = 2,
    RELAY_PASSENGER = 3,
};

struct PlayerSyncState {
    OnFootSyncRecord onFoot;
    InCarSyncRecord inCar;
    PassengerSyncRecord passenger;
    SpectatorSyncRecord spectator;
    AimSyncRecord aim;
    TrailerSyncRecord trailer;
    UnoccupiedSyncRecord unoccupied;

    int32_t pendingRelay = RELAY_NONE;
    bool aimPending = false;
    bool trailerPending = false;
    bool unoccupiedPending = false;

    // The keys word carries the two extra key bits of whichever record came last; the previous
    // word is the one the last key-change callback reported.
    int16_t leftRightKeys = 0;
    int16_t upDownKeys = 0;
    uint32_t keyState = 0;
    uint32_t previousKeyState = 0;

    void Reset() { *this = {}; }
    bool HasPending() const {
        return pendingRelay != RELAY_NONE || aimPending || trailerPending || unoccupiedPending;
    }
    // Passes the pending records on to the streamers of player `id`, whose state is `state`: his
    // own record only in the state it belongs to, and without its keys while he is not
    // controllable. Each form is written once and the same bytes go to every streamer. The aim,
    // trailer and unoccupied marks are cleared; the caller clears pendingRelay.
    void Relay(GameServer& server, uint16_t id, uint8_t state, bool controllable);
};

}  // namespace velt
