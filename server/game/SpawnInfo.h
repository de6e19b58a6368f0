#pragma once

// A player class, or the spawn description the scripts give a player: 50 bytes on the wire.

#include <array>
#include <cstddef>
#include <cstdint>

#include "server/shared/VectorMath.h"

namespace velt {

class BitStream;

struct SpawnInfo {
    static constexpr size_t kSize = 50;
    uint8_t team = 0;  // 255: no team
    int32_t skin = 0;
    int32_t customSkin = 0;
    uint8_t reserved = 0;
    Vector3 position;
    float facingAngle = 0.0f;
    std::array<int32_t, 3> weapons{};
    std::array<int32_t, 3> ammo{};
};
void EncodeSpawnInfo(const SpawnInfo& info, uint8_t* out);  // exactly kSize bytes
void DecodeSpawnInfo(const uint8_t* in, SpawnInfo& info);
void WriteSpawnInfo(BitStream& bs, const SpawnInfo& info);

}  // namespace velt
