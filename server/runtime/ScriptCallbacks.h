#pragma once

// Every callback the scripts may define, described once in VELT_SCRIPT_CALLBACKS: its arguments,
// the filterscripts' initial value and stop rule, the gamemode's initial value and kind. The host
// interfaces' dispatcher methods (server/runtime/ScriptServices.h), the constexpr table the hosts
// consult and the hosts' own method bodies are all expanded from that list, so a callback's
// arguments, defaults and stop rule cannot drift apart between the core, the stand-in and the real
// hosts. The bot's script runtime shares the table to find its publics, and tools/reference prints
// the script author's reference (docs/scripting.md) from it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velt {

// How the filterscript side combines the results of the scripts that define the public
// (slots 0 to 15 in order; free slots and scripts without the public are skipped).
enum class FsRule : uint8_t {
    StopAtZero,     // first 0 ends the walk with 0; else the last result, or the initial value
    StopAtNonZero,  // first non-0 ends the walk with 1; else the last result, or the initial value
    AllLast,        // all run; the last result, or the initial value
    AllVeto,        // all run; 0 when any returned 0, else 1 (the initial value when none ran)
    AllAlwaysOne,   // all run; 1
};

// What the gamemode side checks and does besides running the public. Whenever the public does not
// run (no gamemode loaded, no such public, failed player test) the result is the initial value.
enum class GmKind : uint8_t {
    None,          // no gamemode dispatcher: the gamemode host runs this public itself
    Plain,         // runs the public, returns its result
    PlayerTest,    // runs only for a player id below 1000 whose slot is connected
    IgnoreResult,  // runs the public, always returns the initial value
    Chat,          // text read back after each script; broadcast when the final result is non-0
};

