#include "server/natives/RecordingNatives.h"

#include <string>

#include "server/game/GameServer.h"
#include "server/game/PlayerRecording.h"
#include "server/natives/NativeArgs.h"

namespace velt {

namespace {

// StartRecordingPlayerData(playerid, recordtype, const recordname[]): 1 for a connected player
// whether or not the file could be created (an empty name just ends the recording under way).
cell n_StartRecordingPlayerData(VmInstance* vm, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    StartPlayerRecording(*player, params[2], TextArg(vm, params[3]).c_str(), TheGameServer->GetTickMs());
    return 1;
}

// StopRecordingPlayerData(playerid)
cell n_StopRecordingPlayerData(VmInstance*, const cell* params) {
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    StopPlayerRecording(*player);
    return 1;
}

constexpr DocumentedNative kRecordingNatives[] = {
    {"StartRecordingPlayerData", n_StartRecordingPlayerData, "playerid, recordtype, const recordname[]",
     "1 when the player is connected, also when the file cannot be made; else 0. recordtype 1: driving, 2: "
     "on foot; the file is scriptfiles/<recordname>.rec"},
    {"StopRecordingPlayerData", n_StopRecordingPlayerData, "playerid",
     "1; 0 when the player is not connected"},
};

}  // namespace

ScriptNativeRows RecordingNatives() { return CountCheckedRows<kRecordingNatives>(); }

}  // namespace velt
