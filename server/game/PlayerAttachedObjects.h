#pragma once

// The objects a player wears, one per slot: set and removed by the scripts, shown to him and to
// the players who see him, and sent along when he streams in for another player.

#include <array>
#include <cstddef>
#include <cstdint>

#include "server/shared/VectorMath.h"

namespace velt {

class BitStream;
class GameServer;
class Player;

// One object worn by a player; 52 bytes on the wire.
struct AttachedObjectSlot {
    static constexpr size_t kSize = 52;
    int32_t model = 0;
    int32_t bone = 0;
    Vector3 offset;
    Vector3 rotation;
    Vector3 scale;
    uint32_t colour1 = 0;
    uint32_t colour2 = 0;
};
void WriteAttachedObjectSlot(BitStream& bs, const AttachedObjectSlot& slot);

inline constexpr int kAttachedObjectSlots = 10;

class PlayerAttachedObjects {
public:
    PlayerAttachedObjects(GameServer& server, Player& player) : server_(server), player_(player) {}
    PlayerAttachedObjects(const PlayerAttachedObjects&) = delete;
    PlayerAttachedObjects& operator=(const PlayerAttachedObjects&) = delete;

    // Every slot free; nothing is sent.
    void Reset();

    // A slot outside 0..9 is ignored. Setting or removing tells him and his streamers.
    void Set(int slot, const AttachedObjectSlot& object);
    void Remove(int slot);
    // Every used slot removed, in slot order.
    void RemoveAll();
    bool IsSlotUsed(int slot) const;
    // A used slot to one player who is streaming him in.
    void SendTo(int slot, uint16_t to);

private:
    void Send(int slot, bool used, uint16_t to, bool toStreamers);

    GameServer& server_;
    Player& player_;
    std::array<AttachedObjectSlot, kAttachedObjectSlots> objects_{};
    std::array<bool, kAttachedObjectSlots> used_{};
};

}  // namespace velt
