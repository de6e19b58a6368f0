/*
 * Send helpers for natives: three floats written in x, y, z order, and a world-channel RPC to one
 * player.
 */
#include "server/natives/NativeSends.h"

#include <cassert>

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/runtime/ScriptNativeArgs.h"
#include "server/shared/GameRpc.h"

namespace velt {

void WriteFloats(BitStream& bs, const Vector3& v) {
    bs.Write(v.x);
    bs.Write(v.y);
    bs.Write(v.z);
}

void SendToPlayer(uint8_t rpcId, const BitStream& bs, cell player) {
    // The assert is the only check; callers must have found the player first.
    assert(TheGameServer != nullptr);
    TheGameServer->SendRpcToPlayer(rpcId, &bs, NativeId(player), RpcChannel::World);
}

}  // namespace velt
