/*
 * Keeps a player's weapons by slot: SlotOf maps a weapon id to its slot, Arm and StoreUpdate write
 * the slot arrays, and Reset zeroes them and restores the default skill levels.
 */
#include "server/game/PlayerWeapons.h"

namespace velt {

void PlayerWeapons::Reset() {
    weapons_.fill(0);
    ammo_.fill(0);
    armed_ = 0;
    skillLevels_.fill(kDefaultSkillLevel);
}

// The tests run in rising order, so each needs only an upper bound: 30 misses the 28, 29, 32 test
// and lands in slot 5.
int PlayerWeapons::SlotOf(int weapon) {
    if (weapon < 0) return -1;
    if (weapon <= 1) return 0;
    if (weapon <= 9) return 1;
    if (weapon <= 15) return 10;
    if (weapon <= 18) return 8;
    if (weapon <= 21) return -1;
    if (weapon <= 24) return 2;
    if (weapon <= 27) return 3;
    if (weapon == 28 || weapon == 29 || weapon == 32) return 4;
    if (weapon <= 31) return 5;
    if (weapon <= 34) return 6;
    if (weapon <= 38) return 7;
    if (weapon == 39) return 8;
    if (weapon == 40) return 12;
    if (weapon <= 43) return 9;
    if (weapon <= 46) return 11;
    return -1;
}

int PlayerWeapons::Arm(uint8_t weapon) {
    const int slot = SlotOf(weapon);
    if (slot < 0) return slot;
    weapons_[slot] = weapon;
    armed_ = weapon;
    return slot;
}

void PlayerWeapons::StoreUpdate(const WeaponsUpdateRecord& record) {
    // The targets are taken even when the update names no slot; slots it does not name keep their
    // values.
    targetPlayer_ = record.targetPlayerId;
    targetActor_ = record.targetActorId;
    for (int slot = 0; slot < kWeaponSlots; ++slot) {
        if (!record.present[slot]) continue;
        weapons_[slot] = record.weaponId[slot];
        ammo_[slot] = record.ammo[slot];
    }
}

bool PlayerWeapons::SetSkillLevel(int32_t skill, uint16_t level) {
    if (skill < 0 || skill >= kSkillLevels) return false;
    skillLevels_[skill] = int16_t(level);
    return true;
}

}  // namespace velt
