#pragma once

// What the natives send the same way: floats in the wire's order, and an RPC to the one player an
// argument names.

#include <cassert>
#include <cstdint>

#include "net/BitStream.h"
#include "server/game/GameServer.h"
#include "server/runtime/ScriptNativeArgs.h"
#include "server/shared/GameRpc.h"
#include "server/shared/VectorMath.h"
#include "server/vm/vm.h"

namespace velt {

inline void WriteFloats(BitStream& bs, const Vector3& v) {
    bs.Write(v.x);
    bs.Write(v.y);
    bs.Write(v.z);
}

// Only after the player argument was found: then the game server exists.
inline void SendToPlayer(uint8_t rpcId, const BitStream& bs, cell player) {
    assert(TheGameServer != nullptr);
    TheGameServer->SendRpcToPlayer(rpcId, &bs, NativeId(player), RpcChannel::World);
}

}  // namespace velt
