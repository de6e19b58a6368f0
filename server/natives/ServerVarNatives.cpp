/*
 * Script natives for server-wide variables. Every native except the two index natives reads a name
 * argument first. A name that is unreadable or empty makes the native return 0, and every other
 * call is forwarded to the one ServerVarTable that ServerVars returns. The family is exposed with
 * each native behind its count check.
 */
#include "server/natives/ServerVarNatives.h"

#include <string>

#include "server/runtime/ScriptNativeArgs.h"

namespace velt {

// A function-local static, built on the first call and shared by every script in the process.
ServerVarTable& ServerVars() {
    static ServerVarTable table;
    return table;
}

namespace {

// The name argument; false (the native returns 0) when it is empty or unreadable.
bool NameArg(VmInstance* vm, cell address, std::string& name) {
    // A failed read and an empty name both refuse the call, so the table never sees an empty name.
    return ReadScriptString(vm, address, name) && !name.empty();
}

cell n_SetSVarInt(VmInstance* vm, const cell* params) {
    std::string name;
    if (!NameArg(vm, params[1], name)) return 0;
    // The table's result becomes the native's result, so a refused store returns 0 to the script.
    return ServerVars().SetInt(name, params[2], false);
}

cell n_SetSVarString(VmInstance* vm, const cell* params) {
    std::string name;
    if (!NameArg(vm, params[1], name)) return 0;
    // The text argument is read with TextArg and handed to the table.
    return ServerVars().SetString(name, TextArg(vm, params[2]), false);
}

cell n_SetSVarFloat(VmInstance* vm, const cell* params) {
    std::string name;
    if (!NameArg(vm, params[1], name)) return 0;
    // The cell's bits are reinterpreted as a float, not converted from an integer value.
    return ServerVars().SetFloat(name, CellToFloat(params[2]), false);
}

cell n_GetSVarInt(VmInstance* vm, const cell* params) {
    std::string name;
    if (!NameArg(vm, params[1], name)) return 0;
    // A missing variable and a stored 0 give the same result; GetSVarType tells the two apart.
    return ServerVars().GetInt(name);
}

// GetSVarString(name[], dest[], size): the destination is left as it was unless the variable
// holds a text.
cell n_GetSVarString(VmInstance* vm, const cell* params) {
    std::string name;
    if (!NameArg(vm, params[1], name)) return 0;
    const char* text = ServerVars().GetString(name);
    // When there is no text variable, the function returns before writing, so the script's buffer
    // keeps its old contents.
    if (text == nullptr) return 0;
    // params[3] is the destination's size as the script passed it, and the characters written are
    // returned.
    return SetScriptString(vm, params[2], text, params[3]);
}

cell n_GetSVarFloat(VmInstance* vm, const cell* params) {
    std::string name;
    if (!NameArg(vm, params[1], name)) return 0;
    // The float's bits are returned in the cell, so the script reads it as a Float.
    return FloatToCell(ServerVars().GetFloat(name));
}

cell n_DeleteSVar(VmInstance* vm, const cell* params) {
    std::string name;
    if (!NameArg(vm, params[1], name)) return 0;
    return ServerVars().Delete(name);
}

cell n_GetSVarType(VmInstance* vm, const cell* params) {
    std::string name;
    if (!NameArg(vm, params[1], name)) return 0;
    // The type code is returned unchanged: 0 means no variable, then 1, 2 and 3 for integer, text
    // and float.
    return ServerVars().GetType(name);
}

// GetSVarNameAtIndex(index, dest[], size): a free row writes the empty text.
cell n_GetSVarNameAtIndex(VmInstance* vm, const cell* params) {
    // The raw index goes straight to GetAt; any index with no variable yields null.
    const PlayerVarEntry* row = ServerVars().GetAt(params[1]);
    if (row == nullptr) {
        // The empty text is written so that a loop over indices does not keep a stale name from an
        // earlier call.
        SetScriptString(vm, params[2], "", params[3]);
        return 0;
    }
    return SetScriptString(vm, params[2], row->name, params[3]);
}

// Takes no arguments, so neither one is read.
cell n_GetSVarsUpperIndex(VmInstance*, const cell*) { return ServerVars().UpperIndex(); }

// Each declaration also sets the argument count. For example, "const varname[], int_value" makes
// SetSVarInt require two arguments before n_SetSVarInt runs.
constexpr DocumentedNative kServerVarNatives[] = {
    {"SetSVarInt", n_SetSVarInt, "const varname[], int_value",
     "1 when stored; 0 when the name is empty or longer than 40 characters, or the table is full"},
    {"SetSVarString", n_SetSVarString, "const varname[], const string_value[]",
     "1 when stored; 0 when the name is empty or longer than 40 characters, or the table is full"},
    {"SetSVarFloat", n_SetSVarFloat, "const varname[], Float:float_value",
     "1 when stored; 0 when the name is empty or longer than 40 characters, or the table is full"},
    {"GetSVarInt", n_GetSVarInt, "const varname[]",
     "the value of the integer variable; 0 when there is none"},
    {"GetSVarString", n_GetSVarString, "const varname[], string_return[], len",
     "the number of characters written; 0 when there is no text variable of that name (nothing written)"},
    {"GetSVarFloat", n_GetSVarFloat, "const varname[]",
     "the value of the float variable; 0.0 when there is none"},
    {"DeleteSVar", n_DeleteSVar, "const varname[]", "1 when the variable was deleted, else 0"},
    {"GetSVarType", n_GetSVarType, "const varname[]", "0 none, 1 integer, 2 text, 3 float"},
    {"GetSVarNameAtIndex", n_GetSVarNameAtIndex, "index, ret_varname[], ret_len",
     "the number of characters written: the variable's name in capitals; 0 (and the empty text written) when "
     "no variable has that index"},
    {"GetSVarsUpperIndex", n_GetSVarsUpperIndex, "", "one more than the highest index holding a variable"},
};

}  // namespace

// Each row is wrapped in the count check before the table binds it.
ScriptNativeRows ServerVarNatives() { return CountCheckedRows<kServerVarNatives>(); }

}  // namespace velt
