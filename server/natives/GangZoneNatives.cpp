/*
 * Turns gang-zone pool operations into script natives. Every native except GangZoneCreate first
 * goes through PoolWith, which yields the pool only when it exists and the id names a live zone;
 * the per-player forms also require a connected player. Show, hide, flash and stop-flash share
 * four templates bound to GangZonePool member functions. Each table row therefore picks both the
 * argument shape and the pool call it makes.
 */
#include "server/natives/GangZoneNatives.h"

#include "server/natives/NativeArgs.h"
#include "server/world/GangZonePool.h"

namespace velt {

namespace {

// The pool when the id argument names one of its zones, else null.
GangZonePool* PoolWith(cell zone) {
    GangZonePool* pool = GangZones();
    // Checking existence here means the pool's member functions only ever receive a zone it holds.
    return pool != nullptr && pool->Exists(NativeId(zone)) ? pool : nullptr;
}

// GangZoneCreate(Float:minx, Float:miny, Float:maxx, Float:maxy): the id; -1 when full or without
// a pool.
cell n_GangZoneCreate(VmInstance*, const cell* params) {
    GangZonePool* pool = GangZones();
    if (pool == nullptr) return -1;
    const uint16_t id = pool->Create(
        {CellToFloat(params[1]), CellToFloat(params[2]), CellToFloat(params[3]), CellToFloat(params[4])});
    // The pool reports a full table with kNoGangZone, which scripts see as -1.
    return id != kNoGangZone ? id : -1;
}

cell n_GangZoneDestroy(VmInstance*, const cell* params) {
    GangZonePool* pool = PoolWith(params[1]);
    if (pool == nullptr) return 0;
    // PoolWith has already confirmed the zone, so once the pool exists the destroy reports 1.
    pool->Destroy(NativeId(params[1]));
    return 1;
}

// (player, zone, colour): show and flash for one player.
template <void (GangZonePool::*act)(uint16_t player, uint16_t id, uint32_t colour)>
cell n_ZoneColourForPlayer(VmInstance*, const cell* params) {
    // The zone is checked before the player, and either failure returns 0 without touching the
    // pool.
    GangZonePool* pool = PoolWith(params[2]);
    if (pool == nullptr || NativeConnectedPlayer(params[1]) == nullptr) return 0;
    (pool->*act)(NativeId(params[1]), NativeId(params[2]), ucell(params[3]));
    return 1;
}

// (zone, colour): show and flash for all.
template <void (GangZonePool::*act)(uint16_t id, uint32_t colour)>
cell n_ZoneColourForAll(VmInstance*, const cell* params) {
    // The colour passes through ucell, which keeps its bits: an RGBA value above 0x7FFFFFFF
    // arrives as a negative cell and reaches the pool unchanged.
    GangZonePool* pool = PoolWith(params[1]);
    if (pool == nullptr) return 0;
    (pool->*act)(NativeId(params[1]), ucell(params[2]));
    return 1;
}

// (player, zone): hide and stop flashing for one player.
template <void (GangZonePool::*act)(uint16_t player, uint16_t id)>
cell n_ZoneForPlayer(VmInstance*, const cell* params) {
    GangZonePool* pool = PoolWith(params[2]);
    if (pool == nullptr || NativeConnectedPlayer(params[1]) == nullptr) return 0;
    (pool->*act)(NativeId(params[1]), NativeId(params[2]));
    return 1;
}

// (zone): hide and stop flashing for all.
template <void (GangZonePool::*act)(uint16_t id)>
cell n_ZoneForAll(VmInstance*, const cell* params) {
    GangZonePool* pool = PoolWith(params[1]);
    if (pool == nullptr) return 0;
    (pool->*act)(NativeId(params[1]));
    return 1;
}

// Show and flash rows use the templates that carry a colour, and hide and stop-flash rows use the
// plain ones.
constexpr DocumentedNative kGangZoneNatives[] = {
    {"GangZoneCreate", n_GangZoneCreate, "Float:minx, Float:miny, Float:maxx, Float:maxy",
     "the zone id (0 to 1023); -1 when every id is in use", -1},
    {"GangZoneDestroy", n_GangZoneDestroy, "zone", "1; 0 when the zone does not exist"},
    {"GangZoneShowForPlayer", n_ZoneColourForPlayer<&GangZonePool::ShowForPlayer>, "playerid, zone, color",
     "1; 0 when the player is not connected or the zone does not exist"},
    {"GangZoneShowForAll", n_ZoneColourForAll<&GangZonePool::ShowForAll>, "zone, color",
     "1; 0 when the zone does not exist"},
    {"GangZoneHideForPlayer", n_ZoneForPlayer<&GangZonePool::HideForPlayer>, "playerid, zone",
     "1; 0 when the player is not connected or the zone does not exist"},
    {"GangZoneHideForAll", n_ZoneForAll<&GangZonePool::HideForAll>, "zone",
     "1; 0 when the zone does not exist"},
    {"GangZoneFlashForPlayer", n_ZoneColourForPlayer<&GangZonePool::FlashForPlayer>,
     "playerid, zone, flashcolor", "1; 0 when the player is not connected or the zone does not exist"},
    {"GangZoneFlashForAll", n_ZoneColourForAll<&GangZonePool::FlashForAll>, "zone, flashcolor",
     "1; 0 when the zone does not exist"},
    {"GangZoneStopFlashForPlayer", n_ZoneForPlayer<&GangZonePool::StopFlashForPlayer>, "playerid, zone",
     "1; 0 when the player is not connected or the zone does not exist"},
    {"GangZoneStopFlashForAll", n_ZoneForAll<&GangZonePool::StopFlashForAll>, "zone",
     "1; 0 when the zone does not exist"},
};

}  // namespace

ScriptNativeRows GangZoneNatives() { return CountCheckedRows<kGangZoneNatives>(); }

}  // namespace velt
