// The natives of the time of day: the world's hour that every client shows, and a player's own
// clock, which runs on the server once the scripts turn it on.
//
// Player ids are the low 16 bits of their cell; a bad id or a player who is not connected gives
// 0 at once, without a log line.

#include <cmath>

#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/ScriptNatives.h"

namespace velt {

namespace {

constexpr float kMinutesInDay = 1440.0f;

// The player's running clock passes midnight between two of its resyncs; a script asking then
// gets the time of the new day, not an hour of 24 or more.
int32_t MinuteOfDay(float clock) {
    if (!(clock >= 0.0f)) return 0;
    return static_cast<int32_t>(std::fmod(clock, kMinutesInDay));
}

// SetWorldTime(hour): the low byte, for every player and the "worldtime" rule.
cell n_SetWorldTime(VmInstance*, const cell* params) {
    if (TheGameServer != nullptr) TheGameServer->SetWorldTime(static_cast<uint8_t>(params[1]));
    return 1;
}

// SetPlayerTime(player, hour, minute)
cell n_SetPlayerTime(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    player->Clock().SetTime(static_cast<uint8_t>(params[2]), static_cast<uint8_t>(params[3]));
    return 1;
}

// GetPlayerTime(player, &hour, &minute): his own clock while it runs, else the world's hour.
cell n_GetPlayerTime(VmInstance* vm, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    const int32_t minutes = player->Clock().IsEnabled() ? MinuteOfDay(player->Clock().Minutes())
                                                        : int32_t(TheGameServer->world.worldTimeHour) * 60;
    return SetScriptCells(vm, {params[2], params[3]}, {minutes / 60, minutes % 60}) ? 1 : 0;
}

// TogglePlayerClock(player, toggle)
cell n_TogglePlayerClock(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    player->Clock().Toggle(params[2] != 0);
    return 1;
}

constexpr DocumentedNative kClockNatives[] = {
    {"SetWorldTime", n_SetWorldTime, "hour", "1", 1},
    {"SetPlayerTime", n_SetPlayerTime, "playerid, hour, minute", "1; 0 when the player is not connected"},
    {"GetPlayerTime", n_GetPlayerTime, "playerid, &hour, &minute",
     "1 and the player's clock written; 0 when the player is not connected"},
    {"TogglePlayerClock", n_TogglePlayerClock, "playerid, toggle", "1; 0 when the player is not connected"},
};

}  // namespace

ScriptNativeRows ClockNatives() { return CountCheckedRows<kClockNatives>(); }

}  // namespace velt
