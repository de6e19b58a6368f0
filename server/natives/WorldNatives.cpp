// World natives: the weather and gravity of everyone or the weather one player sees, explosions,
// a player's wanted level and fighting style, vehicle friendly fire; the degree-based math
// helpers; and the natives of features the server no longer has, which only log that.

#include <cmath>

#include "net/util/BitStream.h"
#include "server/console/Log.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/NativeSends.h"
#include "server/natives/ScriptNatives.h"
#include "server/shared/GameRpc.h"

namespace velt {

namespace {

// Degrees from radians with the single-precision pi the scripts' own float library uses, so
// results match theirs.
constexpr long double kDegreesPerRadian = 180.0L / static_cast<long double>(3.1415927f);

// ---- weather, gravity, explosions -------------------------------------------------------------

cell n_SetWeather(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->SetWeather(static_cast<uint8_t>(params[1] & 0xFF));
    return 1;
}

// SetPlayerWeather(player, weather): that player's sky only; nothing is kept.
cell n_SetPlayerWeather(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    BitStream bs;
    bs.Write(static_cast<uint8_t>(params[2] & 0xFF));
    SendToPlayer(RPC_WeatherSet, bs, params[1]);
    return 1;
}

cell n_SetGravity(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->SetGravity(CellToFloat(params[1]));
    return 1;
}

// x, y, z, type, radius from params[first] on.
void WriteExplosion(BitStream& bs, const cell* params, int first) {
    WriteFloats(bs, VectorArg(params, first));
    bs.Write(static_cast<int32_t>(params[first + 3]));
    bs.Write(CellToFloat(params[first + 4]));
}

// CreateExplosion(Float:x, Float:y, Float:z, type, Float:radius)
cell n_CreateExplosion(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    BitStream bs;
    WriteExplosion(bs, params, 1);
    TheGameServer->SendRpcToAll(RPC_ExplosionCreate, &bs, kNoPlayer, RpcChannel::World);
    return 1;
}

// CreateExplosionForPlayer(player, Float:x, Float:y, Float:z, type, Float:radius): 1 even when
// nobody is there to see it.
cell n_CreateExplosionForPlayer(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    BitStream bs;
    WriteExplosion(bs, params, 2);
    SendToPlayer(RPC_ExplosionCreate, bs, params[1]);
    return 1;
}

// ---- wanted level and fighting style ----------------------------------------------------------

// The record of a player id below 1000, connected or not yet freed.
Player* PlayerRecord(cell value) {
    PlayerPool* pool = Players();
    const uint16_t id = NativeId(value);
    if (pool == nullptr || id >= kMaxPlayers) return nullptr;
    Player* player = pool->GetAt(id);
    return player != nullptr && !player->IsRetired() ? player : nullptr;
}

cell n_SetPlayerWantedLevel(VmInstance*, const cell* params) {
    Player* player = PlayerRecord(params[1]);
    if (player == nullptr) return 0;
    const auto level = static_cast<uint8_t>(params[2] & 0xFF);
    player->SetWantedLevel(level);
    BitStream bs;
    bs.Write(level);
    SendToPlayer(RPC_WantedLevelSet, bs, params[1]);
    return 1;
}

cell n_GetPlayerWantedLevel(VmInstance*, const cell* params) {
    Player* player = PlayerRecord(params[1]);
    return player != nullptr ? player->GetWantedLevel() : 0;
}

constexpr int8_t kFightingStyles[] = {4, 5, 6, 7, 15, 16};
constexpr uint8_t kDefaultFightingStyle = 4;

// SetPlayerFightingStyle(player, style): 0 only for a style the game does not have.
cell n_SetPlayerFightingStyle(VmInstance*, const cell* params) {
    if (Players() == nullptr) return 0;
    const auto style = static_cast<int8_t>(params[2] & 0xFF);
    bool known = false;
    for (int8_t s : kFightingStyles) known = known || s == style;
    if (!known) return 0;
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 1;
    const uint16_t id = NativeId(params[1]);
    player->SetFightingStyle(static_cast<uint8_t>(style));
    BitStream bs;
    bs.Write(id);
    bs.Write(static_cast<uint8_t>(style));
    TheGameServer->SendRpcToPlayersStreamingPlayer(RPC_FightingStyleSet, &bs, id, RpcChannel::World);
    TheGameServer->SendRpcToPlayer(RPC_FightingStyleSet, &bs, id, RpcChannel::World);
    return 1;
}

cell n_GetPlayerFightingStyle(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    return player != nullptr ? player->GetFightingStyle() : kDefaultFightingStyle;
}

// Told to each player who joins from now on.
cell n_EnableVehicleFriendlyFire(VmInstance*, const cell*) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->world.vehicleFriendlyFire = 1;
    return 1;
}

// ---- math -------------------------------------------------------------------------------------

cell n_VectorSize(VmInstance*, const cell* params) {
    const long double x = CellToFloat(params[1]);
    const long double y = CellToFloat(params[2]);
    const long double z = CellToFloat(params[3]);
    return FloatToCell(static_cast<float>(std::sqrt(x * x + y * y + z * z)));
}

template <long double (*Function)(long double)>
cell n_DegreesOf(VmInstance*, const cell* params) {
    const long double value = CellToFloat(params[1]);
    return FloatToCell(static_cast<float>(Function(value) * kDegreesPerRadian));
}

long double Asin(long double v) { return std::asin(v); }
long double Acos(long double v) { return std::acos(v); }
long double Atan(long double v) { return std::atan(v); }

// atan2(Float:y, Float:x)
cell n_atan2(VmInstance*, const cell* params) {
    const long double y = CellToFloat(params[1]);
    const long double x = CellToFloat(params[2]);
    return FloatToCell(static_cast<float>(std::atan2(y, x) * kDegreesPerRadian));
}

// ---- removed features -------------------------------------------------------------------------

// Each logs its line on every call. They read no argument, so their rows declare "...": whatever a
// script passes, the line is logged.

cell n_EnableTirePopping(VmInstance*, const cell*) {
    LogPrintf("EnableTirePopping() function is removed.");
    return 1;
}

cell n_SetDisabledWeapons(VmInstance*, const cell*) {
    LogPrintf("[warning] SetDisabledWeapons() : function is deprecated. Check weapon in OnPlayerUpdate.");
    return 1;
}

cell n_EnableZoneNames(VmInstance*, const cell*) {
    LogPrintf("[warning] EnableZoneNames() is removed since 0.3");
    return 1;
}

constexpr DocumentedNative kWorldNatives[] = {
    {"SetWeather", n_SetWeather, "weatherid", "1"},
    {"SetPlayerWeather", n_SetPlayerWeather, "playerid, weather", "1; 0 when the player is not connected"},
    {"SetGravity", n_SetGravity, "Float:gravity", "1"},
    {"CreateExplosion", n_CreateExplosion, "Float:x, Float:y, Float:z, type, Float:radius", "1"},
    {"CreateExplosionForPlayer", n_CreateExplosionForPlayer,
     "playerid, Float:x, Float:y, Float:z, type, Float:radius", "1"},
    {"SetPlayerWantedLevel", n_SetPlayerWantedLevel, "playerid, level", "1; 0 when the player has no record"},
    {"GetPlayerWantedLevel", n_GetPlayerWantedLevel, "playerid",
     "the player's wanted level; 0 when the player has no record"},
    {"SetPlayerFightingStyle", n_SetPlayerFightingStyle, "playerid, style",
     "1 for a known style (4 to 7, 15, 16), also when the player is not connected; 0 for any other style"},
    {"GetPlayerFightingStyle", n_GetPlayerFightingStyle, "playerid",
     "the player's fighting style; 4 when the player is not connected", kDefaultFightingStyle},
    {"EnableVehicleFriendlyFire", n_EnableVehicleFriendlyFire, "", "1 (clients learn it when they join)"},
    {"VectorSize", n_VectorSize, "Float:x, Float:y, Float:z", "the vector's length as a float"},
    {"asin", n_DegreesOf<Asin>, "Float:value", "the arc sine in degrees, as a float"},
    {"acos", n_DegreesOf<Acos>, "Float:value", "the arc cosine in degrees, as a float"},
    {"atan", n_DegreesOf<Atan>, "Float:value", "the arc tangent in degrees, as a float"},
    {"atan2", n_atan2, "Float:y, Float:x", "the angle of (x, y) in degrees, as a float"},
    {"EnableTirePopping", n_EnableTirePopping, "...", "1; does nothing"},
    {"SetDisabledWeapons", n_SetDisabledWeapons, "...", "1; does nothing"},
    {"EnableZoneNames", n_EnableZoneNames, "...", "1; does nothing"},
};

}  // namespace

ScriptNativeRows WorldNatives() { return CountCheckedRows<kWorldNatives>(); }

}  // namespace velt
