/*
 * Holds a player's attached-object slots with a used flag for each, and sends each change to
 * clients. Set and Remove update one slot and send it to the player's streamers and to the player;
 * RemoveAll removes each used slot in turn; SendTo replays one used slot to a single player
 * streaming him in. Every send goes through Send, which writes the owner id, the slot, the used
 * flag and, for a used slot only, the slot's data.
 */
#include "server/game/PlayerAttachedObjects.h"

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/shared/GameRpc.h"
#include "server/shared/VectorWire.h"

namespace velt {

void WriteAttachedObjectSlot(BitStream& bs, const AttachedObjectSlot& slot) {
    bs.Write(slot.model);
    bs.Write(slot.bone);
    WriteVector(bs, slot.offset);
    WriteVector(bs, slot.rotation);
    WriteVector(bs, slot.scale);
    bs.Write(slot.colour1);
    bs.Write(slot.colour2);
}

void PlayerAttachedObjects::Reset() {
    objects_.fill(AttachedObjectSlot{});
    used_.fill(false);
}

void PlayerAttachedObjects::Send(int slot, bool used, uint16_t to, bool toStreamers) {
    BitStream bs;
    bs.Write(player_.GetId());
    bs.Write(uint32_t(slot));
    bs.Write(used);
    // A removed slot carries only the false flag, with no slot data.
    if (used) WriteAttachedObjectSlot(bs, objects_[slot]);
    if (toStreamers) {
        player_.SendRpcToStreamers(RPC_AttachedObjectSet, bs);
        player_.SendRpcToSelf(RPC_AttachedObjectSet, bs);
    } else if (!player_.IsRetired()) {
        server_.SendRpcToPlayer(RPC_AttachedObjectSet, &bs, to, RpcChannel::World);
    }
}

void PlayerAttachedObjects::Set(int slot, const AttachedObjectSlot& object) {
    // Out-of-range slots such as -1 or kAttachedObjectSlots are ignored without a send.
    if (slot < 0 || slot >= kAttachedObjectSlots) return;
    objects_[slot] = object;
    used_[slot] = true;
    Send(slot, true, player_.GetId(), true);
}

void PlayerAttachedObjects::Remove(int slot) {
    if (slot < 0 || slot >= kAttachedObjectSlots) return;
    objects_[slot] = {};
    used_[slot] = false;
    Send(slot, false, player_.GetId(), true);
}

void PlayerAttachedObjects::RemoveAll() {
    for (int slot = 0; slot < kAttachedObjectSlots; ++slot) {
        if (used_[slot]) Remove(slot);
    }
}

bool PlayerAttachedObjects::IsSlotUsed(int slot) const {
    return slot >= 0 && slot < kAttachedObjectSlots && used_[slot];
}

void PlayerAttachedObjects::SendTo(int slot, uint16_t to) {
    if (!IsSlotUsed(slot)) return;
    Send(slot, true, to, false);
}

}  // namespace velt
