/*
 * Builds menus, sends their messages, and keeps the pool of menus by id. Each Menu has a
 * per-player bitset of who already holds its full description. AddItem and SetColumnHeader clear
 * that bitset, so ShowForPlayer sends InitForPlayer first to any player not in it. MenuPool gives
 * a new menu the lowest free id of 1..127 and owns it through a unique_ptr. It takes the id only
 * once the menu was allocated. ForgetPlayer clears a leaving player's last menu and his bit in
 * every menu.
 */
#include "server/world/MenuPool.h"

#include <algorithm>
#include <new>
#include <optional>

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"

namespace velt {

namespace {

// Cut to 31 characters, the rest of the field zero.
Menu::Text MenuText(std::string_view text) {
    // The zeroed array terminates short text. At most 31 characters are copied, so a 40-character
    // title keeps 31 and byte 31 stays zero.
    Menu::Text out{};
    std::copy_n(text.begin(), std::min(text.size(), kMenuTextSize - 1), out.begin());
    return out;
}

}  // namespace

Menu::Menu(GameServer& server, uint8_t id, std::string_view title, float x, float y, uint8_t columns,
           float column1Width, float column2Width)
    : server_(server),
      id_(id),
      title_(MenuText(title)),
      x_(x),
      y_(y),
      column1Width_(column1Width),
      column2Width_(column2Width),
      columns_(columns == 2 ? 2 : 1) {
    // The array's initializer left every row at 0; this enables all 12.
    rowEnabled_.fill(1);
}

uint8_t Menu::AddItem(uint8_t column, std::string_view text) {
    // A rejected add returns before ResetPlayerInit, so it forces no resend to anyone. Each column
    // fills its own rows, so column 1 may hold more items than column 0.
    if (column >= kMenuColumns || itemCount_[column] >= kMenuRows) return kNoMenu;
    ResetPlayerInit();
    // Post-increment: the first item of a column goes to row 0 and the count becomes 1.
    const uint8_t row = itemCount_[column]++;
    items_[row][column] = MenuText(text);
    return row;
}

void Menu::SetColumnHeader(uint8_t column, std::string_view text) {
    if (column >= kMenuColumns) return;
    ResetPlayerInit();
    headers_[column] = MenuText(text);
}

void Menu::InitForPlayer(uint16_t player) {
    if (player >= kWorldPlayerIds) return;
    // The player is marked before the message is built, so ShowForPlayer will not send the full
    // description again until the next change.
    sentToPlayer_.set(player);
    const bool twoColumns = columns_ == 2;
    BitStream bs;
    bs.Write(id_);
    // The menu is sent as: the flag as an int32, a 32-byte title, position, first width, and the
    // second width only for two columns. Then come the int32 interaction flag, 12 int32 row flags,
    // and per column its header, item count and items.
    bs.Write(int32_t(twoColumns ? 1 : 0));
    bs.WriteBytes(title_.data(), int32_t(kMenuTextSize));
    bs.Write(x_);
    bs.Write(y_);
    bs.Write(column1Width_);
    if (twoColumns) bs.Write(column2Width_);
    bs.Write(interactionEnabled_);
    for (int32_t enabled : rowEnabled_) bs.Write(enabled);
    // Only the columns in use are written, so column 1 items of a one-column menu are never sent.
    for (uint8_t column = 0; column < (twoColumns ? 2 : 1); ++column) {
        bs.WriteBytes(headers_[column].data(), int32_t(kMenuTextSize));
        bs.Write(itemCount_[column]);
        for (uint8_t row = 0; row < itemCount_[column]; ++row)
            bs.WriteBytes(items_[row][column].data(), int32_t(kMenuTextSize));
    }
    server_.SendRpcToPlayer(RPC_MenuInit, &bs, player, RpcChannel::World);
}

void Menu::ShowForPlayer(uint16_t player) {
    if (player >= kWorldPlayerIds) return;
    if (!sentToPlayer_[player]) InitForPlayer(player);
    BitStream bs;
    bs.Write(id_);
    server_.SendRpcToPlayer(RPC_MenuShow, &bs, player, RpcChannel::World);
}

// Hide does not look at the sent bitset; a player who never got the menu still gets the one-byte
// message.
void Menu::HideForPlayer(uint16_t player) {
    if (player >= kWorldPlayerIds) return;
    BitStream bs;
    bs.Write(id_);
    server_.SendRpcToPlayer(RPC_MenuHide, &bs, player, RpcChannel::World);
}

MenuPool::MenuPool(GameServer& server) : server_(server) { playerMenu_.fill(kNoMenu); }

MenuPool::~MenuPool() = default;

uint8_t MenuPool::Create(std::string_view title, float x, float y, uint8_t columns, float column1Width,
                         float column2Width) {
    const std::optional<uint16_t> found = ids_.FirstFree();
    if (!found) return kNoMenu;
    const uint8_t id = uint8_t(*found);
    // With nothrow new, a failed allocation yields null. The id is then not taken and the slot
    // stays free for the next Create.
    menus_[id].reset(new (std::nothrow) Menu(server_, id, title, x, y, columns, column1Width, column2Width));
    if (menus_[id] == nullptr) return kNoMenu;
    ids_.Take(id);
    return id;
}

int MenuPool::Destroy(uint8_t id) {
    if (!Exists(id)) return 0;
    // Releasing the id and freeing the menu together keeps the rule Exists asserts: a used id
    // always has a menu.
    ids_.Release(id);
    menus_[id].reset();
    return 1;
}

void MenuPool::ForgetPlayer(uint16_t player) {
    if (player >= kWorldPlayerIds) return;
    playerMenu_[player] = kNoMenu;
    // Every slot is visited, and empty ones are skipped.
    for (const std::unique_ptr<Menu>& menu : menus_)
        if (menu != nullptr) menu->ForgetPlayer(player);
}

}  // namespace velt
