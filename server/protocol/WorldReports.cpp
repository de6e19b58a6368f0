/*
 * Turns client reports of pickups and actor damage into script callbacks after checking them
 * against the server's state. For a pickup report, the pickup must be in use and within the
 * sender's reach. Reach is measured from his last synced position or, if set, the position the
 * server last gave him, and grows with the time since that position was known. A far report is
 * counted and sometimes logged instead of raising OnPlayerPickUpPickup. An actor damage report
 * needs a connected sender and an existing actor, then raises OnPlayerGiveDamageActor.
 */
#include "server/protocol/WorldReports.h"

#include "net/util/BitStream.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/protocol/RpcCall.h"
#include "server/runtime/RaiseCallback.h"
#include "server/runtime/ScriptServices.h"
#include "server/world/WorldPools.h"

namespace velt {

namespace {

// The distance from `where` to `target` is within the reach that `ms` since `where` was known
// allows. False for a NaN anywhere.
bool WithinReach(const Vector3& where, uint32_t ms, const Vector3& target) {
    // The time is capped at kPickupReachMaxMs: 500 ms gives 15 + 100 × 0.5 = 65 m of reach, and
    // any gap of 2000 ms or more gives 215 m.
    const float seconds = float(ms < kPickupReachMaxMs ? ms : kPickupReachMaxMs) / 1000.0f;
    const float reach = kPickupReachMetres + kPickupReachSpeed * seconds;
    const Vector3 d{target.x - where.x, target.y - where.y, target.z - where.z};
    // Comparing squared lengths avoids a square root, and a NaN makes the comparison false.
    return VectorLengthSquared(d) <= reach * reach;
}

bool CanReachPickup(const Player& player, uint32_t now, const Vector3& pickup) {
    // The unsigned difference wraps for a stamp later than now, and the cap then gives the full
    // reach.
    if (WithinReach(player.GetPosition(), now - player.GetPositionTime(), pickup)) return true;
    return player.IsServerPositionSet() &&
           WithinReach(player.GetServerPosition(), now - player.GetServerPositionTime(), pickup);
}

void DropFarPickupReport(GameServer& server, Player& player, int32_t pickup, const Vector3& where) {
    const uint32_t count = player.CountFarPickupReport();
    // Powers of two: a client that keeps trying cannot flood the log.
    if ((count & (count - 1)) != 0) return;
    // The distance logged is from the last synced position, even when the server-set one was also
    // tried.
    const Vector3& at = player.GetPosition();
    const Vector3 d{where.x - at.x, where.y - at.y, where.z - at.z};
    const PlayerPool* pool = server.GetPlayerPool();
    LogPrintf("[pickup] dropped a report of pickup %d from %s (id %u), %.0f m from it (%u dropped)", pickup,
              pool != nullptr ? pool->GetName(player.GetId()) : "", unsigned(player.GetId()),
              double(VectorLength(d)), count);
}

}  // namespace

void RpcPickupPickedUp(RpcCallParams* params) {
    GameServer* server = TheGameServer;
    uint16_t player = kNoPlayer;
    BitStream bs;
    Player* sender = server != nullptr ? OpenSenderCall(params, false, player, bs) : nullptr;
    int32_t pickup = 0;
    if (sender == nullptr || !bs.Read(pickup)) return;
    PickupPool* pickups = server->GetPickupPool();
    if (pickups == nullptr || !pickups->IsUsed(pickup)) return;
    const Vector3& where = pickups->GetRow(pickup).position;
    // Returning the void call drops the report after counting it and perhaps logging it.
    if (!CanReachPickup(*sender, server->GetTickMs(), where))
        return DropFarPickupReport(*server, *sender, pickup, where);
    RaiseCallback(
        *server, {.gameModeFirst = true}, [&] { return StillConnected(*server, player); },
        [&](auto& side) { return side.OnPlayerPickUpPickup(player, pickup); });
}

void RpcActorDamage(RpcCallParams* params) {
    GameServer* server = TheGameServer;
    if (server == nullptr) return;
    const uint16_t player = RpcConnectedSender(params, false);
    BitStream bs;
    if (player == kNoPlayer || !OpenRpcPayload(params, bs)) return;
    bool unused = false;
    uint16_t actor = kNoActor;
    float amount = 0.0f;
    int32_t weapon = 0;
    int32_t bodyPart = 0;
    if (!bs.Read(unused) || !bs.Read(actor) || !bs.Read(amount) || !bs.Read(weapon) || !bs.Read(bodyPart))
        return;
    ActorPool* actors = server->GetActorPool();
    // Only an actor the pool holds reaches the scripts.
    if (actors == nullptr || !actors->Exists(actor)) return;
    // Both sides hear it; the first filterscript that handles it only ends the filterscripts' walk.
    RaiseCallback(
        *server, {}, [&] { return StillConnected(*server, player); },
        [&](auto& side) { return side.OnPlayerGiveDamageActor(player, actor, amount, weapon, bodyPart); });
}

}  // namespace velt
