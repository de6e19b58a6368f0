/*
 * Script natives for global text draws and for each player's own text draws: create, destroy, set
 * the text, show, hide, select, and set style attributes. Each style attribute has a single setter
 * shared by a global and a per-player native. The template n_Style pairs a Kind, which finds the
 * record and says where its values start, with the setter that writes them. A macro then emits
 * both native rows from one line. Every native returns 0 when the pool, the player or the text
 * draw it names is missing, and only then touches a pool.
 */
#include "server/natives/TextDrawNatives.h"

#include "net/util/BitStream.h"
#include "server/game/GameServer.h"
#include "server/game/Player.h"
#include "server/natives/NativeArgs.h"
#include "server/shared/GameRpc.h"
#include "server/world/PlayerTextDrawPool.h"
#include "server/world/TextDrawPool.h"

namespace velt {

namespace {

// The global text draw of the id argument, or null.
TextDrawPool* PoolWith(cell id) {
    // Returns the pool only when the id exists, so the caller can act on it without checking
    // again.
    TextDrawPool* pool = TextDraws();
    return pool != nullptr && pool->Exists(NativeId(id)) ? pool : nullptr;
}

// ---- styling: one setter serves the global and the per-player native of each attribute -------

// Where the record a styling native names is found, and where its values start.
struct GlobalDraw {
    // params[1] is the text draw id, so for TextDrawLetterSize(id, x, y) the values are params[2]
    // and params[3].
    static constexpr int kFirstValue = 2;  // (id, values...)
    static TextDrawAttributes* Find(const cell* params) {
        TextDrawPool* pool = TextDraws();
        // A null record sends n_Style back with 0.
        return pool != nullptr ? pool->Attributes(NativeId(params[1])) : nullptr;
    }
};
struct PlayerDraw {
    // params[1] is the player and params[2] the index, so the same setter sees its first value at
    // params[3].
    static constexpr int kFirstValue = 3;  // (player, index, values...)
    static TextDrawAttributes* Find(const cell* params) {
        // A null pool or a null record both end in a return of 0.
        PlayerTextDrawPool* pool = NativePlayerPool(params[1], &Player::GetTextDrawPool);
        return pool != nullptr ? pool->Attributes(NativeId(params[2])) : nullptr;
    }
};

using Setter = void (*)(TextDrawAttributes&, const cell* values);

// The setter is a template argument, so each attribute gets its own native function. A native
// entry is a bare function pointer and cannot carry the setter with it.
template <class Kind, Setter set>
cell n_Style(VmInstance*, const cell* params) {
    // The count check has already ensured that every value the setter reads is present, because
    // the declaration built by the macro lists them.
    TextDrawAttributes* attributes = Kind::Find(params);
    if (attributes == nullptr) return 0;
    set(*attributes, params + Kind::kFirstValue);
    return 1;
}

// Both values are reinterpreted as floats.
void SetLetterSize(TextDrawAttributes& a, const cell* v) {
    a.letterWidth = CellToFloat(v[0]);
    a.letterHeight = CellToFloat(v[1]);
}
void SetTextSize(TextDrawAttributes& a, const cell* v) {
    a.textSizeX = CellToFloat(v[0]);
    a.textSizeY = CellToFloat(v[1]);
}
void SetAlignment(TextDrawAttributes& a, const cell* v) { a.SetAlignment(ByteArg(v[0])); }
// The colour cell goes through ReverseColourBytes; the hover colour in SendSelectMode does not.
void SetColour(TextDrawAttributes& a, const cell* v) { a.letterColour = ReverseColourBytes(ucell(v[0])); }
// Any nonzero argument sets the flag, and 0 clears it.
void SetUseBox(TextDrawAttributes& a, const cell* v) { a.SetFlag(TEXTDRAW_BOX, v[0] != 0); }
void SetBoxColour(TextDrawAttributes& a, const cell* v) { a.boxColour = ReverseColourBytes(ucell(v[0])); }
void SetShadow(TextDrawAttributes& a, const cell* v) { a.shadow = ByteArg(v[0]); }
void SetOutline(TextDrawAttributes& a, const cell* v) { a.outline = ByteArg(v[0]); }
void SetBackgroundColour(TextDrawAttributes& a, const cell* v) {
    a.backgroundColour = ReverseColourBytes(ucell(v[0]));
}
void SetFont(TextDrawAttributes& a, const cell* v) { a.font = ByteArg(v[0]); }
void SetProportional(TextDrawAttributes& a, const cell* v) { a.SetFlag(TEXTDRAW_PROPORTIONAL, v[0] != 0); }
void SetSelectable(TextDrawAttributes& a, const cell* v) { a.selectable = ByteArg(v[0]); }
// The model id is narrowed to the 16-bit field.
void SetPreviewModel(TextDrawAttributes& a, const cell* v) { a.previewModel = int16_t(NativeId(v[0])); }
// Four values, matching the four Float arguments after the id in the row's declaration.
void SetPreviewRotation(TextDrawAttributes& a, const cell* v) {
    a.previewRotX = CellToFloat(v[0]);
    a.previewRotY = CellToFloat(v[1]);
    a.previewRotZ = CellToFloat(v[2]);
    a.previewZoom = CellToFloat(v[3]);
}
// Both colours are narrowed into 16-bit fields.
void SetPreviewColours(TextDrawAttributes& a, const cell* v) {
    a.previewColour1 = int16_t(NativeId(v[0]));
    a.previewColour2 = int16_t(NativeId(v[1]));
}

// ---- global text draws ------------------------------------------------------------------------

// TextDrawCreate(Float:x, Float:y, text[]): the id, 0xFFFF when the pool is full or missing.
cell n_TextDrawCreate(VmInstance* vm, const cell* params) {
    // A missing pool gives the same kNoTextDraw as a full one.
    TextDrawPool* pool = TextDraws();
    if (pool == nullptr) return kNoTextDraw;
    // The text argument is read with kMaxTextDrawText as its limit.
    return pool->Create(CellToFloat(params[1]), CellToFloat(params[2]),
                        TextArg(vm, params[3], kMaxTextDrawText));
}

// PoolWith has already proved that the id exists, so Destroy only runs on a live text draw.
cell n_TextDrawDestroy(VmInstance*, const cell* params) {
    TextDrawPool* pool = PoolWith(params[1]);
    if (pool == nullptr) return 0;
    pool->Destroy(NativeId(params[1]));
    return 1;
}

cell n_TextDrawSetString(VmInstance* vm, const cell* params) {
    TextDrawPool* pool = PoolWith(params[1]);
    if (pool == nullptr) return 0;
    pool->SetString(NativeId(params[1]), TextArg(vm, params[2], kMaxTextDrawText));
    return 1;
}

// TextDrawShowForPlayer(player, id) and TextDrawHideForPlayer(player, id).
template <void (TextDrawPool::*act)(uint16_t player, uint16_t id)>
cell n_TextDrawForPlayer(VmInstance*, const cell* params) {
    // The text draw is checked first, then whether the player is connected; either failure returns
    // 0 before the pool is touched.
    TextDrawPool* pool = PoolWith(params[2]);
    if (pool == nullptr || NativeConnectedPlayer(params[1]) == nullptr) return 0;
    (pool->*act)(NativeId(params[1]), NativeId(params[2]));
    return 1;
}

// TextDrawShowForAll(id) and TextDrawHideForAll(id).
template <void (TextDrawPool::*act)(uint16_t id)>
cell n_TextDrawForAll(VmInstance*, const cell* params) {
    // Acts on the pool only once PoolWith has proved that the id exists.
    TextDrawPool* pool = PoolWith(params[1]);
    if (pool == nullptr) return 0;
    (pool->*act)(NativeId(params[1]));
    return 1;
}

// Selection mode: one bit on or off, then the colour a text draw takes under the mouse (as given).
cell SendSelectMode(cell player, bool on, uint32_t hoverColour) {
    // The message is built only for a connected player and goes to that player alone.
    if (NativeConnectedPlayer(player) == nullptr) return 0;
    BitStream bs;
    // The on or off bit is written first, then the 32-bit colour.
    bs.Write(on);
    bs.Write(hoverColour);
    TheGameServer->SendRpcToPlayer(RPC_TextDrawSelect, &bs, NativeId(player), RpcChannel::World);
    return 1;
}

cell n_SelectTextDraw(VmInstance*, const cell* params) {
    return SendSelectMode(params[1], true, ucell(params[2]));
}

// The colour field is still written, as 0, so selecting and cancelling send messages of the same
// layout.
cell n_CancelSelectTextDraw(VmInstance*, const cell* params) { return SendSelectMode(params[1], false, 0); }

// ---- a player's own text draws ----------------------------------------------------------------

// CreatePlayerTextDraw(player, Float:x, Float:y, text[]): the index; 0 for a player who is not
// connected, 0xFFFF when his text draws are all taken.
cell n_CreatePlayerTextDraw(VmInstance* vm, const cell* params) {
    // An unconnected player returns 0, while a missing pool returns kNoTextDraw. The row warns
    // that this 0 is also a valid first index.
    Player* player = NativeConnectedPlayer(params[1]);
    if (player == nullptr) return 0;
    PlayerTextDrawPool* pool = player->GetTextDrawPool();
    if (pool == nullptr) return kNoTextDraw;
    return pool->Create(CellToFloat(params[2]), CellToFloat(params[3]),
                        TextArg(vm, params[4], kMaxTextDrawText));
}

cell n_PlayerTextDrawSetString(VmInstance* vm, const cell* params) {
    // The index from params[2] is passed in with the player, so a null result covers both of the
    // failures listed in the row.
    PlayerTextDrawPool* pool = NativePlayerPoolWith(params[1], &Player::GetTextDrawPool, params[2]);
    if (pool == nullptr) return 0;
    pool->SetString(NativeId(params[2]), TextArg(vm, params[3], kMaxTextDrawText));
    return 1;
}

// PlayerTextDrawShow, PlayerTextDrawHide and PlayerTextDrawDestroy (player, index).
template <void (PlayerTextDrawPool::*act)(uint16_t index)>
cell n_PlayerTextDrawAct(VmInstance*, const cell* params) {
    // One body serves Show, Hide and Destroy, each chosen by its member pointer.
    PlayerTextDrawPool* pool = NativePlayerPoolWith(params[1], &Player::GetTextDrawPool, params[2]);
    if (pool == nullptr) return 0;
    (pool->*act)(NativeId(params[2]));
    return 1;
}

// The global native "TextDraw<suffix>" and its per-player twin "PlayerTextDraw<suffix>", both
// taking `args` after the text draw.
#define VELT_TEXTDRAW_STYLE(suffix, setter, args)                                              \
    {"TextDraw" suffix, n_Style<GlobalDraw, setter>, "textid, " args, kStyleResult}, {         \
        "PlayerTextDraw" suffix, n_Style<PlayerDraw, setter>, "playerid, playertextid, " args, \
            kPlayerStyleResult                                                                 \
    }
// Shared by every global style row that VELT_TEXTDRAW_STYLE emits.
constexpr const char* kStyleResult =
    "1; 0 when the text draw does not exist (shown ones change when shown again)";
// Shared by every per-player style row.
constexpr const char* kPlayerStyleResult =
    "1; 0 when the player is not connected or the text draw does not exist (a shown one changes when shown "
    "again)";

// Each VELT_TEXTDRAW_STYLE line yields two rows. For example, "LetterSize" gives
// TextDrawLetterSize "textid, Float:x, Float:y" and PlayerTextDrawLetterSize "playerid,
// playertextid, Float:x, Float:y". The one or two leading arguments match kFirstValue values of 2
// and 3.
constexpr DocumentedNative kTextDrawNatives[] = {
    {"TextDrawCreate", n_TextDrawCreate, "Float:x, Float:y, const text[]",
     "the text draw id (0 to 2047); 0xFFFF when every id is in use", kNoTextDraw},
    {"TextDrawDestroy", n_TextDrawDestroy, "textid", "1; 0 when the text draw does not exist"},
    {"TextDrawSetString", n_TextDrawSetString, "textid, const string[]",
     "1; 0 when the text draw does not exist"},
    {"TextDrawShowForPlayer", n_TextDrawForPlayer<&TextDrawPool::ShowForPlayer>, "playerid, textid",
     "1; 0 when the player is not connected or the text draw does not exist"},
    {"TextDrawHideForPlayer", n_TextDrawForPlayer<&TextDrawPool::HideForPlayer>, "playerid, textid",
     "1; 0 when the player is not connected or the text draw does not exist"},
    {"TextDrawShowForAll", n_TextDrawForAll<&TextDrawPool::ShowForAll>, "textid",
     "1; 0 when the text draw does not exist"},
    {"TextDrawHideForAll", n_TextDrawForAll<&TextDrawPool::HideForAll>, "textid",
     "1; 0 when the text draw does not exist"},
    {"SelectTextDraw", n_SelectTextDraw, "playerid, hovercolor", "1; 0 when the player is not connected"},
    {"CancelSelectTextDraw", n_CancelSelectTextDraw, "playerid", "1; 0 when the player is not connected"},
    {"CreatePlayerTextDraw", n_CreatePlayerTextDraw, "playerid, Float:x, Float:y, const text[]",
     "the player text draw id (0 to 255); 0xFFFF when every id is in use; 0 when the player is not "
     "connected, the same as a connected player's first id: check IsPlayerConnected first"},
    {"PlayerTextDrawDestroy", n_PlayerTextDrawAct<&PlayerTextDrawPool::Destroy>, "playerid, playertextid",
     "1; 0 when the player is not connected or the text draw does not exist"},
    {"PlayerTextDrawSetString", n_PlayerTextDrawSetString, "playerid, playertextid, const string[]",
     "1; 0 when the player is not connected or the text draw does not exist"},
    {"PlayerTextDrawShow", n_PlayerTextDrawAct<&PlayerTextDrawPool::Show>, "playerid, playertextid",
     "1; 0 when the player is not connected or the text draw does not exist"},
    {"PlayerTextDrawHide", n_PlayerTextDrawAct<&PlayerTextDrawPool::Hide>, "playerid, playertextid",
     "1; 0 when the player is not connected or the text draw does not exist"},
    VELT_TEXTDRAW_STYLE("LetterSize", SetLetterSize, "Float:x, Float:y"),
    VELT_TEXTDRAW_STYLE("TextSize", SetTextSize, "Float:x, Float:y"),
    VELT_TEXTDRAW_STYLE("Alignment", SetAlignment, "alignment"),
    VELT_TEXTDRAW_STYLE("Color", SetColour, "color"),
    VELT_TEXTDRAW_STYLE("UseBox", SetUseBox, "use"),
    VELT_TEXTDRAW_STYLE("BoxColor", SetBoxColour, "color"),
    VELT_TEXTDRAW_STYLE("SetShadow", SetShadow, "size"),
    VELT_TEXTDRAW_STYLE("SetOutline", SetOutline, "size"),
    VELT_TEXTDRAW_STYLE("BackgroundColor", SetBackgroundColour, "color"),
    VELT_TEXTDRAW_STYLE("Font", SetFont, "font"),
    VELT_TEXTDRAW_STYLE("SetProportional", SetProportional, "set"),
    VELT_TEXTDRAW_STYLE("SetSelectable", SetSelectable, "set"),
    VELT_TEXTDRAW_STYLE("SetPreviewModel", SetPreviewModel, "modelindex"),
    VELT_TEXTDRAW_STYLE("SetPreviewRot", SetPreviewRotation,
                        "Float:rotx, Float:roty, Float:rotz, Float:zoom"),
    VELT_TEXTDRAW_STYLE("SetPreviewVehCol", SetPreviewColours, "color1, color2"),
};

#undef VELT_TEXTDRAW_STYLE

}  // namespace

// Exposes the table with each native behind the count check of its declaration.
ScriptNativeRows TextDrawNatives() { return CountCheckedRows<kTextDrawNatives>(); }

}  // namespace velt
