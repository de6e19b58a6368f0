// The natives of a player's score, money and drunk level. The server keeps all three per slot:
// the score only scripts change (clients learn it from the score-and-ping answers), the money and
// the drunk level as the client's statistics report last gave them, the money also moved by the
// scripts between two reports.
//
// Player ids are the low 16 bits of their cell; a bad id or a player who is not connected gives
// 0 at once, without a log line.

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/PlayerPool.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/NativeSends.h"
#include "server/natives/ScriptNatives.h"
#include "server/shared/GameRpc.h"

namespace velt {

namespace {

// The pool when the id argument names a connected player, else null.
PlayerPool* PoolWith(cell player) { return NativeConnectedPlayer(player) != nullptr ? Players() : nullptr; }

// SetPlayerScore(player, score): nothing is sent.
cell n_SetPlayerScore(VmInstance*, const cell* params) {
    PlayerPool* pool = PoolWith(params[1]);
    if (pool == nullptr) return 0;
    pool->SetScore(NativeId(params[1]), params[2]);
    return 1;
}

cell n_GetPlayerScore(VmInstance*, const cell* params) {
    PlayerPool* pool = PoolWith(params[1]);
    return pool != nullptr ? pool->GetScore(NativeId(params[1])) : 0;
}

// GivePlayerMoney(player, amount): a negative amount takes money away.
cell n_GivePlayerMoney(VmInstance*, const cell* params) {
    PlayerPool* pool = PoolWith(params[1]);
    if (pool == nullptr) return 0;
    pool->GiveMoney(NativeId(params[1]), params[2]);
    BitStream bs;
    bs.Write(static_cast<uint32_t>(params[2]));
    SendToPlayer(RPC_PlayerMoneyGive, bs, params[1]);
    return 1;
}

cell n_GetPlayerMoney(VmInstance*, const cell* params) {
    PlayerPool* pool = PoolWith(params[1]);
    return pool != nullptr ? pool->GetMoney(NativeId(params[1])) : 0;
}

cell n_ResetPlayerMoney(VmInstance*, const cell* params) {
    PlayerPool* pool = PoolWith(params[1]);
    if (pool == nullptr) return 0;
    pool->SetMoney(NativeId(params[1]), 0);
    SendToPlayer(RPC_PlayerMoneyReset, BitStream(), params[1]);
    return 1;
}

cell n_GetPlayerDrunkLevel(VmInstance*, const cell* params) {
    PlayerPool* pool = PoolWith(params[1]);
    return pool != nullptr ? pool->GetDrunkLevel(NativeId(params[1])) : 0;
}

// SetPlayerDrunkLevel(player, level): only sent; the level reads back once the client reports it.
cell n_SetPlayerDrunkLevel(VmInstance*, const cell* params) {
    if (PoolWith(params[1]) == nullptr) return 0;
    BitStream bs;
    bs.Write(static_cast<uint32_t>(params[2]));
    SendToPlayer(RPC_DrunkLevelSet, bs, params[1]);
    return 1;
}

constexpr DocumentedNative kPlayerScoreNatives[] = {
    {"SetPlayerScore", n_SetPlayerScore, "playerid, score", "1; 0 when the player is not connected"},
    {"GetPlayerScore", n_GetPlayerScore, "playerid",
     "the player's score; 0 when the player is not connected"},
    {"GivePlayerMoney", n_GivePlayerMoney, "playerid, money", "1; 0 when the player is not connected"},
    {"GetPlayerMoney", n_GetPlayerMoney, "playerid",
     "the player's money; 0 when the player is not connected"},
    {"ResetPlayerMoney", n_ResetPlayerMoney, "playerid", "1; 0 when the player is not connected"},
    {"GetPlayerDrunkLevel", n_GetPlayerDrunkLevel, "playerid",
     "the player's drunk level; 0 when the player is not connected"},
    {"SetPlayerDrunkLevel", n_SetPlayerDrunkLevel, "playerid, level",
     "1; 0 when the player is not connected"},
};

}  // namespace

ScriptNativeRows PlayerScoreNatives() { return CountCheckedRows<kPlayerScoreNatives>(); }

}  // namespace velt
