#pragma once

// A vector as the game's messages carry it: x, y and z, each a 32-bit float.

#include "net/util/BitStream.h"
#include "server/shared/VectorMath.h"

namespace velt {

inline void WriteVector(BitStream& bs, const Vector3& v) {
    bs.Write(v.x);
    bs.Write(v.y);
    bs.Write(v.z);
}

}  // namespace velt
