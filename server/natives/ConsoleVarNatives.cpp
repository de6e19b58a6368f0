// The natives that read the server's console variables. Each behaviour answers to two names, the
// console's and the older server-variable one. A missing variable, one of another type or an
// empty name reads as empty, 0 or false.

#include <string>

#include "server/console/Console.h"
#include "server/game/GameServer.h"
#include "server/natives/NativeArgs.h"
#include "server/natives/ScriptNatives.h"

namespace velt {

namespace {

const Console* TheConsole() {
    return TheGameServer != nullptr ? &TheGameServer->GetConsole() : ServerConsole;
}

// (const name[], buffer[], size): the characters written.
cell n_GetConsoleVarAsString(VmInstance* vm, const cell* params) {
    const Console* console = TheConsole();
    const std::string name = TextArg(vm, params[1]);
    const char* value =
        console != nullptr && !name.empty() ? console->GetStringVariable(name.c_str()) : nullptr;
    return SetScriptString(vm, params[2], value != nullptr ? value : "", params[3]);
}

cell n_GetConsoleVarAsInt(VmInstance* vm, const cell* params) {
    const Console* console = TheConsole();
    if (console == nullptr) return 0;
    const std::string name = TextArg(vm, params[1]);
    return name.empty() ? 0 : console->GetIntVariable(name.c_str());
}

cell n_GetConsoleVarAsBool(VmInstance* vm, const cell* params) {
    const Console* console = TheConsole();
    if (console == nullptr) return 0;
    const std::string name = TextArg(vm, params[1]);
    return name.empty() ? 0 : console->GetBoolVariable(name.c_str());
}

constexpr DocumentedNative kConsoleVarNatives[] = {
    {"GetConsoleVarAsString", n_GetConsoleVarAsString, "const varname[], buffer[], len",
     "the number of characters written (an absent or non-text setting writes the empty text)"},
    {"GetServerVarAsString", n_GetConsoleVarAsString, "const varname[], buffer[], len",
     "the same as GetConsoleVarAsString"},
    {"GetConsoleVarAsInt", n_GetConsoleVarAsInt, "const varname[]",
     "the setting's value; 0 when there is no integer setting of that name"},
    {"GetServerVarAsInt", n_GetConsoleVarAsInt, "const varname[]", "the same as GetConsoleVarAsInt"},
    {"GetConsoleVarAsBool", n_GetConsoleVarAsBool, "const varname[]",
     "the setting's value (0 or 1); 0 when there is no boolean setting of that name"},
    {"GetServerVarAsBool", n_GetConsoleVarAsBool, "const varname[]", "the same as GetConsoleVarAsBool"},
};

}  // namespace

ScriptNativeRows ConsoleVarNatives() { return CountCheckedRows<kConsoleVarNatives>(); }

}  // namespace velt
