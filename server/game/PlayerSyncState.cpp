/*
 * Sends a player's pending sync records to his streamers. His own on-foot, driver or passenger
 * record goes only when his state matches the pending kind; the aim, trailer and unoccupied
 * records go whenever marked, each in its own BitStream, and their marks are cleared once sent.
 */
#include "server/game/PlayerSyncState.h"

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/PlayerState.h"
#include "server/shared/SyncRecordsRelay.h"

namespace velt {

void PlayerSyncState::Relay(GameServer& server, uint16_t id, uint8_t state, bool controllable) {
    if (state == PLAYER_STATE_ONFOOT && pendingRelay == RELAY_ONFOOT) {
        // The keys are zeroed in the stored record itself, so they stay zero there after the
        // relay.
        if (!controllable) onFoot.lrKeys = onFoot.udKeys = onFoot.keys = 0;
        BitStream bs;
        WriteOnFootRelay(bs, id, onFoot);
        server.SendPacketToPlayerStreamers(&bs, id, true);
    } else if (state == PLAYER_STATE_DRIVER && pendingRelay == RELAY_DRIVER) {
        if (!controllable) inCar.lrKeys = inCar.udKeys = inCar.keys = 0;
        BitStream bs;
        WriteDriverRelay(bs, id, inCar);
        server.SendPacketToPlayerStreamers(&bs, id, true);
    } else if (state == PLAYER_STATE_PASSENGER && pendingRelay == RELAY_PASSENGER) {
        if (!controllable) passenger.lrKeys = passenger.udKeys = passenger.keys = 0;
        BitStream bs;
        WritePassengerRelay(bs, id, passenger);
        server.SendPacketToPlayerStreamers(&bs, id, true);
    }
    if (aimPending) {
        BitStream bs;
        WriteAimRelay(bs, id, aim);
        server.SendPacketToPlayerStreamers(&bs, id, true);
        aimPending = false;
    }
    if (trailerPending) {
        BitStream bs;
        WriteTrailerRelay(bs, id, trailer);
        server.SendPacketToPlayerStreamers(&bs, id, true);
        trailerPending = false;
    }
    if (unoccupiedPending) {
        BitStream bs;
        WriteUnoccupiedRelay(bs, id, unoccupied);
        // The unoccupied record goes to the audience of the vehicle it names rather than to the
        // player's streamers.
        server.SendPacketToVehicleStreamers(&bs, unoccupied.vehicleId, id);
        unoccupiedPending = false;
    }
}

}  // namespace velt
