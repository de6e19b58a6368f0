/*
 * Keeps the global text draws and, for each one, a bitset of the player ids it is shown to. Show
 * calls send the record and set bits. Hide calls send only to players whose bit is set, then clear
 * it. SetString resends the text only to set bits. Destroy hides for everyone before freeing the
 * slot, and every message goes through the game server on the world channel.
 */
#include "server/world/TextDrawPool.h"

#include <new>
#include <optional>

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"

namespace velt {

// The shown bitsets are indexed by player id, so their width must match the number of players.
static_assert(kWorldPlayerIds == kMaxPlayers);

TextDrawPool::TextDrawPool(GameServer& server) : server_(server) {}

TextDrawPool::~TextDrawPool() = default;

uint16_t TextDrawPool::Create(float x, float y, std::string_view text) {
    const std::optional<uint16_t> found = ids_.FirstFree();
    if (!found) return kNoTextDraw;
    const uint16_t id = *found;
    std::unique_ptr<TextDraw> draw(new (std::nothrow) TextDraw);
    if (draw == nullptr) return kNoTextDraw;
    draw->attributes.x = x;
    draw->attributes.y = y;
    draw->SetText(text);
    // A reused id starts with no player marked, whatever the previous draw's bitset held.
    shown_[id].reset();
    draws_[id] = std::move(draw);
    ids_.Take(id);
    return id;
}

void TextDrawPool::Destroy(uint16_t id) {
    if (!Exists(id)) return;
    HideForAll(id);
    ids_.Release(id);
    draws_[id].reset();
}

void TextDrawPool::ShowForPlayer(uint16_t player, uint16_t id) {
    if (!Exists(id) || player >= kWorldPlayerIds) return;
    BitStream bs;
    WriteTextDrawShow(bs, id, *draws_[id]);
    server_.SendRpcToPlayer(RPC_TextDrawShow, &bs, player, RpcChannel::World);
    shown_[id].set(player);
}

void TextDrawPool::ShowForAll(uint16_t id) {
    if (!Exists(id)) return;
    BitStream bs;
    WriteTextDrawShow(bs, id, *draws_[id]);
    server_.SendRpcToAll(RPC_TextDrawShow, &bs, kNoPlayer, RpcChannel::World);
    shown_[id].set();
}

void TextDrawPool::HideForPlayer(uint16_t player, uint16_t id) {
    if (!Exists(id) || player >= kWorldPlayerIds) return;
    // The bit is cleared even when no message went out, so repeating the call sends nothing more.
    if (shown_[id][player]) {
        BitStream bs;
        WriteTextDrawHide(bs, id);
        server_.SendRpcToPlayer(RPC_TextDrawHide, &bs, player, RpcChannel::World);
    }
    shown_[id].reset(player);
}

void TextDrawPool::HideForAll(uint16_t id) {
    if (!Exists(id)) return;
    BitStream bs;
    // The hide message is built once and sent to each player whose bit is set, clearing that bit
    // as it goes.
    WriteTextDrawHide(bs, id);
    for (uint16_t player = 0; player < kWorldPlayerIds; ++player) {
        if (!shown_[id][player]) continue;
        server_.SendRpcToPlayer(RPC_TextDrawHide, &bs, player, RpcChannel::World);
        shown_[id].reset(player);
    }
}

void TextDrawPool::SetString(uint16_t id, std::string_view text) {
    if (!Exists(id)) return;
    draws_[id]->SetText(text);
    // With nobody shown, only the stored text changes; a later show carries it.
    if (shown_[id].none()) return;
    BitStream bs;
    WriteTextDrawString(bs, id, draws_[id]->text);
    for (uint16_t player = 0; player < kWorldPlayerIds; ++player) {
        if (shown_[id][player])
            server_.SendRpcToPlayer(RPC_TextDrawStringSet, &bs, player, RpcChannel::World);
    }
}

}  // namespace velt
