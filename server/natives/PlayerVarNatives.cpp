// The per-player variable natives: named integers, floats and texts that any script (gamemode or
// filterscript) keeps on a connected player, shared between all of them and dropped when he
// leaves. The rules (upper-cased names of at most 40 characters, 800 rows, read-only rows) are
// those of the player's variable table.
//
// Player ids are the low 16 bits of their cell; a bad id, a player who is not connected or an
// empty name gives 0 (0.0 for GetPVarFloat) at once, without a log line.

#include <string>

#include "server/game/Player.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/ScriptNatives.h"

namespace velt {

namespace {

// The variables of the player an id argument names when he is connected, else null.
PlayerVars* VarsOf(cell player) {
    Player* owner = NativeConnectedPlayer(player);
    return owner != nullptr ? &owner->Variables() : nullptr;
}

// The same, also requiring a name at params[2] that is not empty.
PlayerVars* VarsAndName(VmInstance* vm, const cell* params, std::string& name) {
    PlayerVars* vars = VarsOf(params[1]);
    return vars != nullptr && ReadScriptString(vm, params[2], name) && !name.empty() ? vars : nullptr;
}

cell n_SetPVarInt(VmInstance* vm, const cell* params) {
    std::string name;
    PlayerVars* vars = VarsAndName(vm, params, name);
    return vars != nullptr ? vars->SetInt(name, params[3], false) : 0;
}

// SetPVarString(player, name[], value[]): an empty value is stored as the empty text.
cell n_SetPVarString(VmInstance* vm, const cell* params) {
    std::string name;
    PlayerVars* vars = VarsAndName(vm, params, name);
    if (vars == nullptr) return 0;
    return vars->SetString(name, TextArg(vm, params[3]), false);
}

cell n_SetPVarFloat(VmInstance* vm, const cell* params) {
    std::string name;
    PlayerVars* vars = VarsAndName(vm, params, name);
    return vars != nullptr ? vars->SetFloat(name, CellToFloat(params[3]), false) : 0;
}

cell n_GetPVarInt(VmInstance* vm, const cell* params) {
    std::string name;
    PlayerVars* vars = VarsAndName(vm, params, name);
    return vars != nullptr ? vars->GetInt(name) : 0;
}

cell n_GetPVarFloat(VmInstance* vm, const cell* params) {
    std::string name;
    PlayerVars* vars = VarsAndName(vm, params, name);
    return FloatToCell(vars != nullptr ? vars->GetFloat(name) : 0.0f);
}

// GetPVarString(player, name[], dest[], size): dest is left as it was unless the variable holds a
// text.
cell n_GetPVarString(VmInstance* vm, const cell* params) {
    std::string name;
    PlayerVars* vars = VarsAndName(vm, params, name);
    const char* text = vars != nullptr ? vars->GetString(name) : nullptr;
    return text != nullptr ? SetScriptString(vm, params[3], text, params[4]) : 0;
}

cell n_DeletePVar(VmInstance* vm, const cell* params) {
    std::string name;
    PlayerVars* vars = VarsAndName(vm, params, name);
    return vars != nullptr ? vars->Delete(name) : 0;
}

cell n_GetPVarType(VmInstance* vm, const cell* params) {
    std::string name;
    PlayerVars* vars = VarsAndName(vm, params, name);
    return vars != nullptr ? vars->GetType(name) : PLAYER_VARTYPE_NONE;
}

// GetPVarNameAtIndex(player, index, dest[], size): a free row writes the empty text.
cell n_GetPVarNameAtIndex(VmInstance* vm, const cell* params) {
    PlayerVars* vars = VarsOf(params[1]);
    if (vars == nullptr) return 0;
    const PlayerVarEntry* row = vars->GetAt(params[2]);
    if (row == nullptr) {
        SetScriptString(vm, params[3], "", params[4]);
        return 0;
    }
    return SetScriptString(vm, params[3], row->name, params[4]);
}

cell n_GetPVarsUpperIndex(VmInstance*, const cell* params) {
    PlayerVars* vars = VarsOf(params[1]);
    return vars != nullptr ? vars->UpperIndex() : 0;
}

constexpr DocumentedNative kPlayerVarNatives[] = {
    {"SetPVarInt", n_SetPVarInt, "playerid, const varname[], int_value",
     "1 when stored; 0 when the player is not connected, the name is empty or longer than 40 characters, or "
     "the table is full"},
    {"SetPVarString", n_SetPVarString, "playerid, const varname[], const string_value[]",
     "1 when stored; 0 when the player is not connected, the name is empty or longer than 40 characters, or "
     "the table is full"},
    {"SetPVarFloat", n_SetPVarFloat, "playerid, const varname[], Float:float_value",
     "1 when stored; 0 when the player is not connected, the name is empty or longer than 40 characters, or "
     "the table is full"},
    {"GetPVarInt", n_GetPVarInt, "playerid, const varname[]",
     "the value of the integer variable; 0 when there is none"},
    {"GetPVarString", n_GetPVarString, "playerid, const varname[], string_return[], len",
     "the number of characters written; 0 when there is no text variable of that name (nothing written)"},
    {"GetPVarFloat", n_GetPVarFloat, "playerid, const varname[]",
     "the value of the float variable; 0.0 when there is none"},
    {"DeletePVar", n_DeletePVar, "playerid, const varname[]", "1 when the variable was deleted, else 0"},
    {"GetPVarType", n_GetPVarType, "playerid, const varname[]", "0 none, 1 integer, 2 text, 3 float"},
    {"GetPVarNameAtIndex", n_GetPVarNameAtIndex, "playerid, index, ret_varname[], ret_len",
     "the number of characters written: the variable's name in capitals; 0 (and the empty text written) when "
     "no variable has that index"},
    {"GetPVarsUpperIndex", n_GetPVarsUpperIndex, "playerid",
     "one more than the highest index holding a variable; 0 when the player is not connected"},
};

}  // namespace

ScriptNativeRows PlayerVarNatives() { return CountCheckedRows<kPlayerVarNatives>(); }

}  // namespace velt