// Column order: name, parameter list, argument list, filterscript initial value, filterscript
// rule, gamemode initial value, gamemode kind, and what the scripting reference says of it (when it
// is raised, what its result does). Parameters are 32-bit cells (int32_t), floats (passed as their
// bit pattern) and texts (const char*; char* for a text scripts may shorten).
#define VELT_SCRIPT_CALLBACKS(X)                                                                             \
    X(OnGameModeInit, (), (), 0, StopAtZero, 0, None,                                                        \
      "A gamemode has loaded: runs in the gamemode, then in each filterscript. The result is not used.")     \
    X(OnGameModeExit, (), (), 0, StopAtZero, 0, None,                                                        \
      "The gamemode ends (rotation, changemode, gmx, GameModeExit, shutdown): runs in the gamemode, then "   \
      "in each filterscript.")                                                                               \
    X(OnPlayerConnect, (int32_t playerid), (playerid), 0, StopAtZero, 0, Plain,                              \
      "A player joined; also raised for every connected player when a gamemode starts. The result is not "   \
      "used.")                                                                                               \
    X(OnPlayerDisconnect, (int32_t playerid, int32_t reason), (playerid, reason), 0, StopAtZero, 0, Plain,   \
      "A player left: reason 0 connection lost, 1 quit, 2 kicked or banned.")                                \
    X(OnPlayerSpawn, (int32_t playerid), (playerid), 0, StopAtZero, 0, Plain, "A player spawned.")           \
    X(OnPlayerDeath, (int32_t playerid, int32_t killerid, int32_t reason), (playerid, killerid, reason), 0,  \
      StopAtZero, 0, Plain,                                                                                  \
      "A player died: killerid is 0xFFFF when nobody killed him, reason the weapon or cause of death.")      \
    X(OnVehicleSpawn, (int32_t vehicleid), (vehicleid), 0, StopAtZero, 0, Plain,                             \
      "A vehicle spawned or respawned.")                                                                     \
    X(OnVehicleDeath, (int32_t vehicleid, int32_t killerid), (vehicleid, killerid), 0, AllLast, 0, Plain,    \
      "A vehicle was destroyed, as killerid's client reported it.")                                          \
    X(OnPlayerText, (int32_t playerid, char* text), (playerid, text), 1, StopAtZero, 1, Chat,                \
      "A player typed a chat line. Return 0 to keep it from the chat. A script may shorten the text; the "   \
      "scripts after it and the chat see the shorter text.")                                                 \
    X(OnPlayerCommandText, (int32_t playerid, const char* cmdtext), (playerid, cmdtext), 0, StopAtNonZero,   \
      0, PlayerTest,                                                                                         \
      "A player typed a command (a line starting with /). Return 1 when a script handled it; when none "     \
      "did, the player gets \"SERVER: Unknown command.\".")                                                  \
    X(OnPlayerRequestClass, (int32_t playerid, int32_t classid), (playerid, classid), 1, AllLast, 1,         \
      PlayerTest,                                                                                            \
      "A player looks at class classid in class selection. The gamemode's result answers the client: 0 "     \
      "keeps him from spawning as that class.")                                                              \
    X(OnPlayerRequestSpawn, (int32_t playerid), (playerid), 1, StopAtZero, 1, PlayerTest,                    \
      "A player asks to spawn from class selection. Return 0 to refuse.")                                    \
    X(OnPlayerEnterVehicle, (int32_t playerid, int32_t vehicleid, int32_t ispassenger),                      \
      (playerid, vehicleid, ispassenger), 0, AllLast, 0, PlayerTest,                                         \
      "A player starts to enter a vehicle (ispassenger 1 for a passenger seat).")                            \
    X(OnPlayerExitVehicle, (int32_t playerid, int32_t vehicleid), (playerid, vehicleid), 0, AllLast, 0,      \
      PlayerTest, "A player starts to leave a vehicle.")                                                     \
    X(OnPlayerStateChange, (int32_t playerid, int32_t newstate, int32_t oldstate),                           \
      (playerid, newstate, oldstate), 0, AllLast, 0, PlayerTest,                                             \
      "A player's state changed (the states of GetPlayerState).")                                            \
    X(OnPlayerInteriorChange, (int32_t playerid, int32_t newinteriorid, int32_t oldinteriorid),              \
      (playerid, newinteriorid, oldinteriorid), 0, AllLast, 0, PlayerTest,                                   \
      "A player's client reports another interior. Runs in the gamemode first.")                             \
    X(OnPlayerEnterCheckpoint, (int32_t playerid), (playerid), 0, AllLast, 0, PlayerTest,                    \
      "A player entered his checkpoint.")                                                                    \
    X(OnPlayerLeaveCheckpoint, (int32_t playerid), (playerid), 0, AllLast, 0, Plain,                         \
      "A player left his checkpoint.")                                                                       \
    X(OnPlayerEnterRaceCheckpoint, (int32_t playerid), (playerid), 0, AllLast, 0, Plain,                     \
      "A player entered his race checkpoint.")                                                               \
    X(OnPlayerLeaveRaceCheckpoint, (int32_t playerid), (playerid), 0, AllLast, 0, Plain,                     \
      "A player left his race checkpoint.")                                                                  \
    X(OnPlayerKeyStateChange, (int32_t playerid, int32_t newkeys, int32_t oldkeys),                          \
      (playerid, newkeys, oldkeys), 0, AllLast, 0, Plain,                                                    \
      "A player's keys changed (newkeys and oldkeys are bit masks). Runs in the gamemode first.")            \
    /* Starts at 0: a line no filterscript handles still reaches the gamemode and, unhandled     \
       there too, gets the console's "Unknown command" line. */           \
    X(OnRconCommand, (const char* cmd), (cmd), 0, AllLast, 0, Plain,                                         \
      "A console line that is neither a console command nor a setting. Return 1 when a script handled it; "  \
      "when none did, the console logs \"Unknown command or variable\".")                                    \
    X(OnObjectMoved, (int32_t objectid), (objectid), 0, AllLast, 0, Plain,                                   \
      "An object reached the end of its MoveObject.")                                                        \
    X(OnPlayerObjectMoved, (int32_t playerid, int32_t objectid), (playerid, objectid), 0, AllLast, 0, Plain, \
      "A player object reached the end of its MovePlayerObject.")                                            \
    X(OnPlayerPickUpPickup, (int32_t playerid, int32_t pickupid), (playerid, pickupid), 0, AllLast, 0,       \
      Plain, "A player picked up a pickup. Runs in the gamemode first.")                                     \
    X(OnPlayerExitedMenu, (int32_t playerid), (playerid), 0, AllLast, 0, Plain,                              \
      "A player closed his menu without choosing. Runs in the gamemode first.")                              \
    X(OnPlayerSelectedMenuRow, (int32_t playerid, int32_t row), (playerid, row), 0, AllLast, 0, Plain,       \
      "A player chose row of his menu. Runs in the gamemode first.")                                         \
    X(OnVehicleRespray, (int32_t playerid, int32_t vehicleid, int32_t color1, int32_t color2),               \
      (playerid, vehicleid, color1, color2), 1, AllLast, 1, Plain,                                           \
      "A player resprayed a vehicle in a shop. Runs in the gamemode first; 0 from either side refuses the "  \
      "colours.")                                                                                            \
    X(OnVehicleMod, (int32_t playerid, int32_t vehicleid, int32_t componentid),                              \
      (playerid, vehicleid, componentid), 1, AllVeto, 1, Plain,                                              \
      "A player added a component to a vehicle. Runs in the gamemode first; 0 from either side refuses it.") \
    X(OnEnterExitModShop, (int32_t playerid, int32_t enterexit, int32_t interiorid),                         \
      (playerid, enterexit, interiorid), 1, AllVeto, 1, Plain,                                               \
      "A player drove into (enterexit 1) or out of (0) a mod shop. The result is not used.")                 \
    X(OnVehiclePaintjob, (int32_t playerid, int32_t vehicleid, int32_t paintjobid),                          \
      (playerid, vehicleid, paintjobid), 1, AllLast, 1, Plain,                                               \
      "A player changed a vehicle's paint job in a shop. Runs in the gamemode first; 0 from either side "    \
      "refuses it.")                                                                                         \
    X(OnScriptCash, (int32_t playerid, int32_t amount, int32_t source), (playerid, amount, source), 1,       \
      AllLast, 1, Plain,                                                                                     \
      "A player's client reported a money change (amount and its source). Runs in the gamemode first.")      \
    X(OnRconLoginAttempt, (const char* ip, const char* password, int32_t success), (ip, password, success),  \
      1, AllAlwaysOne, 1, IgnoreResult,                                                                      \
      "Someone tried the remote-console password in game, from address ip (success 1 when it was right). "   \
      "The result is not used.")                                                                             \
    X(OnPlayerUpdate, (int32_t playerid), (playerid), 1, AllLast, 1, Plain,                                  \
      "A player sent an update (many times a second). Return 0 to keep it from the other players.")          \
    X(OnPlayerStreamIn, (int32_t playerid, int32_t forplayerid), (playerid, forplayerid), 1, AllLast, 1,     \
      Plain, "Player playerid came into forplayerid's view.")                                                \
    X(OnPlayerStreamOut, (int32_t playerid, int32_t forplayerid), (playerid, forplayerid), 1, AllLast, 1,    \
      Plain, "Player playerid left forplayerid's view.")                                                     \
    X(OnVehicleStreamIn, (int32_t vehicleid, int32_t forplayerid), (vehicleid, forplayerid), 1, AllLast, 1,  \
      Plain, "A vehicle came into forplayerid's view.")                                                      \
    X(OnVehicleStreamOut, (int32_t vehicleid, int32_t forplayerid), (vehicleid, forplayerid), 1, AllLast, 1, \
      Plain, "A vehicle left forplayerid's view.")                                                           \
    X(OnActorStreamIn, (int32_t actorid, int32_t forplayerid), (actorid, forplayerid), 1, AllLast, 1, Plain, \
      "An actor came into forplayerid's view.")                                                              \
    X(OnActorStreamOut, (int32_t actorid, int32_t forplayerid), (actorid, forplayerid), 1, AllLast, 1,       \
      Plain, "An actor left forplayerid's view.")                                                            \
    X(OnDialogResponse,                                                                                      \
      (int32_t playerid, int32_t dialogid, int32_t response, int32_t listitem, const char* inputtext),       \
      (playerid, dialogid, response, listitem, inputtext), 0, StopAtNonZero, 0, PlayerTest,                  \
      "A player answered dialog dialogid (response 1 for the first button, listitem the chosen row, "        \
      "inputtext what he typed). Return 1 when a script handled it.")                                        \
    X(OnPlayerClickPlayer, (int32_t playerid, int32_t clickedplayerid, int32_t source),                      \
      (playerid, clickedplayerid, source), 0, StopAtNonZero, 0, PlayerTest,                                  \
      "A player clicked clickedplayerid in the score list (source 0).")                                      \
    X(OnPlayerTakeDamage,                                                                                    \
      (int32_t playerid, int32_t issuerid, float amount, int32_t weaponid, int32_t bodypart),                \
      (playerid, issuerid, amount, weaponid, bodypart), 0, StopAtNonZero, 0, Plain,                          \
      "A player's client reports damage he took (issuerid 0xFFFF when nobody caused it).")                   \
    X(OnPlayerGiveDamage,                                                                                    \
      (int32_t playerid, int32_t damagedid, float amount, int32_t weaponid, int32_t bodypart),               \
      (playerid, damagedid, amount, weaponid, bodypart), 0, StopAtNonZero, 0, Plain,                         \
      "A player's client reports damage he did to damagedid.")                                               \
    X(OnPlayerGiveDamageActor,                                                                               \
      (int32_t playerid, int32_t damagedactorid, float amount, int32_t weaponid, int32_t bodypart),          \
      (playerid, damagedactorid, amount, weaponid, bodypart), 0, StopAtNonZero, 0, Plain,                    \
      "A player's client reports damage he did to an actor.")                                                \
    X(OnVehicleDamageStatusUpdate, (int32_t vehicleid, int32_t playerid), (vehicleid, playerid), 0,          \
      StopAtNonZero, 0, Plain, "A vehicle's damage status changed, as playerid's client reported it.")       \
    X(OnUnoccupiedVehicleUpdate,                                                                             \
      (int32_t vehicleid, int32_t playerid, int32_t passengerseat, float newx, float newy, float newz,       \
       float velx, float vely, float velz),                                                                  \
      (vehicleid, playerid, passengerseat, newx, newy, newz, velx, vely, velz), 1, StopAtZero, 1, Plain,     \
      "A player's client moved a vehicle that nobody drives. Return 0 to keep the update from the others.")  \
    X(OnPlayerClickMap, (int32_t playerid, float x, float y, float z), (playerid, x, y, z), 0,               \
      StopAtNonZero, 0, Plain, "A player set a waypoint on his map. Runs in the gamemode first.")            \
    X(OnPlayerEditAttachedObject,                                                                            \
      (int32_t playerid, int32_t response, int32_t index, int32_t modelid, int32_t boneid, float offsetx,    \
       float offsety, float offsetz, float rotx, float roty, float rotz, float scalex, float scaley,         \
       float scalez),                                                                                        \
      (playerid, response, index, modelid, boneid, offsetx, offsety, offsetz, rotx, roty, rotz, scalex,      \
       scaley, scalez),                                                                                      \
      0, StopAtNonZero, 0, Plain,                                                                            \
      "A player ended editing an attached object (response 1 saved, 0 cancelled); the gamemode runs only "   \
      "when no filterscript returned 1.")                                                                    \
    X(OnPlayerEditObject,                                                                                    \
      (int32_t playerid, int32_t playerobject, int32_t objectid, int32_t response, float x, float y,         \
       float z, float rotx, float roty, float rotz),                                                         \
      (playerid, playerobject, objectid, response, x, y, z, rotx, roty, rotz), 0, StopAtNonZero, 0, Plain,   \
      "A player edits an object (playerobject 1 for a player object; response 0 cancelled, 1 final, 2 "      \
      "moving); the gamemode runs only when no filterscript returned 1.")                                    \
    X(OnPlayerSelectObject,                                                                                  \
      (int32_t playerid, int32_t type, int32_t objectid, int32_t modelid, float x, float y, float z),        \
      (playerid, type, objectid, modelid, x, y, z), 0, StopAtNonZero, 0, Plain,                              \
      "A player clicked an object in selection mode (type 1 global object, 2 player object); the gamemode "  \
      "runs only when no filterscript returned 1.")                                                          \
    X(OnPlayerClickTextDraw, (int32_t playerid, int32_t clickedid), (playerid, clickedid), 0, StopAtNonZero, \
      0, Plain,                                                                                              \
      "A player clicked a text draw in selection mode (clickedid 0xFFFF: he left selection); the gamemode "  \
      "runs only when no filterscript returned 1.")                                                          \
    X(OnPlayerClickPlayerTextDraw, (int32_t playerid, int32_t playertextid), (playerid, playertextid), 0,    \
      StopAtNonZero, 0, Plain,                                                                               \
      "A player clicked one of his own text draws in selection mode; the gamemode runs only when no "        \
      "filterscript returned 1.")                                                                            \
    X(OnPlayerWeaponShot,                                                                                    \
      (int32_t playerid, int32_t weaponid, int32_t hittype, int32_t hitid, float x, float y, float z),       \
      (playerid, weaponid, hittype, hitid, x, y, z), 1, StopAtZero, 1, Plain,                                \
      "A player fired a shot (hittype 0 nothing, 1 player, 2 vehicle, 3 object, 4 player object; x, y, z "   \
      "the hit offset). Return 0 to keep it from the others.")                                               \
    X(OnIncomingConnection, (int32_t playerid, const char* ipaddress, int32_t port),                         \
      (playerid, ipaddress, port), 0, StopAtNonZero, 0, Plain,                                               \
      "A connection arrived on slot playerid, before the player joins. The result is not used.")             \
    X(OnTrailerUpdate, (int32_t playerid, int32_t vehicleid), (playerid, vehicleid), 1, AllLast, 1, Plain,   \
      "A player's client moved the trailer he pulls. Return 0 to keep the update from the others.")          \
    X(OnVehicleSirenStateChange, (int32_t playerid, int32_t vehicleid, int32_t newstate),                    \
      (playerid, vehicleid, newstate), 0, AllLast, 1, Plain,                                                 \
      "A driver turned his siren on (newstate 1) or off (0); the gamemode runs only when no filterscript "   \
      "returned 1.")                                                                                         \
    X(OnPlayerFinishedDownloading, (int32_t playerid, int32_t virtualworld), (playerid, virtualworld), 0,    \
      AllLast, 1, Plain, "A player's client finished downloading the custom models of virtualworld.")        \
    X(OnPlayerRequestDownload, (int32_t playerid, int32_t type, int32_t crc), (playerid, type, crc), 1,      \
      StopAtZero, 1, Plain,                                                                                  \
      "A player's client asks for a custom model file (type, crc). Return 0 to refuse it.")

