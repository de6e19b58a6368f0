/*
 * Keeps gang zone rectangles in id slots and writes the show, flash and id-only messages for them.
 * Every message goes out through Send, which broadcasts when the player is kEveryone and otherwise
 * sends to that one player.
 */
#include "server/world/GangZonePool.h"

#include <optional>

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/world/TextDrawAttributes.h"

namespace velt {

uint16_t GangZonePool::Create(const GangZoneRect& rect) {
    // Gives kNoGangZone when no slot is free; the rectangle is stored before the slot is marked
    // taken.
    const std::optional<uint16_t> id = ids_.FirstFree();
    if (!id) return kNoGangZone;
    rects_[*id] = rect;
    ids_.Take(*id);
    return *id;
}

void GangZonePool::Destroy(uint16_t id) {
    // Ids not in use are ignored, so destroying twice does nothing.
    if (!Exists(id)) return;
    ids_.Release(id);
    HideForAll(id);
}

void GangZonePool::Show(uint16_t player, uint16_t id, uint32_t colour) {
    if (!Exists(id)) return;
    const GangZoneRect& rect = rects_[id];
    BitStream bs;
    bs.Write(id);
    bs.Write(rect.minX);
    bs.Write(rect.minY);
    bs.Write(rect.maxX);
    bs.Write(rect.maxY);
    // Colours are written with their bytes in reversed order.
    bs.Write(ReverseColourBytes(colour));
    Send(RPC_GangZoneShow, bs, player);
}

void GangZonePool::Flash(uint16_t player, uint16_t id, uint32_t colour) {
    if (!Exists(id)) return;
    BitStream bs;
    bs.Write(id);
    bs.Write(ReverseColourBytes(colour));
    Send(RPC_GangZoneFlash, bs, player);
}

// Sends only the id, with no check that it is in use.
void GangZonePool::SendId(uint8_t rpcId, uint16_t player, uint16_t id) {
    BitStream bs;
    bs.Write(id);
    Send(rpcId, bs, player);
}

void GangZonePool::Send(uint8_t rpcId, const BitStream& bs, uint16_t player) {
    if (player == kEveryone)
        server_.SendRpcToAll(rpcId, &bs, kEveryone, RpcChannel::World);
    else
        server_.SendRpcToPlayer(rpcId, &bs, player, RpcChannel::World);
}

}  // namespace velt
