#pragma once

// What one player has streamed in of the other players, the vehicles, the global labels, the
// pickups and the actors, who streams him, and the pass that decides what is near enough to be
// shown (Streaming.cpp), with his radar markers (MapMarkers.cpp). Streaming an entity in or out
// tells his client, keeps the audiences the senders walk (StreamingIndex.cpp) and raises the
// scripts' stream callbacks where there are such.

#include <cstdint>
#include <span>
#include <vector>

#include "server/game/StreamedSet.h"

namespace velt {

class GameServer;
class Player;
class SpatialGrid;

// Streaming caps: a stream-in is refused while the count is already above these.
inline constexpr int32_t kMaxStreamedPlayers = 200;
inline constexpr int32_t kMaxStreamedVehicles = 700;
inline constexpr int32_t kMaxStreamedActors = 50;

class PlayerStreaming {
public:
    PlayerStreaming(GameServer& server, Player& player);
    PlayerStreaming(const PlayerStreaming&) = delete;
    PlayerStreaming& operator=(const PlayerStreaming&) = delete;

    // Nothing streamed in any more (his reset): he leaves the audiences of what he held. Those who
    // stream him keep him until their own reset.
    void Reset();

    // Which entities are near enough to be shown. The player runs it as he moves, at most once per
    // "stream_rate" milliseconds unless asked to run it now.
    void Pass();
    void PassWhenDue(uint32_t now);
    // Where the other human players are on the radar; at most one packet per 2500 ms.
    void SendMapMarkers();

    void StreamInPlayer(uint16_t other);
    void StreamOutPlayer(uint16_t other);
    // A player who left is no longer streamed in here, nor does he see this one any more; nothing
    // is sent (the client was told he left) and no callback is raised.
    void ForgetPlayer(uint16_t other);
    // Refused beyond the cap, while downloading, or (with checkDistance) out of range.
    void StreamInVehicle(uint16_t vehicle, bool checkDistance);
    void StreamOutVehicle(uint16_t vehicle);
    void StreamInLabel(uint16_t label);
    void StreamOutLabel(uint16_t label);
    void StreamInPickup(uint16_t pickup);
    void StreamOutPickup(uint16_t pickup);
    void StreamOutAllPickups();
    void StreamInActor(uint16_t actor);
    void StreamOutActor(uint16_t actor);
    // One global label, pickup or actor brought in line with the streaming rule for this player:
    // the pass runs them over every id, and a caller that knows which entities are near may run
    // them for those alone.
    void UpdateLabelStreaming(uint16_t label);
    void UpdatePickupStreaming(uint16_t pickup);
    void UpdateActorStreaming(uint16_t actor);

    bool IsPlayerStreamedIn(uint16_t other) const { return players_.Contains(other); }
    bool IsVehicleStreamedIn(uint16_t vehicle) const { return vehicles_.Contains(vehicle); }
    bool IsLabelStreamedIn(uint16_t label) const { return labels_.Contains(label); }
    bool IsPickupStreamedIn(uint16_t pickup) const { return pickups_.Contains(pickup); }
    bool IsActorStreamedIn(uint16_t actor) const { return actors_.Contains(actor); }
    int32_t StreamedPlayerCount() const { return players_.Count(); }
    int32_t StreamedVehicleCount() const { return vehicles_.Count(); }

    // The players who may have this one streamed in, in ascending id: the receivers of his relays
    // are found among these few rather than among every player. It may name a player who no
    // longer streams him (a reset), so a sender still asks each one.
    const std::vector<uint16_t>& Streamers() const { return streamers_; }
    // Another player's streaming telling this one that he streams him now, or no longer.
    void NoteStreamer(uint16_t viewer, bool streams);

    // After a change of his position or state: a passenger is measured where his vehicle is, so
    // the grid offers him to every pass.
    void UpdateGridEntry();
    // Out of the grid, of the streamer lists of the players he holds and of the audiences of the
    // vehicles he holds: he has left. The marks stay readable on his record.
    void LeaveIndexes();

private:
    // The steps of the pass, in its order after the markers: vehicles, players, labels, pickups,
    // actors.
    void StreamVehicles();
    void StreamPlayers();
    void StreamLabels();
    void StreamPickups();
    void StreamActors();
    // The players or vehicles near him in the grid and those he holds, in id order: the only ones
    // a pass can change. They are taken in the order a walk over every id would meet them, so the
    // messages and callbacks come in the same order.
    std::vector<uint16_t> PassCandidates(const StreamedSet& held, SpatialGrid& grid, float range) const;
    void NoteStreamedVehicle(uint16_t vehicle, bool streamed);
    void LeaveStreamerLists();
    uint32_t Now() const;

    GameServer& server_;
    Player& player_;
    StreamedSet players_;
    StreamedSet vehicles_;
    StreamedSet labels_;
    StreamedSet pickups_;
    StreamedSet actors_;
    std::vector<uint16_t> streamers_;
    uint32_t lastPass_ = 0;
    uint32_t lastMarkers_ = 0;
};

}  // namespace velt
