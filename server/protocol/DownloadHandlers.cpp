/*
 * Handles the client's download RPCs. A file request carries a CRC-32 and is passed to the artwork
 * list, which answers it. The finished report sends the global objects the first time it arrives,
 * then tells the scripts, acknowledges the report and clears the player's downloading flag.
 */
#include "server/protocol/DownloadHandlers.h"

#include "net/util/BitStream.h"
#include "server/game/ArtworkList.h"
#include "server/game/FileDownload.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/protocol/RpcCall.h"
#include "server/runtime/RaiseCallback.h"
#include "server/world/WorldPools.h"

namespace velt {

namespace {

// Shared by both file requests, with kind choosing model or texture. The request is dropped
// silently when there is no artwork list, the sender is not connected, or the payload lacks its
// four-byte CRC.
void FileRequest(RpcCallParams* params, uint8_t kind) {
    GameServer* server = TheGameServer;
    ArtworkList* artwork = server != nullptr ? server->GetArtworkList() : nullptr;
    if (artwork == nullptr) return;
    const uint16_t id = RpcConnectedSender(params, true);
    BitStream bs;
    uint32_t crc = 0;
    if (id == kNoPlayer || !OpenRpcPayload(params, bs) || !bs.Read(crc)) return;
    artwork->HandleDownloadRequest(id, kind, crc);
}

}  // namespace

void RpcModelFileRequest(RpcCallParams* params) { FileRequest(params, DOWNLOAD_MODEL_FILE); }

void RpcTextureFileRequest(RpcCallParams* params) { FileRequest(params, DOWNLOAD_TEXTURE_FILE); }

void RpcDownloadFinished(RpcCallParams* params) {
    GameServer* server = TheGameServer;
    if (server == nullptr) return;
    const uint16_t id = RpcConnectedSender(params, true);
    if (id == kNoPlayer) return;
    PlayerPool* pool = server->GetPlayerPool();
    Player* player = pool->GetAt(id);
    if (player == nullptr) return;
    // Between gamemodes there is no object pool; the restart sends every player the objects of
    // the next gamemode anyway.
    ObjectPool* objects = server->GetObjectPool();
    // The sent flag means a player who reports more than once gets the objects only the first
    // time.
    if (!player->HaveGlobalObjectsBeenSent() && objects != nullptr) {
        objects->SendAllToPlayer(id);
        player->SetGlobalObjectsSent(true);
    }
    const int32_t world = pool->GetVirtualWorld(id);
    RaiseCallback(
        *server, {}, [&] { return StillConnected(*server, id); },
        [&](auto& side) { return side.OnPlayerFinishedDownloading(id, world); });
    // A script may have kicked the player from its callback; then no acknowledgement goes out.
    if (!StillConnected(*server, id)) return;
    BitStream ack;
    ack.Write(true);
    server->SendRpcToPlayer(RPC_DownloadFinishedAck, &ack, id, RpcChannel::World);
    // The record is looked up again rather than reusing player, because the callback ran in
    // between.
    if (Player* still = pool->GetAt(id)) still->SetDownloading(false);
}

}  // namespace velt