enum class ScriptCallback : uint8_t {
#define VELT_X(name, params, args, fsInit, fsRule, gmInit, gmKind, doc) name,
    VELT_SCRIPT_CALLBACKS(VELT_X)
#undef VELT_X
};

struct ScriptCallbackInfo {
    const char* name;
    int32_t fsInitial;
    FsRule fsRule;
    int32_t gmInitial;
    GmKind gmKind;
    const char* params;  // the parameter list as the table writes it: "(int32_t playerid, char* text)"
    const char* doc;
};

inline constexpr ScriptCallbackInfo kScriptCallbacks[] = {
#define VELT_X(name, params, args, fsInit, fsRule, gmInit, gmKind, doc) \
    {#name, fsInit, FsRule::fsRule, gmInit, GmKind::gmKind, #params, doc},
    VELT_SCRIPT_CALLBACKS(VELT_X)
#undef VELT_X
};
inline constexpr size_t kScriptCallbackCount = sizeof kScriptCallbacks / sizeof kScriptCallbacks[0];

constexpr const ScriptCallbackInfo& GetScriptCallbackInfo(ScriptCallback cb) {
    return kScriptCallbacks[static_cast<size_t>(cb)];
}
// The callback of that public name (exact, case-sensitive), or nullptr.
const ScriptCallbackInfo* FindScriptCallback(std::string_view name);

// The publics the filterscript host runs in one script alone, as it loads or unloads that script:
// no other script hears of them, so they are no part of the table above. The host raises them by
// these names, and the scripting reference lists them beside the table's.
struct ScriptOwnPublicInfo {
    const char* name;
    const char* doc;
};
inline constexpr ScriptOwnPublicInfo kOnFilterScriptInit{
    "OnFilterScriptInit",
    "A filterscript has loaded (at the start, before the gamemode; loadfs, reloadfs): runs in that "
    "filterscript alone. The result is not used."};
inline constexpr ScriptOwnPublicInfo kOnFilterScriptExit{
    "OnFilterScriptExit",
    "A filterscript is unloaded (unloadfs, reloadfs, the server's shutdown; a change of gamemode leaves "
    "the filterscripts loaded): runs in that filterscript alone. The result is not used."};
inline constexpr ScriptOwnPublicInfo kFilterScriptOwnPublics[] = {kOnFilterScriptInit, kOnFilterScriptExit};

inline constexpr int kMaxFilterScripts = 16;
inline constexpr int32_t kMaxPlayerId = 1000;  // player tests accept ids below this

// The filterscript walk shared by every host. runSlot(slot, result&) runs the public in that slot
// and returns false when the slot is free or its script lacks the public. It is called once per
// slot, in order, so a slot emptied by an earlier script (a script unloading another) is simply
// seen as free.
template <class RunSlot>
int32_t DispatchFilterScriptSlots(FsRule rule, int32_t initial, RunSlot&& runSlot) {
    int32_t result = initial;
    bool ran = false;
    bool anyZero = false;
    for (int slot = 0; slot < kMaxFilterScripts; ++slot) {
        int32_t r = 0;
        if (!runSlot(slot, r)) continue;
        ran = true;
        result = r;
        switch (rule) {
            case FsRule::StopAtZero:
                if (r == 0) return 0;
                break;
            case FsRule::StopAtNonZero:
                if (r != 0) return 1;
                break;
            case FsRule::AllVeto:
                if (r == 0) anyZero = true;
                break;
            case FsRule::AllLast:
            case FsRule::AllAlwaysOne: break;
        }
    }
    if (rule == FsRule::AllAlwaysOne) return 1;
    if (rule == FsRule::AllVeto && ran) return anyZero ? 0 : 1;
    return result;
}

// The gamemode side shared by every host. run(result&) runs the public and returns false when the
// gamemode lacks it. playerConnected is consulted only for player-test rows.
template <class Run, class PlayerConnected>
int32_t DispatchGameModePublic(const ScriptCallbackInfo& info, bool loaded, int32_t playerid,
                               PlayerConnected&& playerConnected, Run&& run) {
    // With no gamemode (the intermission, a failed load) nothing runs and nothing is allowed.
    if (!loaded) return 0;
    if (info.gmKind == GmKind::PlayerTest &&
        (playerid < 0 || playerid >= kMaxPlayerId || !playerConnected(playerid)))
        return info.gmInitial;
    int32_t r = 0;
    if (!run(r)) return info.gmInitial;
    if (info.gmKind == GmKind::IgnoreResult) return info.gmInitial;
    return r;
}

}  // namespace velt
