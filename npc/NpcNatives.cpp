/*
 * Implements the natives an npcmode script can call. Each native reads its arguments from
 * params[1] onward, finds the running game through TheNetGame, and answers from the player pool,
 * the vehicle pool, the bot's own state, the playback or the timers. Results that go back through
 * reference arguments are written with the ScriptMemory helpers. kNatives pairs each
 * script-visible name with its function, and RegisterNpcNatives hands that table to vm_Register.
 * The getters give 0 when there is no game, the player is not connected or arguments are missing.
 * The playback, chat and command natives give 1 either way.
 */
#include "npc/NpcNatives.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "npc/NpcClock.h"
#include "npc/NpcFormat.h"
#include "npc/NpcLog.h"
#include "npc/net/netgame/NetGame.h"
#include "server/runtime/ScriptMemory.h"
#include "server/runtime/ScriptNativeArgs.h"
#include "server/vm/vmlib_common.h"

namespace velt {

namespace {

// The natives whose arguments must match exactly: a mismatch is reported and the call does nothing.
// (The server's natives check a range instead, and only where they take variable arguments.)
bool CheckCount(VmInstance* vm, const cell* params, int32_t expected) {
    // The count must be equal, not just large enough. For example, SetTimer called with two
    // arguments logs "Count is 2, Should be 3" and the native returns 0 without acting.
    const int32_t count = vmlib::ArgCount(vm, params);
    if (count == expected) return true;
    NpcLog("SCRIPT: Bad parameter count (Count is %d, Should be %d): ", count, expected);
    return false;
}

// Multiplies the radian results of asin, acos, atan and atan2 into degrees. For example, atan(1)
// is 0.7854 rad, and 0.7854 × 57.2958 gives 45.0.
constexpr float kDegreesPerRadian = 180.0f / 3.1415927f;

// Null while no NetGame exists, because g_game is set only by NetGame's constructor and cleared by
// its destructor.
NpcPlayerPool* Players() {
    NetGame* game = TheNetGame();
    return game != nullptr ? &game->Players() : nullptr;
}

// The player an id argument names when he is connected, else null.
NpcPlayerPool* ConnectedPlayers(cell id) {
    // Both checks must pass. Every player getter goes through this, so an id that is not connected
    // reads as 0 rather than reaching the pool.
    NpcPlayerPool* players = Players();
    return players != nullptr && players->IsConnected(NativeId(id)) ? players : nullptr;
}

cell n_print(VmInstance* vm, const cell* params) {
    if (vmlib::ArgCount(vm, params) >= 1) TextArg(vm, params[1]);
    return 0;
}

cell n_printf(VmInstance*, const cell*) { return 0; }

cell n_GetTickCount(VmInstance* vm, const cell* params) {
    if (!CheckCount(vm, params, 0)) return 0;
    return cell(NpcTickMs());
}

// One instantiation per float function named in kNatives. It takes exactly one argument and reads
// the float held in params[1]'s cell.
template <float (*Fn)(float)>
cell DegreesOf(VmInstance* vm, const cell* params) {
    if (!CheckCount(vm, params, 1)) return 0;
    return FloatToCell(Fn(CellToFloat(params[1])) * kDegreesPerRadian);
}

float Asin(float v) { return std::asin(v); }
float Acos(float v) { return std::acos(v); }
float Atan(float v) { return std::atan(v); }

// params[1] goes to std::atan2 as its first operand (y) and params[2] as x. For example, atan2(1,
// 0) is π/2 rad, which becomes 90.0.
cell n_atan2(VmInstance* vm, const cell* params) {
    if (!CheckCount(vm, params, 2)) return 0;
    return FloatToCell(std::atan2(CellToFloat(params[1]), CellToFloat(params[2])) * kDegreesPerRadian);
}

// StartRecordingPlayback(playbacktype, const recordname[])
cell n_StartRecordingPlayback(VmInstance* vm, const cell* params) {
    // Returns 1 even when there is no game or fewer than two arguments. The std::string from
    // TextArg lives until the end of the full expression, so its c_str() stays valid for the
    // StartPlayback call.
    NetGame* game = TheNetGame();
    if (game == nullptr || vmlib::ArgCount(vm, params) < 2) return 1;
    game->StartPlayback(params[1], TextArg(vm, params[2]).c_str());
    return 1;
}

cell n_StopRecordingPlayback(VmInstance*, const cell*) {
    if (NetGame* game = TheNetGame()) game->Playback().Stop();
    return 1;
}

cell n_PauseRecordingPlayback(VmInstance*, const cell*) {
    if (NetGame* game = TheNetGame()) game->Playback().Pause();
    return 1;
}

cell n_ResumeRecordingPlayback(VmInstance*, const cell*) {
    // Resume receives the current tick, unlike Stop and Pause.
    if (NetGame* game = TheNetGame()) game->Playback().Resume(NpcTickMs());
    return 1;
}

cell n_SendChat(VmInstance* vm, const cell* params) {
    NetGame* game = TheNetGame();
    if (game != nullptr && vmlib::ArgCount(vm, params) >= 1) game->SendChat(TextArg(vm, params[1]).c_str());
    return 1;
}

cell n_SendCommand(VmInstance* vm, const cell* params) {
    NetGame* game = TheNetGame();
    if (game != nullptr && vmlib::ArgCount(vm, params) >= 1)
        game->SendCommand(TextArg(vm, params[1]).c_str());
    return 1;
}

// The getters that answer one number about a connected player, 0 otherwise.
template <int32_t (NpcPlayerPool::*Get)(uint16_t) const>
cell PlayerNumber(VmInstance* vm, const cell* params) {
    // Each instantiation binds one NpcPlayerPool getter through a member pointer. The id must name
    // a connected player before the getter runs, and the getter's int32_t becomes the returned
    // cell.
    NpcPlayerPool* players = vmlib::ArgCount(vm, params) >= 1 ? ConnectedPlayers(params[1]) : nullptr;
    return players != nullptr ? (players->*Get)(NativeId(params[1])) : 0;
}

cell n_GetPlayerVehicleID(VmInstance* vm, const cell* params) {
    NpcPlayerPool* players = vmlib::ArgCount(vm, params) >= 1 ? ConnectedPlayers(params[1]) : nullptr;
    // The vehicle id passes through uint16_t before it becomes a cell, so the result always lies
    // in 0..65535. For example, a value of -1 would come out as 65535.
    return players != nullptr ? cell(uint16_t(players->GetVehicleId(NativeId(params[1])))) : 0;
}

// GetPlayerPos(playerid, &Float:x, &Float:y, &Float:z)
cell n_GetPlayerPos(VmInstance* vm, const cell* params) {
    // Four arguments are required before params[2..4] are touched. The native gives 0 when the
    // position cannot be read, and 1 only if SetScriptCells wrote all three cells.
    NpcPlayerPool* players = vmlib::ArgCount(vm, params) >= 4 ? ConnectedPlayers(params[1]) : nullptr;
    Vector3 p;
    if (players == nullptr || !players->GetPosition(NativeId(params[1]), p)) return 0;
    return SetScriptCells(vm, {params[2], params[3], params[4]},
                          {FloatToCell(p.x), FloatToCell(p.y), FloatToCell(p.z)})
               ? 1
               : 0;
}

cell n_IsPlayerStreamedIn(VmInstance* vm, const cell* params) {
    NpcPlayerPool* players = vmlib::ArgCount(vm, params) >= 1 ? ConnectedPlayers(params[1]) : nullptr;
    return players != nullptr && players->IsStreamedIn(NativeId(params[1])) ? 1 : 0;
}

cell n_IsVehicleStreamedIn(VmInstance* vm, const cell* params) {
    NetGame* game = TheNetGame();
    if (game == nullptr || vmlib::ArgCount(vm, params) < 1) return 0;
    const uint16_t id = NativeId(params[1]);
    // The vehicle must be present in the pool before its streamed-in flag is asked.
    return game->Vehicles().IsPresent(id) && game->Vehicles().IsStreamedIn(id) ? 1 : 0;
}

// GetPlayerKeys(playerid, &keys, &updown, &leftright)
cell n_GetPlayerKeys(VmInstance* vm, const cell* params) {
    // Works like GetPlayerPos: four arguments, a connected player and keys that could be read. The
    // three values then go to the reference cells in params[2..4].
    NpcPlayerPool* players = vmlib::ArgCount(vm, params) >= 4 ? ConnectedPlayers(params[1]) : nullptr;
    NpcPlayerKeys keys;
    if (players == nullptr || !players->GetKeys(NativeId(params[1]), keys)) return 0;
    return SetScriptCells(vm, {params[2], params[3], params[4]},
                          {cell(keys.keys), cell(keys.upDown), cell(keys.leftRight)})
               ? 1
               : 0;
}

// GetMyPos(&Float:x, &Float:y, &Float:z): the origin before the bot has a position of its own.
cell n_GetMyPos(VmInstance* vm, const cell* params) {
    NetGame* game = TheNetGame();
    if (game == nullptr || vmlib::ArgCount(vm, params) < 3) return 0;
    Vector3 p;
    game->Self().GetPosition(p);
    SetScriptCells(vm, {params[1], params[2], params[3]},
                   {FloatToCell(p.x), FloatToCell(p.y), FloatToCell(p.z)});
    return 1;
}

cell n_SetMyPos(VmInstance* vm, const cell* params) {
    NetGame* game = TheNetGame();
    if (game == nullptr || vmlib::ArgCount(vm, params) < 3) return 0;
    game->Self().SetPosition({CellToFloat(params[1]), CellToFloat(params[2]), CellToFloat(params[3])});
    return 1;
}

cell n_GetMyFacingAngle(VmInstance* vm, const cell* params) {
    NetGame* game = TheNetGame();
    if (game == nullptr || vmlib::ArgCount(vm, params) < 1) return 0;
    // The facing angle is written as a float into the one reference argument.
    SetScriptCell(vm, params[1], FloatToCell(game->Self().GetFacing()));
    return 1;
}

cell n_SetMyFacingAngle(VmInstance* vm, const cell* params) {
    NetGame* game = TheNetGame();
    if (game == nullptr || vmlib::ArgCount(vm, params) < 1) return 0;
    game->Self().SetFacing(CellToFloat(params[1]));
    return 1;
}

// GetDistanceFromMeToPoint(Float:x, Float:y, Float:z, &Float:distance)
cell n_GetDistanceFromMeToPoint(VmInstance* vm, const cell* params) {
    NetGame* game = TheNetGame();
    if (game == nullptr || vmlib::ArgCount(vm, params) < 4) return 0;
    const Vector3 point{CellToFloat(params[1]), CellToFloat(params[2]), CellToFloat(params[3])};
    // The distance is computed by the bot's own state and written as a float into params[4].
    SetScriptCell(vm, params[4], FloatToCell(game->Self().DistanceTo(point)));
    return 1;
}

// IsPlayerInRangeOfPoint(playerid, Float:range, Float:x, Float:y, Float:z)
cell n_IsPlayerInRangeOfPoint(VmInstance* vm, const cell* params) {
    NpcPlayerPool* players = vmlib::ArgCount(vm, params) >= 5 ? ConnectedPlayers(params[1]) : nullptr;
    Vector3 p;
    if (players == nullptr || !players->GetPosition(NativeId(params[1]), p)) return 0;
    const float range = CellToFloat(params[2]);
    const float dx = p.x - CellToFloat(params[3]), dy = p.y - CellToFloat(params[4]),
                dz = p.z - CellToFloat(params[5]);
    // Compares squared lengths, so no square root is taken. A point exactly at the range counts as
    // inside. For example, with range 5 and offsets 3, 4 and 0, 25 >= 25 gives 1.
    return range * range >= dx * dx + dy * dy + dz * dz ? 1 : 0;
}

// GetPlayerName(playerid, name[], len)
cell n_GetPlayerName(VmInstance* vm, const cell* params) {
    NpcPlayerPool* players = vmlib::ArgCount(vm, params) >= 3 ? ConnectedPlayers(params[1]) : nullptr;
    if (players == nullptr) return 0;
    const char* name = players->GetName(NativeId(params[1]));
    // The name goes into the script array params[2], whose size is params[3], with its explicit
    // length. The native returns whatever StoreScriptText returns.
    return StoreScriptText(vm, params[2], params[3], name, std::strlen(name), ScriptCharCells::ZeroExtend);
}

cell n_IsPlayerConnected(VmInstance* vm, const cell* params) {
    return vmlib::ArgCount(vm, params) >= 1 && ConnectedPlayers(params[1]) != nullptr ? 1 : 0;
}

// Names are what scripts call, so "asin", "acos" and "atan" share one template with different
// float functions. The NpcNative_* entries are defined further down, outside the unnamed
// namespace. The list ends with an entry that has an empty name and no function.
const VmNativeEntry kNatives[] = {
    {"print", n_print},
    {"printf", n_printf},
    {"format", NpcNative_format},
    {"SetTimer", NpcNative_SetTimer},
    {"KillTimer", NpcNative_KillTimer},
    {"GetTickCount", n_GetTickCount},
    {"asin", DegreesOf<Asin>},
    {"acos", DegreesOf<Acos>},
    {"atan2", n_atan2},
    {"atan", DegreesOf<Atan>},
    {"StartRecordingPlayback", n_StartRecordingPlayback},
    {"StopRecordingPlayback", n_StopRecordingPlayback},
    {"PauseRecordingPlayback", n_PauseRecordingPlayback},
    {"ResumeRecordingPlayback", n_ResumeRecordingPlayback},
    {"SendChat", n_SendChat},
    {"SendCommand", n_SendCommand},
    {"GetPlayerState", PlayerNumber<&NpcPlayerPool::GetState>},
    {"GetPlayerPos", n_GetPlayerPos},
    {"GetPlayerVehicleID", n_GetPlayerVehicleID},
    {"GetPlayerArmedWeapon", PlayerNumber<&NpcPlayerPool::GetArmedWeapon>},
    {"GetPlayerHealth", PlayerNumber<&NpcPlayerPool::GetHealth>},
    {"GetPlayerArmour", PlayerNumber<&NpcPlayerPool::GetArmour>},
    {"GetPlayerSpecialAction", PlayerNumber<&NpcPlayerPool::GetSpecialAction>},
    {"IsPlayerStreamedIn", n_IsPlayerStreamedIn},
    {"IsVehicleStreamedIn", n_IsVehicleStreamedIn},
    {"GetPlayerKeys", n_GetPlayerKeys},
    {"GetMyPos", n_GetMyPos},
    {"SetMyPos", n_SetMyPos},
    {"GetMyFacingAngle", n_GetMyFacingAngle},
    {"SetMyFacingAngle", n_SetMyFacingAngle},
    {"GetDistanceFromMeToPoint", n_GetDistanceFromMeToPoint},
    {"IsPlayerInRangeOfPoint", n_IsPlayerInRangeOfPoint},
    {"GetPlayerName", n_GetPlayerName},
    {"IsPlayerConnected", n_IsPlayerConnected},
    {"", nullptr},
};

}  // namespace

// Returns the same static table that RegisterNpcNatives registers.
const VmNativeEntry* NpcNatives() { return kNatives; }

// Returns vm_Register's result unchanged.
int RegisterNpcNatives(VmInstance* inst) { return vm_Register(inst, kNatives, -1); }

// format(output[], length, const format[], {Float,_}:...)
cell NpcNative_format(VmInstance* vm, const cell* params) {
    if (vmlib::ArgCount(vm, params) < 3) return 0;
    // One buffer for every call: formatting allocates nothing.
    static char buffer[kNpcFormatBufferSize];
    // Formatting starts from argument 3, the format string. The returned length, not a terminator,
    // tells StoreScriptText how many bytes to copy into output[] of size params[2].
    const int32_t length = NpcFormat(vm, params, 3, buffer, sizeof buffer);
    // The bot stores characters as unsigned bytes, and keeps any zero byte "%c" produced.
    return StoreScriptText(vm, params[1], params[2], buffer, size_t(length), ScriptCharCells::ZeroExtend);
}

// SetTimer(const funcname[], interval, repeating)
cell NpcNative_SetTimer(VmInstance* vm, const cell* params) {
    // Exactly three arguments are required. name holds kTimerNameMax characters plus the
    // terminator. A nonzero params[3] makes the timer repeat, and the calling instance is passed
    // along with the interval.
    if (!CheckCount(vm, params, 3)) return 0;
    NetGame* game = TheNetGame();
    if (game == nullptr) return 0;
    char name[kTimerNameMax + 1];
    ReadScriptString(vm, params[1], name, sizeof name);
    return game->Timers().SetTimer(name, params[2], params[3] != 0, vm);
}

// KillTimer(timerid)
cell NpcNative_KillTimer(VmInstance* vm, const cell* params) {
    // Gives 1 whenever there is at least one argument, whether or not a game exists.
    if (vmlib::ArgCount(vm, params) < 1) return 0;
    if (NetGame* game = TheNetGame()) game->Timers().KillTimer(params[1]);
    return 1;
}

}  // namespace velt
