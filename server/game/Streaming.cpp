#include "server/game/Streaming.h"

#include <algorithm>
#include <vector>

#include "server/console/ConsoleVariables.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/game/PlayerStreaming.h"
#include "server/game/SpatialGrid.h"
#include "server/game/StreamingIndexes.h"
#include "server/world/ActorPool.h"
#include "server/world/PickupPool.h"
#include "server/world/TextLabelPool.h"
#include "server/world/VehicleModels.h"
#include "server/world/VehiclePool.h"

namespace velt {

// The pass runs its steps in a fixed order: map markers, vehicles, players, global labels,
// pickups, actors.
void PlayerStreaming::Pass() {
    if (player_.IsRetired()) return;
    if (server_.GetVehiclePool() == nullptr || server_.GetPlayerPool() == nullptr ||
        server_.GetTextLabelPool() == nullptr || server_.GetPickupPool() == nullptr)
        return;
    SendMapMarkers();
    if (player_.IsRetired()) return;
    StreamVehicles();
    if (player_.IsRetired()) return;
    StreamPlayers();
    // Labels follow the players just streamed, so they come after them.
    StreamLabels();
    StreamPickups();
    StreamActors();
}

std::vector<uint16_t> PlayerStreaming::PassCandidates(const StreamedSet& held, SpatialGrid& grid,
                                                      float range) const {
    std::vector<uint16_t> ids(held.Ids().begin(), held.Ids().end());
    const Vector3& position = player_.GetPosition();
    grid.Candidates(position.x, position.y, range, ids);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void PlayerStreaming::StreamVehicles() {
    const float range = server_.Settings().streamDistance;
    const float rangeSquared = range * range;
    const uint16_t self = player_.GetId();
    for (const uint16_t id : PassCandidates(vehicles_, server_.StreamIndexes().vehicleGrid, range)) {
        if (id == 0) continue;
        // The stream callbacks run scripts, which may kick this player or delete vehicles.
        VehiclePool* vehicles = server_.GetVehiclePool();
        PlayerPool* pool = server_.GetPlayerPool();
        if (player_.IsRetired() || vehicles == nullptr || pool == nullptr || id > vehicles->GetUpperIndex())
            return;
        const Vehicle* v = vehicles->Get(id);
        const bool considered = v != nullptr &&
                                vehicles->GetVirtualWorld(id) == pool->GetVirtualWorld(self) &&
                                !IsTrainCarriage(v->GetModel());
        if (considered) {
            const Vector3& at = v->GetPosition();
            const Vector3& position = player_.GetPosition();
            if (SquaredDistance2D(position.x, position.y, at.x, at.y) <= rangeSquared) {
                if (!vehicles_.Contains(id)) StreamInVehicle(id, false);
                continue;
            }
            // The vehicle he sits in stays, however far it went.
            if (id == player_.GetVehicleId()) continue;
        }
        if (vehicles_.Contains(id)) StreamOutVehicle(id);
    }
}

void PlayerStreaming::StreamPlayers() {
    const float range = server_.Settings().streamDistance;
    const float rangeSquared = range * range;
    const uint16_t self = player_.GetId();
    for (const uint16_t other : PassCandidates(players_, server_.StreamIndexes().playerGrid, range)) {
        // The stream callbacks run scripts, which may kick either player or end the pools' use.
        PlayerPool* pool = server_.GetPlayerPool();
        if (player_.IsRetired() || pool == nullptr || other > pool->GetUpperIndex()) return;
        if (other == self) continue;
        Player* target = pool->IsConnected(other) ? pool->GetAt(other) : nullptr;
        const uint8_t state = target != nullptr ? target->GetState() : uint8_t(PLAYER_STATE_NONE);
        if (state != PLAYER_STATE_NONE && state != PLAYER_STATE_SPECTATING &&
            pool->GetVirtualWorld(other) == pool->GetVirtualWorld(self)) {
            Vector3 where = target->GetPosition();
            if (state == PLAYER_STATE_PASSENGER) {
                // A passenger is where his vehicle is; without it there is nothing to measure, and
                // what he is to this player stays as it was until he syncs again.
                VehiclePool* vehicles = server_.GetVehiclePool();
                if (vehicles == nullptr || !vehicles->GetPosition(target->GetVehicleId(), where)) continue;
            }
            const Vector3& position = player_.GetPosition();
            if (SquaredDistance2D(position.x, position.y, where.x, where.y) <= rangeSquared) {
                if (!players_.Contains(other)) StreamInPlayer(other);
                continue;
            }
        }
        if (players_.Contains(other)) StreamOutPlayer(other);
    }
}

void PlayerStreaming::StreamLabels() {
    for (uint16_t label = 0; label < kMaxLabels && !player_.IsRetired(); ++label) {
        // A label that does not exist and that he does not hold has nothing to change; most of
        // the ids are such, every pass of every player.
        const TextLabelPool* labels = server_.GetTextLabelPool();
        if (!labels_.Contains(label) && (labels == nullptr || !labels->IsUsed(label))) continue;
        UpdateLabelStreaming(label);
    }
}

void PlayerStreaming::UpdateLabelStreaming(uint16_t label) {
    TextLabelPool* labels = server_.GetTextLabelPool();
    PlayerPool* pool = server_.GetPlayerPool();
    const TextLabel* record = labels != nullptr ? labels->Get(label) : nullptr;
    bool shown = false;
    if (record != nullptr && pool != nullptr) {
        // An attached label's position is an offset: it goes where its player or vehicle goes.
        if (record->attachedPlayer != kLabelNotAttached) {
            shown = IsPlayerStreamedIn(record->attachedPlayer);
        } else if (record->attachedVehicle != kLabelNotAttached) {
            shown = IsVehicleStreamedIn(record->attachedVehicle);
        } else {
            const Vector3& at = record->position;
            shown = record->virtualWorld == pool->GetVirtualWorld(player_.GetId()) &&
                    player_.GetSquaredDistanceFromPoint(at.x, at.y, at.z) <=
                        record->drawDistance * record->drawDistance;
        }
    }
    if (shown)
        StreamInLabel(label);
    else
        StreamOutLabel(label);
}

void PlayerStreaming::StreamPickups() {
    for (int32_t i = 0; i < kMaxPickups && !player_.IsRetired(); ++i) {
        PickupPool* pickups = server_.GetPickupPool();
        if (pickups == nullptr || i > pickups->GetUpperIndex()) return;
        UpdatePickupStreaming(uint16_t(i));
    }
}

void PlayerStreaming::UpdatePickupStreaming(uint16_t pickup) {
    PickupPool* pickups = server_.GetPickupPool();
    PlayerPool* pool = server_.GetPlayerPool();
    bool near = false;
    if (pickups != nullptr && pool != nullptr && pickups->IsUsed(pickup)) {
        const int32_t world = pickups->GetVirtualWorld(pickup);
        const Vector3& at = pickups->GetRow(pickup).position;
        const float range = server_.Settings().streamDistance;
        near = (world == kEveryWorld || world == pool->GetVirtualWorld(player_.GetId())) &&
               player_.GetSquaredDistance2DFromPoint(at.x, at.y) <= range * range;
    }
    if (near)
        StreamInPickup(pickup);
    else
        StreamOutPickup(pickup);
}

void PlayerStreaming::StreamActors() {
    for (int32_t i = 0; i < kMaxActors && !player_.IsRetired(); ++i) {
        // The stream callbacks run scripts, which may create and destroy actors.
        ActorPool* actors = server_.GetActorPool();
        if (actors == nullptr || i > actors->GetUpperIndex()) return;
        UpdateActorStreaming(uint16_t(i));
    }
}

void PlayerStreaming::UpdateActorStreaming(uint16_t actor) {
    ActorPool* actors = server_.GetActorPool();
    PlayerPool* pool = server_.GetPlayerPool();
    const Actor* record = actors != nullptr ? actors->GetAt(actor) : nullptr;
    bool near = false;
    if (record != nullptr && pool != nullptr) {
        const float range = server_.Settings().streamDistance;
        const Vector3& position = player_.GetPosition();
        near = actors->GetVirtualWorld(actor) == pool->GetVirtualWorld(player_.GetId()) &&
               record->GetSquaredDistance2DFromPoint(position.x, position.y) <= range * range;
    }
    if (near)
        StreamInActor(actor);
    else
        StreamOutActor(actor);
}

}  // namespace velt
