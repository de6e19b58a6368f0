/*
 * Creates and frees pickups and writes their create and destroy messages. Create stores the row
 * and world under the lowest free id. Destroy first streams the pickup out of every connected
 * player that has it, through that player's own streaming state, and only then releases the id.
 * That order means no player is left holding a pickup whose id is reused. StreamIn and StreamOut
 * send nothing for an unused id.
 */
#include "server/world/PickupPool.h"

#include <optional>

#include "net/util/BitStream.h"
#include "server/game/Player.h"
#include "server/shared/GameRpc.h"
#include "server/world/ConnectedPlayers.h"

namespace velt {

int32_t PickupPool::Create(int32_t model, int32_t type, const Vector3& position, int32_t virtualWorld) {
    const std::optional<uint16_t> id = ids_.FirstFree();
    if (!id) return kNoPickup;
    // Destroy leaves the old row in place; it is overwritten here on reuse.
    rows_[*id] = PickupRow{model, type, position};
    virtualWorld_[*id] = virtualWorld;
    ids_.Take(*id);
    return *id;
}

int PickupPool::Destroy(int32_t id) {
    if (!IsUsed(id)) return 0;
    ForEachConnectedPlayer(server_, [id](uint16_t, Player& player) {
        if (player.Streaming().IsPickupStreamedIn(uint16_t(id)))
            player.Streaming().StreamOutPickup(uint16_t(id));
    });
    ids_.Release(uint16_t(id));
    // The row itself stays, but GetVirtualWorld reads 0 for an unused id anyway.
    virtualWorld_[size_t(id)] = 0;
    return 1;
}

void PickupPool::StreamIn(int32_t id, uint16_t player) {
    if (!IsUsed(id)) return;
    const PickupRow& row = rows_[size_t(id)];
    BitStream bs;
    // The id goes out as the full int32.
    bs.Write(id);
    bs.Write(row.model);
    bs.Write(row.type);
    bs.Write(row.position.x);
    bs.Write(row.position.y);
    bs.Write(row.position.z);
    server_.SendRpcToPlayer(RPC_PickupCreate, &bs, player, RpcChannel::World);
}

void PickupPool::StreamOut(int32_t id, uint16_t player) {
    if (!IsUsed(id)) return;
    BitStream bs;
    bs.Write(id);
    server_.SendRpcToPlayer(RPC_PickupDestroy, &bs, player, RpcChannel::World);
}

}  // namespace velt
