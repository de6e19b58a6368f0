#pragma once

// What the natives send the same way: floats in the wire's order, and an RPC to the one player an
// argument names.

#include <cstdint>

#include "server/shared/VectorMath.h"
#include "server/vm/vm.h"

namespace velt {

class BitStream;

void WriteFloats(BitStream& bs, const Vector3& v);

// Only after the player argument was found: then the game server exists.
void SendToPlayer(uint8_t rpcId, const BitStream& bs, cell player);

}  // namespace velt
