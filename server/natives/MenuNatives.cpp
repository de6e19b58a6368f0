#include "server/natives/MenuNatives.h"

#include "server/natives/NativeArgs.h"
#include "server/world/MenuPool.h"

namespace velt {

namespace {

constexpr size_t kMenuTextLimit = kMenuTextSize - 1;

// The menu of the id argument, or null.
Menu* MenuArg(cell id) {
    MenuPool* pool = Menus();
    return pool != nullptr ? pool->Get(ByteArg(id)) : nullptr;
}

// CreateMenu(title[], columns, Float:x, Float:y, Float:col1width, Float:col2width): the id 1..127;
// -1 when all are in use or there is no pool.
cell n_CreateMenu(VmInstance* vm, const cell* params) {
    MenuPool* pool = Menus();
    if (pool == nullptr) return -1;
    const uint8_t id =
        pool->Create(TextArg(vm, params[1], kMenuTextLimit), CellToFloat(params[3]), CellToFloat(params[4]),
                     ByteArg(params[2]), CellToFloat(params[5]), CellToFloat(params[6]));
    return id != kNoMenu ? id : -1;
}

cell n_DestroyMenu(VmInstance*, const cell* params) {
    MenuPool* pool = Menus();
    if (pool == nullptr) return 0;
    return pool->Destroy(ByteArg(params[1]));
}

// AddMenuItem(menu, column, text[]): the row given to the text; -1 for a full or unknown column.
cell n_AddMenuItem(VmInstance* vm, const cell* params) {
    Menu* menu = MenuArg(params[1]);
    if (menu == nullptr) return 0;
    const uint8_t row = menu->AddItem(ByteArg(params[2]), TextArg(vm, params[3], kMenuTextLimit));
    return row != kNoMenu ? row : -1;
}

// SetMenuColumnHeader(menu, column, text[]): 1 for an existing menu, whatever the column.
cell n_SetMenuColumnHeader(VmInstance* vm, const cell* params) {
    Menu* menu = MenuArg(params[1]);
    if (menu == nullptr) return 0;
    menu->SetColumnHeader(ByteArg(params[2]), TextArg(vm, params[3], kMenuTextLimit));
    return 1;
}

// ShowMenuForPlayer(menu, player): the menu becomes the player's current one.
cell n_ShowMenuForPlayer(VmInstance*, const cell* params) {
    Menu* menu = MenuArg(params[1]);
    if (menu == nullptr || NativeConnectedPlayer(params[2]) == nullptr) return 0;
    const uint16_t player = NativeId(params[2]);
    menu->ShowForPlayer(player);
    Menus()->SetPlayerMenu(player, menu->Id());
    return 1;
}

// HideMenuForPlayer(menu, player): the player's current menu stays as it was.
cell n_HideMenuForPlayer(VmInstance*, const cell* params) {
    Menu* menu = MenuArg(params[1]);
    if (menu == nullptr || NativeConnectedPlayer(params[2]) == nullptr) return 0;
    menu->HideForPlayer(NativeId(params[2]));
    return 1;
}

cell n_IsValidMenu(VmInstance*, const cell* params) { return MenuArg(params[1]) != nullptr ? 1 : 0; }

cell n_DisableMenu(VmInstance*, const cell* params) {
    Menu* menu = MenuArg(params[1]);
    if (menu == nullptr) return 0;
    menu->Disable();
    return 1;
}

// DisableMenuRow(menu, row): rows 0..11.
cell n_DisableMenuRow(VmInstance*, const cell* params) {
    Menu* menu = MenuArg(params[1]);
    if (menu == nullptr || ucell(params[2]) >= kMenuRows) return 0;
    menu->DisableRow(uint8_t(params[2]));
    return 1;
}

// GetPlayerMenu(player): 255 when he was shown none, for ids beyond the players', and without a
// pool.
cell n_GetPlayerMenu(VmInstance*, const cell* params) {
    MenuPool* pool = Menus();
    if (pool == nullptr) return kNoMenu;
    return pool->GetPlayerMenu(NativeId(params[1]));
}

constexpr DocumentedNative kMenuNatives[] = {
    {"CreateMenu", n_CreateMenu, "const title[], columns, Float:x, Float:y, Float:col1width, Float:col2width",
     "the menu id (1 to 127); -1 when every id is in use", -1},
    {"DestroyMenu", n_DestroyMenu, "menuid", "1; 0 when the menu does not exist"},
    {"AddMenuItem", n_AddMenuItem, "menuid, column, const menutext[]",
     "the new row (0 to 11); -1 when the column is full or not 0 or 1; 0 when the menu does not exist, the "
     "same as a first row: check IsValidMenu first"},
    {"SetMenuColumnHeader", n_SetMenuColumnHeader, "menuid, column, const columnheader[]",
     "1; 0 when the menu does not exist"},
    {"ShowMenuForPlayer", n_ShowMenuForPlayer, "menuid, playerid",
     "1; 0 when the menu does not exist or the player is not connected"},
    {"HideMenuForPlayer", n_HideMenuForPlayer, "menuid, playerid",
     "1; 0 when the menu does not exist or the player is not connected"},
    {"IsValidMenu", n_IsValidMenu, "menuid", "1 when the menu exists, else 0"},
    {"DisableMenu", n_DisableMenu, "menuid", "1; 0 when the menu does not exist"},
    {"DisableMenuRow", n_DisableMenuRow, "menuid, row",
     "1; 0 when the menu does not exist or the row is outside 0 to 11"},
    {"GetPlayerMenu", n_GetPlayerMenu, "playerid", "the menu the player is in; 255 when none", kNoMenu},
};

}  // namespace

ScriptNativeRows MenuNatives() { return CountCheckedRows<kMenuNatives>(); }

}  // namespace velt
