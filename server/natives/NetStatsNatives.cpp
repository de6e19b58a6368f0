// The network statistics natives: what the transport counts for one player's connection, or for
// all of them, as single numbers or as text. They take any id: the address the slot holds, in
// whatever state, and the transport's record of that address; no record is their failure.

#include <cstdio>
#include <cstring>

#include "net/peer/ConnectedSystem.h"
#include "net/peer/NetServerInterface.h"
#include "net/util/Clock.h"
#include "net/wire/NetworkStatistics.h"
#include "server/game/GameServer.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/ScriptNatives.h"

namespace velt {

namespace {

// What the text natives write at most, the terminator included.
constexpr size_t kStatsTextSize = 4097;

PlayerID SlotAddress(NetServerInterface& net, cell player) { return net.GetSlotPlayerID(NativeId(player)); }

// The statistics text into the script's array of `size` cells: 1 when written, cut to the size;
// 0 when none of it can be, for a size that leaves no room or an array outside the script.
cell WriteStatsText(VmInstance* vm, cell address, const char* text, cell size) {
    if (size <= 0) return 0;
    return SetScriptText(vm, address, text, size) ? 1 : 0;
}

// The counters of the player's connection, or null when the transport holds no record of it.
const NetworkStatistics* PlayerStats(cell player) {
    NetServerInterface* net = NetServer();
    if (net == nullptr) return nullptr;
    const PlayerID address = SlotAddress(*net, player);
    if (net->GetConnectedSystem(address) == nullptr) return nullptr;
    return net->GetStatistics(address);
}

cell n_NetStats_GetConnectedTime(VmInstance*, const cell* params) {
    const NetworkStatistics* s = PlayerStats(params[1]);
    return s != nullptr ? static_cast<cell>(GetTimeMs() - s->connectionStartTime) : 0;
}

cell n_NetStats_MessagesReceived(VmInstance*, const cell* params) {
    const NetworkStatistics* s = PlayerStats(params[1]);
    if (s == nullptr) return 0;
    return static_cast<cell>(s->messagesReceived + s->invalidMessagesReceived + s->duplicateMessagesReceived);
}

cell n_NetStats_BytesReceived(VmInstance*, const cell* params) {
    const NetworkStatistics* s = PlayerStats(params[1]);
    if (s == nullptr) return 0;
    return static_cast<cell>(static_cast<uint32_t>((s->bitsReceived + s->bitsReceivedBad + 7) / 8));
}

cell n_NetStats_MessagesSent(VmInstance*, const cell* params) {
    const NetworkStatistics* s = PlayerStats(params[1]);
    if (s == nullptr) return 0;
    uint32_t sum = 0;
    for (uint32_t count : s->messagesSent) sum += count;
    return static_cast<cell>(sum);
}

cell n_NetStats_BytesSent(VmInstance*, const cell* params) {
    const NetworkStatistics* s = PlayerStats(params[1]);
    return s != nullptr ? static_cast<cell>(static_cast<uint32_t>((s->totalBitsSent + 7) / 8)) : 0;
}

cell n_NetStats_MessagesRecvPerSecond(VmInstance*, const cell* params) {
    const NetworkStatistics* s = PlayerStats(params[1]);
    return s != nullptr ? static_cast<cell>(s->messagesLastSecond) : 0;
}

// A connection that has sent nothing has lost nothing: 0.0, not the 0 / 0 of the quotient.
cell n_NetStats_PacketLossPercent(VmInstance*, const cell* params) {
    const NetworkStatistics* s = PlayerStats(params[1]);
    if (s == nullptr || s->totalBitsSent == 0) return FloatToCell(0.0f);
    const float resent = static_cast<float>(s->messageTotalBitsResent);
    const float sent = static_cast<float>(s->totalBitsSent);
    return FloatToCell(resent * 100.0f / sent);
}

cell n_NetStats_ConnectionStatus(VmInstance*, const cell* params) {
    NetServerInterface* net = NetServer();
    if (net == nullptr) return -1;
    const ConnectedSystem* system = net->GetConnectedSystem(SlotAddress(*net, params[1]));
    return system != nullptr ? system->connectMode.load() : -1;
}

// NetStats_GetIpPort(player, text[], size): "a.b.c.d:port"; the characters written.
cell n_NetStats_GetIpPort(VmInstance* vm, const cell* params) {
    NetServerInterface* net = NetServer();
    if (net == nullptr) return 0;
    const PlayerID address = SlotAddress(*net, params[1]);
    if (net->GetConnectedSystem(address) == nullptr) return 0;
    char text[PlayerID::kStringSize];
    address.ToString(true, text, sizeof text);
    return SetScriptString(vm, params[2], text, params[3]);
}

// GetPlayerNetworkStats(player, text[], size): the record's state, then the connection's
// counters (the totals over every connection for an id the transport has no address for).
cell n_GetPlayerNetworkStats(VmInstance* vm, const cell* params) {
    NetServerInterface* net = NetServer();
    if (net == nullptr) return 0;
    const PlayerID address = SlotAddress(*net, params[1]);
    char text[kStatsTextSize] = {};
    if (const ConnectedSystem* system = net->GetConnectedSystem(address)) {
        std::snprintf(text, sizeof text, "Network Active: %d\nNetwork State: %d\n",
                      int(system->isActive.load()), int(system->connectMode.load()));
    } else {
        std::snprintf(text, sizeof text, "%s", "Network Active: 0\nNetwork State: 0\n");
    }
    if (const NetworkStatistics* stats = net->GetStatistics(address)) {
        const size_t used = std::strlen(text);
        statsToString(stats, text + used, sizeof text - used, 1);
    }
    return WriteStatsText(vm, params[2], text, params[3]);
}

// GetNetworkStats(text[], size): the tick rate and the totals; 0, nothing written, without them or
// without room for them.
cell n_GetNetworkStats(VmInstance* vm, const cell* params) {
    NetServerInterface* net = NetServer();
    if (net == nullptr) return 0;
    const NetworkStatistics* stats = net->GetStatistics(UNASSIGNED_PLAYER_ID);
    if (stats == nullptr) return 0;
    char text[kStatsTextSize] = {};
    std::snprintf(text, sizeof text, "Server Ticks: %u\n", TheGameServer->GetTickRate());
    const size_t used = std::strlen(text);
    statsToString(stats, text + used, sizeof text - used, 1);
    return WriteStatsText(vm, params[1], text, params[2]);
}

constexpr DocumentedNative kNetStatsNatives[] = {
    {"GetPlayerNetworkStats", n_GetPlayerNetworkStats, "playerid, retstr[], retstr_size",
     "1 and the player's connection statistics written as text, cut to retstr_size (empty for a player "
     "without a connection); 0, nothing written, when retstr_size is below 1"},
    {"GetNetworkStats", n_GetNetworkStats, "retstr[], retstr_size",
     "1 and the server's network statistics written as text, cut to retstr_size; 0, nothing written, when "
     "there are none or retstr_size is below 1"},
    {"NetStats_GetConnectedTime", n_NetStats_GetConnectedTime, "playerid",
     "milliseconds since the player connected; 0 when the player has no connection"},
    {"NetStats_MessagesReceived", n_NetStats_MessagesReceived, "playerid",
     "the messages received from the player; 0 when the player has no connection"},
    {"NetStats_BytesReceived", n_NetStats_BytesReceived, "playerid",
     "the bytes received from the player; 0 when the player has no connection"},
    {"NetStats_MessagesSent", n_NetStats_MessagesSent, "playerid",
     "the messages sent to the player; 0 when the player has no connection"},
    {"NetStats_BytesSent", n_NetStats_BytesSent, "playerid",
     "the bytes sent to the player; 0 when the player has no connection"},
    {"NetStats_MessagesRecvPerSecond", n_NetStats_MessagesRecvPerSecond, "playerid",
     "the messages received from the player in the last second; 0 when the player has no connection"},
    {"NetStats_PacketLossPercent", n_NetStats_PacketLossPercent, "playerid",
     "the share of the bits sent to the player that were sent again, in percent, as a float; 0.0 when the "
     "player has no connection"},
    {"NetStats_ConnectionStatus", n_NetStats_ConnectionStatus, "playerid",
     "the connection's state (8: connected); -1 when the player has no connection", -1},
    {"NetStats_GetIpPort", n_NetStats_GetIpPort, "playerid, ip_port[], ip_port_len",
     "the number of characters written (\"address:port\"); 0 when the player has no connection"},
};

}  // namespace

ScriptNativeRows NetStatsNatives() { return CountCheckedRows<kNetStatsNatives>(); }

}  // namespace velt
