// The administration natives: kicking and banning players, blocking address patterns, the admin
// flag, a player's address and ping, and the server's tick rate. None sends anything of its own;
// a kick or a ban goes through the game server, which closes the connection and tells the others.

#include <string>

#include "net/peer/NetServerInterface.h"
#include "server/game/GameServer.h"
#include "server/game/PlayerPool.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/ScriptNatives.h"

namespace velt {

namespace {

constexpr const char* kDefaultBanReason = "INGAME BAN";

// The slot's address in the ban file and the transport's ban list, then the kick. The ban file
// keeps every line on one line and within its reader's length, whatever the reason holds.
cell BanConnected(const cell* params, const std::string* reason) {
    NetServerInterface* net = NetServer();
    if (net == nullptr || NativeConnectedPlayer(params[1]) == nullptr) return 0;
    const uint16_t id = NativeId(params[1]);
    const PlayerID address = net->GetSlotPlayerID(id);
    if (address != UNASSIGNED_PLAYER_ID) {
        char dotted[PlayerID::kStringSize];
        address.ToString(false, dotted, sizeof dotted);
        TheGameServer->Bans().Add(Players()->GetName(id), dotted,
                                  reason != nullptr ? reason->c_str() : kDefaultBanReason);
    }
    TheGameServer->KickPlayer(id);
    return 1;
}

// Kick(player): 1 whether or not anybody was there.
cell n_Kick(VmInstance*, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    TheGameServer->KickPlayer(NativeId(params[1]));
    return 1;
}

// Ban(player)
cell n_Ban(VmInstance*, const cell* params) { return BanConnected(params, nullptr); }

// BanEx(player, const reason[]): an empty reason leaves the line's reason empty.
cell n_BanEx(VmInstance* vm, const cell* params) {
    const std::string reason = TextArg(vm, params[2]);
    return BanConnected(params, &reason);
}

// BlockIpAddress(const ip[], timeMs): 0 ms blocks until unblocked. Not written to the ban file.
cell n_BlockIpAddress(VmInstance* vm, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    const std::string pattern = TextArg(vm, params[1]);
    if (pattern.empty()) return 0;
    TheGameServer->Bans().Block(pattern.c_str(), static_cast<uint32_t>(params[2]));
    return 1;
}

// UnBlockIpAddress(const ip[])
cell n_UnBlockIpAddress(VmInstance* vm, const cell* params) {
    if (TheGameServer == nullptr) return 0;
    const std::string pattern = TextArg(vm, params[1]);
    if (pattern.empty()) return 0;
    TheGameServer->Bans().Unblock(pattern.c_str());
    return 1;
}

cell n_IsPlayerAdmin(VmInstance*, const cell* params) {
    if (NativeConnectedPlayer(params[1]) == nullptr) return 0;
    return Players()->IsAdmin(NativeId(params[1])) ? 1 : 0;
}

// GetPlayerIp(player, ip[], size): the characters written, -1 for nobody.
cell n_GetPlayerIp(VmInstance* vm, const cell* params) {
    NetServerInterface* net = NetServer();
    if (net == nullptr || NativeConnectedPlayer(params[1]) == nullptr) return -1;
    char dotted[PlayerID::kStringSize];
    net->GetPlayerIDFromIndex(NativeId(params[1])).ToString(false, dotted, sizeof dotted);
    return SetScriptString(vm, params[2], dotted, params[3]);
}

// GetPlayerPing(player): -1 for nobody.
cell n_GetPlayerPing(VmInstance*, const cell* params) {
    NetServerInterface* net = NetServer();
    if (net == nullptr || NativeConnectedPlayer(params[1]) == nullptr) return -1;
    return net->GetLastPing(net->GetPlayerIDFromIndex(NativeId(params[1])));
}

cell n_GetServerTickRate(VmInstance*, const cell*) {
    return TheGameServer != nullptr ? static_cast<cell>(TheGameServer->GetTickRate()) : 0;
}

constexpr DocumentedNative kAdminNatives[] = {
    {"Kick", n_Kick, "playerid", "1, also when the player is not connected"},
    {"Ban", n_Ban, "playerid", "1 when the player was connected and is banned and kicked; else 0"},
    {"BanEx", n_BanEx, "playerid, const reason[]",
     "1 when the player was connected and is banned with the reason and kicked; else 0"},
    {"BlockIpAddress", n_BlockIpAddress, "const ip_address[], timems",
     "1; 0 for an empty address. Refuses connections from the address (wildcards * allowed) for timems "
     "milliseconds, 0 for ever, without writing the ban file"},
    {"UnBlockIpAddress", n_UnBlockIpAddress, "const ip_address[]", "1; 0 for an empty address"},
    {"IsPlayerAdmin", n_IsPlayerAdmin, "playerid",
     "1 when the player is logged into the remote console, else 0"},
    {"GetPlayerIp", n_GetPlayerIp, "playerid, ip[], size",
     "the number of characters written; -1 when the player is not connected", -1},
    {"GetPlayerPing", n_GetPlayerPing, "playerid",
     "the player's last ping in milliseconds; -1 when the player is not connected", -1},
    {"GetServerTickRate", n_GetServerTickRate, "",
     "the number of server passes during the last whole second"},
};

}  // namespace

ScriptNativeRows AdminNatives() { return CountCheckedRows<kAdminNatives>(); }

}  // namespace velt
