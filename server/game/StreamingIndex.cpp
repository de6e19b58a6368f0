// What the streaming passes and the audiences read instead of walking every id: the player's
// place in the grid, the streamer lists of the players he holds, and the audiences of the vehicles
// he holds.

#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/game/PlayerStreaming.h"
#include "server/game/SpatialGrid.h"
#include "server/game/StreamerSets.h"
#include "server/game/StreamingIndexes.h"

namespace velt {

void PlayerStreaming::UpdateGridEntry() {
    const uint16_t id = player_.GetId();
    if (player_.IsRetired() || id >= kMaxPlayers) return;
    if (player_.GetState() == PLAYER_STATE_PASSENGER) {
        server_.StreamIndexes().playerGrid.PlaceEverywhere(id);
    } else {
        const Vector3& position = player_.GetPosition();
        server_.StreamIndexes().playerGrid.Place(id, position.x, position.y);
    }
}

void PlayerStreaming::NoteStreamedVehicle(uint16_t vehicle, bool streamed) {
    if (streamed)
        vehicles_.Add(vehicle);
    else
        vehicles_.Remove(vehicle);
    // A record that left was taken out of the audiences already; its id may be a newcomer's.
    const uint16_t id = player_.GetId();
    if (player_.IsRetired() || id >= kMaxPlayers) return;
    if (streamed)
        server_.StreamIndexes().vehicleStreamers.Add(vehicle, id);
    else
        server_.StreamIndexes().vehicleStreamers.Remove(vehicle, id);
}

void PlayerStreaming::LeaveStreamerLists() {
    PlayerPool* pool = server_.GetPlayerPool();
    if (pool == nullptr) return;
    for (uint16_t other : players_.Ids()) {
        if (Player* target = pool->GetAt(other); target != nullptr && target != &player_)
            target->Streaming().NoteStreamer(player_.GetId(), false);
    }
}

void PlayerStreaming::LeaveIndexes() {
    const uint16_t id = player_.GetId();
    if (id >= kMaxPlayers) return;
    server_.StreamIndexes().playerGrid.Remove(id);
    LeaveStreamerLists();
    for (uint16_t vehicle : vehicles_.Ids()) server_.StreamIndexes().vehicleStreamers.Remove(vehicle, id);
}

}  // namespace velt
