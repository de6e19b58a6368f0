/*
 * Stores the global 3D labels and writes their create and delete messages. Create fills the
 * record, takes the id and streams the label in for connected players in play within the draw
 * distance. Delete, UpdateText and the attach calls reach only players whose streaming flag shows
 * the label, through HideForAll and Resend. Those two go through each player's StreamInLabel and
 * StreamOutLabel, while ShowForPlayer and HideForPlayer write the actual messages.
 */
#include "server/world/TextLabelPool.h"

#include <optional>

#include "net/compression/StringCompressor.h"
#include "net/util/BitStream.h"
#include "server/game/Player.h"
#include "server/shared/GameRpc.h"
#include "server/world/ConnectedPlayers.h"
#include "server/world/VehiclePool.h"

namespace velt {

void WriteTextLabelCreate(BitStream& bs, uint16_t wireId, const TextLabel& label) {
    bs.Write(wireId);
    bs.Write(label.colour);
    bs.Write(label.position.x);
    bs.Write(label.position.y);
    bs.Write(label.position.z);
    bs.Write(label.drawDistance);
    bs.Write(label.testLOS);
    bs.Write(label.attachedPlayer);
    bs.Write(label.attachedVehicle);
    // The whole text, however long (a limit below 1 sets none): the compressor itself cuts a text
    // whose code would overflow its length field.
    StringCompressor::Instance()->EncodeString(label.text.c_str(), 0, bs);
}

uint16_t TextLabelPool::Create(const char* text, uint32_t colour, const Vector3& position, float drawDistance,
                               int32_t virtualWorld, uint8_t testLOS) {
    const std::optional<uint16_t> found = ids_.FirstFree();
    if (!found) return kNoLabel;
    const uint16_t id = *found;
    TextLabel& label = labels_[id];
    // The slot is reset first so nothing from a freed label carries over; both attachments start
    // as kLabelNotAttached.
    label = TextLabel{};
    label.text = text != nullptr ? text : "";
    label.colour = colour;
    label.position = position;
    label.drawDistance = drawDistance;
    label.virtualWorld = virtualWorld;
    label.testLOS = testLOS;
    // The id is taken before the streaming pass, since ShowForPlayer sends nothing for an id not
    // in use.
    ids_.Take(id);

    ForEachConnectedPlayer(server_, [&](uint16_t, Player& player) {
        const uint8_t state = player.GetState();
        // Players with no state or spectating are skipped. The distance test is inclusive, so a
        // player exactly drawDistance away gets the label.
        if (state == PLAYER_STATE_NONE || state == PLAYER_STATE_SPECTATING) return;
        if (player.GetDistanceFromPoint(position.x, position.y, position.z) <= drawDistance)
            player.Streaming().StreamInLabel(id);
    });
    return id;
}

int TextLabelPool::Delete(uint16_t id) {
    if (!IsUsed(id)) return 0;
    // Hidden while the id is still in use, because HideForPlayer sends nothing for a freed id.
    HideForAll(id);
    labels_[id] = TextLabel{};
    ids_.Release(id);
    return 1;
}

void TextLabelPool::UpdateText(uint16_t id, uint32_t colour, const char* text) {
    if (!IsUsed(id)) return;
    labels_[id].text = text != nullptr ? text : "";
    labels_[id].colour = colour;
    Resend(id);
}

int TextLabelPool::AttachToPlayer(uint16_t id, uint16_t player, const Vector3& offset) {
    PlayerPool* pool = server_.GetPlayerPool();
    // The player id is range-checked before IsConnected sees it; a missing pool also gives 0.
    if (!IsUsed(id) || pool == nullptr || player >= kMaxPlayers || !pool->IsConnected(player)) return 0;
    labels_[id].attachedPlayer = player;
    // The world position is overwritten by the offset and is lost.
    labels_[id].position = offset;
    Resend(id);
    return 1;
}

int TextLabelPool::AttachToVehicle(uint16_t id, uint16_t vehicle, const Vector3& offset) {
    VehiclePool* vehicles = server_.GetVehiclePool();
    if (!IsUsed(id) || vehicles == nullptr || vehicle >= kMaxVehicles || !vehicles->Exists(vehicle)) return 0;
    labels_[id].attachedVehicle = vehicle;
    labels_[id].position = offset;
    Resend(id);
    return 1;
}

void TextLabelPool::ShowForPlayer(uint16_t id, uint16_t player) {
    if (!IsUsed(id)) return;
    BitStream bs;
    WriteTextLabelCreate(bs, id, labels_[id]);
    server_.SendRpcToPlayer(RPC_TextLabelCreate, &bs, player, RpcChannel::World);
}

void TextLabelPool::HideForPlayer(uint16_t id, uint16_t player) {
    if (!IsUsed(id)) return;
    BitStream bs;
    bs.Write(id);
    server_.SendRpcToPlayer(RPC_TextLabelDelete, &bs, player, RpcChannel::World);
}

void TextLabelPool::HideForAll(uint16_t id) {
    ForEachConnectedPlayer(server_, [id](uint16_t, Player& player) {
        if (player.Streaming().IsLabelStreamedIn(id)) player.Streaming().StreamOutLabel(id);
    });
}

void TextLabelPool::Resend(uint16_t id) {
    ForEachConnectedPlayer(server_, [id](uint16_t, Player& player) {
        // Only players who have the label get it again; streaming out and back in makes the client
        // drop the old record and take the new one.
        if (!player.Streaming().IsLabelStreamedIn(id)) return;
        player.Streaming().StreamOutLabel(id);
        player.Streaming().StreamInLabel(id);
    });
}

}  // namespace velt
