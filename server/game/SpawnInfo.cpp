/*
 * Packs a SpawnInfo into a fixed 50-byte block and unpacks it again, with the encoder and decoder
 * using the same offsets. WriteSpawnInfo encodes into a stack buffer of kSize bytes and appends it
 * whole to a bit stream.
 */
#include "server/game/SpawnInfo.h"

#include "common/LittleEndian.h"
#include "net/util/BitStream.h"

namespace velt {

void EncodeSpawnInfo(const SpawnInfo& info, uint8_t* out) {
    out[0] = info.team;
    // Signed fields go through their unsigned bit pattern, so -1 is written as 0xFFFFFFFF and
    // decodes back to -1.
    WriteU32(out + 1, uint32_t(info.skin));
    WriteU32(out + 5, uint32_t(info.customSkin));
    out[9] = info.reserved;
    WriteF32(out + 10, info.position.x);
    WriteF32(out + 14, info.position.y);
    WriteF32(out + 18, info.position.z);
    WriteF32(out + 22, info.facingAngle);
    // Weapons take bytes 26..37 and ammo 38..49 in 4-byte slots, so the last byte written is 49
    // and the block is exactly kSize.
    for (int i = 0; i < 3; ++i) WriteU32(out + 26 + 4 * i, uint32_t(info.weapons[i]));
    for (int i = 0; i < 3; ++i) WriteU32(out + 38 + 4 * i, uint32_t(info.ammo[i]));
}

void DecodeSpawnInfo(const uint8_t* in, SpawnInfo& info) {
    info.team = in[0];
    info.skin = int32_t(ReadU32(in + 1));
    info.customSkin = int32_t(ReadU32(in + 5));
    info.reserved = in[9];
    info.position = {ReadF32(in + 10), ReadF32(in + 14), ReadF32(in + 18)};
    info.facingAngle = ReadF32(in + 22);
    for (int i = 0; i < 3; ++i) info.weapons[i] = int32_t(ReadU32(in + 26 + 4 * i));
    for (int i = 0; i < 3; ++i) info.ammo[i] = int32_t(ReadU32(in + 38 + 4 * i));
}

void WriteSpawnInfo(BitStream& bs, const SpawnInfo& info) {
    uint8_t bytes[SpawnInfo::kSize];
    EncodeSpawnInfo(info, bytes);
    bs.WriteBytes(bytes, int32_t(sizeof bytes));
}

}  // namespace velt
