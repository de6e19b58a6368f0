// Streaming one entity in or out for one player: his client is told, the streamed-in set and the
// audiences follow, and the stream callbacks run where the entity kind has them.

#include "server/game/PlayerStreaming.h"

#include <cassert>

#include "server/console/ConsoleVariables.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/game/Streaming.h"
#include "server/game/StreamingIndexes.h"
#include "server/runtime/RaiseCallback.h"
#include "server/runtime/ScriptServices.h"
#include "server/world/ActorPool.h"
#include "server/world/PickupPool.h"
#include "server/world/TextLabelPool.h"
#include "server/world/VehiclePool.h"

namespace velt {

// Each set gets its id range and a cap; labels and pickups take their id range for both, and their
// stream-in never asks IsFull.
PlayerStreaming::PlayerStreaming(GameServer& server, Player& player)
    : server_(server),
      player_(player),
      players_(kMaxPlayers, kMaxStreamedPlayers),
      vehicles_(kMaxVehicles, kMaxStreamedVehicles),
      labels_(kMaxLabels, kMaxLabels),
      pickups_(kMaxPickups, kMaxPickups),
      actors_(kMaxActors, kMaxStreamedActors) {}

uint32_t PlayerStreaming::Now() const { return server_.GetTickMs(); }

void PlayerStreaming::Reset() {
    LeaveStreamerLists();
    players_.Clear();
    // The held vehicles' audience entries go before vehicles_ is cleared, while its ids can still
    // be walked; a retired player or an id outside 0..999 skips that step.
    if (!player_.IsRetired() && player_.GetId() < kMaxPlayers) {
        for (uint16_t vehicle : vehicles_.Ids())
            server_.StreamIndexes().vehicleStreamers.Remove(vehicle, player_.GetId());
    }
    vehicles_.Clear();
    labels_.Clear();
    pickups_.Clear();
    actors_.Clear();
    // Both timers restart, so the next pass waits a full stream_rate.
    lastPass_ = lastMarkers_ = Now();
}

void PlayerStreaming::PassWhenDue(uint32_t now) {
    // The signed difference survives tick wraparound: lastPass_ 0xFFFFFF00 and now 0x100 give 512.
    // With a stream_rate of 1000 the pass runs only once more than 1000 ms have gone, and a now
    // earlier than lastPass_ gives a negative difference and waits.
    if (int32_t(now - lastPass_) <= server_.Settings().streamRate) return;
    Pass();
    lastPass_ = now;
}

// ---- players --------------------------------------------------------------------------------

void PlayerStreaming::StreamInPlayer(uint16_t other) {
    const uint16_t id = player_.GetId();
    if (player_.IsRetired() || other >= kMaxPlayers || other == id || players_.Contains(other)) return;
    if (players_.IsFull() || player_.IsDownloading()) return;
    PlayerPool* pool = server_.GetPlayerPool();
    Player* target = pool != nullptr ? pool->GetAt(other) : nullptr;
    if (target == nullptr) return;
    // The client hears of the other player before any set changes; the target's streamer list then
    // gains this player so his relays reach him, and the callback runs last.
    target->SendStreamIn(id);
    players_.Add(other);
    target->Streaming().NoteStreamer(id, true);
    RaiseAbout(server_, player_, [&](auto& side) { return side.OnPlayerStreamIn(other, id); });
}

void PlayerStreaming::StreamOutPlayer(uint16_t other) {
    if (!players_.Contains(other)) return;
    const uint16_t id = player_.GetId();
    if (PlayerPool* pool = server_.GetPlayerPool(); pool != nullptr) {
        // A retired player's client is not told, but the target still drops him from its streamer
        // list.
        if (!player_.IsRetired()) pool->SendPlayerStreamOut(other, id);
        if (Player* target = pool->GetAt(other)) target->Streaming().NoteStreamer(id, false);
    }
    players_.Remove(other);
    // A retired player raises no stream-out callback; the set loses the id either way.
    if (player_.IsRetired()) return;
    RaiseAbout(server_, player_, [&](auto& side) { return side.OnPlayerStreamOut(other, id); });
}

void PlayerStreaming::ForgetPlayer(uint16_t other) {
    // Takes the other player off this one's streamer list, since he no longer sees him, then off
    // the held set.
    NoteStreamer(other, false);
    players_.Remove(other);
}

void PlayerStreaming::NoteStreamer(uint16_t viewer, bool streams) {
    // The check exists only in builds without NDEBUG.
    assert(viewer != player_.GetId());  // nobody streams himself
    if (streams)
        InsertSortedId(streamers_, viewer);
    else
        EraseSortedId(streamers_, viewer);
}

// ---- vehicles -------------------------------------------------------------------------------

void PlayerStreaming::StreamInVehicle(uint16_t vehicle, bool checkDistance) {
    if (player_.IsRetired() || vehicle >= kMaxVehicles || vehicles_.Contains(vehicle)) return;
    if (vehicles_.IsFull() || player_.IsDownloading()) return;
    VehiclePool* vehicles = server_.GetVehiclePool();
    Vehicle* v = vehicles != nullptr ? vehicles->Get(vehicle) : nullptr;
    if (v == nullptr) return;
    const Vector3& position = player_.GetPosition();
    if (checkDistance) {
        const float range = server_.Settings().streamDistance;
        const Vector3& at = v->GetPosition();
        // The negated test also refuses a NaN distance. Height is ignored: with stream_distance
        // 300, offsets of 200 and 250 give 102500 against 90000, so the vehicle stays out.
        if (!(SquaredDistance2D(position.x, position.y, at.x, at.y) <= range * range)) return;
    }
    const uint16_t id = player_.GetId();
    // The vehicle is spawned on his client before it is noted as held.
    v->SpawnForPlayer(id);
    NoteStreamedVehicle(vehicle, true);
    RaiseAbout(server_, player_, [&](auto& side) { return side.OnVehicleStreamIn(vehicle, id); });
}

void PlayerStreaming::StreamOutVehicle(uint16_t vehicle) {
    if (!vehicles_.Contains(vehicle)) return;
    const uint16_t id = player_.GetId();
    // A retired player's client is not told, but NoteStreamedVehicle still runs.
    if (VehiclePool* vehicles = server_.GetVehiclePool(); vehicles != nullptr && !player_.IsRetired())
        vehicles->RemoveForPlayer(vehicle, id);
    NoteStreamedVehicle(vehicle, false);
    if (player_.IsRetired()) return;
    RaiseAbout(server_, player_, [&](auto& side) { return side.OnVehicleStreamOut(vehicle, id); });
}

// ---- global labels --------------------------------------------------------------------------

void PlayerStreaming::StreamInLabel(uint16_t label) {
    // Labels and pickups have no cap, no download check and no callback; the pool must report the
    // id in use.
    if (player_.IsRetired() || label >= kMaxLabels || labels_.Contains(label)) return;
    TextLabelPool* labels = server_.GetTextLabelPool();
    if (labels == nullptr || !labels->IsUsed(label)) return;
    labels->ShowForPlayer(label, player_.GetId());
    labels_.Add(label);
}

void PlayerStreaming::StreamOutLabel(uint16_t label) {
    if (!labels_.Contains(label)) return;
    if (TextLabelPool* labels = server_.GetTextLabelPool(); labels != nullptr && !player_.IsRetired())
        labels->HideForPlayer(label, player_.GetId());
    labels_.Remove(label);
}

// ---- pickups --------------------------------------------------------------------------------

void PlayerStreaming::StreamInPickup(uint16_t pickup) {
    if (player_.IsRetired() || pickup >= kMaxPickups || pickups_.Contains(pickup)) return;
    PickupPool* pickups = server_.GetPickupPool();
    if (pickups == nullptr || !pickups->IsUsed(pickup)) return;
    pickups->StreamIn(pickup, player_.GetId());
    pickups_.Add(pickup);
}

void PlayerStreaming::StreamOutPickup(uint16_t pickup) {
    if (!pickups_.Contains(pickup)) return;
    if (PickupPool* pickups = server_.GetPickupPool(); pickups != nullptr && !player_.IsRetired())
        pickups->StreamOut(pickup, player_.GetId());
    pickups_.Remove(pickup);
}

void PlayerStreaming::StreamOutAllPickups() {
    // A copy: each stream-out takes its id off the set's list.
    const std::vector<uint16_t> held(pickups_.Ids().begin(), pickups_.Ids().end());
    for (uint16_t pickup : held) StreamOutPickup(pickup);
}

// ---- actors ---------------------------------------------------------------------------------

void PlayerStreaming::StreamInActor(uint16_t actor) {
    // Actors follow the player and vehicle rules: capped, refused while he downloads, and
    // announced by callbacks.
    if (player_.IsRetired() || actor >= kMaxActors || actors_.Contains(actor)) return;
    if (actors_.IsFull() || player_.IsDownloading()) return;
    ActorPool* actors = server_.GetActorPool();
    if (actors == nullptr || !actors->Exists(actor)) return;
    const uint16_t id = player_.GetId();
    actors->StreamIn(actor, id);
    actors_.Add(actor);
    RaiseAbout(server_, player_, [&](auto& side) { return side.OnActorStreamIn(actor, id); });
}

void PlayerStreaming::StreamOutActor(uint16_t actor) {
    if (!actors_.Contains(actor)) return;
    const uint16_t id = player_.GetId();
    if (ActorPool* actors = server_.GetActorPool(); actors != nullptr && !player_.IsRetired())
        actors->StreamOut(actor, id);
    actors_.Remove(actor);
    if (player_.IsRetired()) return;
    RaiseAbout(server_, player_, [&](auto& side) { return side.OnActorStreamOut(actor, id); });
}

}  // namespace velt
