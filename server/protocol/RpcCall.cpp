/*
 * Helpers RPC handlers use to read their call, find its sender and answer it. The transport sits
 * in one file-level pointer set by SetRpcServer. RpcSenderId maps the call's sender to a slot
 * through it, RpcConnectedSender checks that slot in the game server's player pool,
 * RpcRunningSender adds the running-state check and returns the Player, and OpenSenderCall also
 * opens the payload stream. SendRpcAnswer and StillConnected both require a connected player in
 * the pool.
 */
#include "server/protocol/RpcCall.h"

#include "net/peer/NetServerInterface.h"
#include "server/game/GameServer.h"
#include "server/game/PlayerPool.h"

namespace velt {

namespace {

// Null until SetRpcServer is called; RpcSenderId then answers 0xFFFF for every call.
NetServerInterface* g_rpcServer = nullptr;

// A transport index that is negative or at least this large maps to 0xFFFF.
constexpr uint16_t kMaxPlayerSlots = 1000;

}  // namespace

NetServerInterface* RpcServer() { return g_rpcServer; }

void SetRpcServer(NetServerInterface* server) { g_rpcServer = server; }

bool OpenRpcPayload(const RpcCallParams* params, BitStream& out) {
    if (params == nullptr || params->payload == nullptr || params->payloadBits == 0) return false;
    // Rounded up to whole bytes: 13 bits need 2 bytes, 8 bits need 1.
    uint32_t bytes = (params->payloadBits + 7u) / 8u;
    if (bytes > BitStream::kMaxBytes) return false;
    out.SetData(params->payload, bytes);
    // The stream ends at the last argument bit, not at the end of the last byte.
    out.SetWriteCursor(int32_t(params->payloadBits));
    // Reading starts at the first payload bit.
    out.SetReadOffset(0);
    return true;
}

uint16_t RpcSenderId(const RpcCallParams* params) {
    if (params == nullptr || g_rpcServer == nullptr) return 0xFFFF;
    int32_t index = g_rpcServer->GetIndexFromPlayerID(params->sender);
    if (index < 0 || index >= kMaxPlayerSlots) return 0xFFFF;
    return uint16_t(index);
}

uint16_t RpcConnectedSender(const RpcCallParams* params, bool requireValid) {
    uint16_t id = RpcSenderId(params);
    GameServer* server = TheGameServer;
    PlayerPool* pool = server != nullptr ? server->GetPlayerPool() : nullptr;
    if (id == kNoPlayer || pool == nullptr || !pool->IsConnected(id)) return kNoPlayer;
    if (requireValid && !pool->IsReady(id)) return kNoPlayer;
    return id;
}

Player* RpcRunningSender(const RpcCallParams* params, bool requireValid, uint16_t& id) {
    GameServer* server = TheGameServer;
    // Checked before the sender lookup, so outside the running state `id` is left unwritten.
    if (server == nullptr || server->GetGameState() != GAME_STATE_RUNNING) return nullptr;
    id = RpcConnectedSender(params, requireValid);
    if (id == kNoPlayer) return nullptr;
    return server->GetPlayerPool()->GetAt(id);
}

Player* OpenSenderCall(const RpcCallParams* params, bool requireValid, uint16_t& id, BitStream& bs) {
    Player* player = RpcRunningSender(params, requireValid, id);
    // The payload is opened only for a found player; if opening fails, null is returned though
    // `id` has already been set.
    return player != nullptr && OpenRpcPayload(params, bs) ? player : nullptr;
}

void SendRpcAnswer(GameServer& server, uint16_t player, uint8_t rpcId, const BitStream& bs) {
    NetServerInterface* net = server.GetNetServer();
    PlayerPool* pool = server.GetPlayerPool();
    // Dropped silently when the transport or the pool is missing or the player has left.
    if (net == nullptr || pool == nullptr || !pool->IsConnected(player)) return;
    // Sent reliably at high priority on the request channel, to the one player's slot.
    net->Slots().RpcToSlot(
        rpcId, &bs, player,
        Delivery{HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, ChannelNumber(RpcChannel::Request)});
}

bool StillConnected(GameServer& server, uint16_t player) {
    PlayerPool* pool = server.GetPlayerPool();
    return pool != nullptr && pool->IsConnected(player);
}

}  // namespace velt
