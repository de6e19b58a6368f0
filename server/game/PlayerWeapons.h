#pragma once

// A player's weapons as his client last reported them: the weapon and ammunition of each slot, the
// one in his hands, his aim targets, his last shot and his weapon skill levels.

#include <array>
#include <cstdint>

#include "server/game/PlayerState.h"
#include "server/shared/SyncRecords.h"

namespace velt {

inline constexpr int kSkillLevels = 11;
inline constexpr int16_t kDefaultSkillLevel = 999;

class PlayerWeapons {
public:
    PlayerWeapons() { Reset(); }

    // Slots, the armed weapon and the skill levels back to those of a player who just joined. The
    // aim targets and the last shot stay until the client reports new ones.
    void Reset();

    // The weapon's slot, -1 for a weapon without one.
    static int SlotOf(int weapon);

    uint8_t Get(int slot) const { return slot >= 0 && slot < kWeaponSlots ? weapons_[slot] : 0; }
    int32_t Ammo(int slot) const { return slot >= 0 && slot < kWeaponSlots ? ammo_[slot] : 0; }
    uint8_t Armed() const { return armed_; }
    // The weapon into its slot and into his hands; its slot, or -1 (nothing changed) for a weapon
    // without one.
    int Arm(uint8_t weapon);
    void Disarm() { armed_ = 0; }

    // Aim targets and the weapon and ammunition of every slot the update names.
    void StoreUpdate(const WeaponsUpdateRecord& record);
    uint16_t TargetPlayer() const { return targetPlayer_; }
    uint16_t TargetActor() const { return targetActor_; }

    void NoteShot(uint32_t ms, uint8_t weapon) {
        lastShotTime_ = ms;
        lastShotWeapon_ = weapon;
    }
    void StoreLastShot(const BulletSyncRecord& record) { lastShot_ = record; }
    const BulletSyncRecord& LastShot() const { return lastShot_; }

    // False for a skill outside 0..10.
    bool SetSkillLevel(int32_t skill, uint16_t level);
    const std::array<int16_t, kSkillLevels>& SkillLevels() const { return skillLevels_; }

private:
    std::array<uint8_t, kWeaponSlots> weapons_{};
    std::array<int32_t, kWeaponSlots> ammo_{};
    uint8_t armed_ = 0;
    uint16_t targetPlayer_ = kNoPlayer;
    uint16_t targetActor_ = kNoPlayer;
    uint32_t lastShotTime_ = 0;
    uint8_t lastShotWeapon_ = 0;
    BulletSyncRecord lastShot_;
    std::array<int16_t, kSkillLevels> skillLevels_{};
};

}  // namespace velt
