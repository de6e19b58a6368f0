#pragma once

// The server's natives: one table built from the rows of every natives file, each native behind
// the one argument-count check. The helpers the natives read their arguments and write their out
// values with are NativeArgs.h (and, shared with the bot program, ScriptNativeArgs.h and
// ScriptMemory.h).
//
// Adding a family of natives (one natives file, one concern):
//   1. In the natives file, define the rows and expose them, each native behind the count check:
//          namespace velt {
//          constexpr DocumentedNative kTimerNatives[] = {
//              {"SetTimer", n_SetTimer, "const funcname[], interval, repeating", "the timer id"},
//              ...};
//          ScriptNativeRows ScriptTimerNatives() { return CountCheckedRows<kTimerNatives>(); }
//          }
//      (no closing empty row: the table adds the one closing row itself). The declaration and
//      the result are the script author's reference (docs/scripting.md, printed by
//      tools/reference); the declaration is also the native's argument count.
//   2. Add one line VELT_NATIVE_FAMILY(ScriptTimerNatives) to NativeFamilies.def, anywhere.
// The table is the concatenation of the families, built once on first use; no two families
// define the same native.
// A native is in a family only when it does what its script contract says: no stubs.
//
// A native reads params[1] to params[LeastArgs] without looking: the count check has made sure
// they are there. An argument after those (one with a default) is read with OptionalArg.

#include <cstddef>
#include <cstdint>
#include <span>

#include "server/runtime/ScriptMemory.h"
#include "server/vm/DocumentedNative.h"
#include "server/vm/NativeCountCheck.h"
#include "server/vm/vm.h"

namespace velt {

using ScriptNativeRows = std::span<const DocumentedNative>;

// One line of NativeFamilies.def: the family's function name ("PlayerSpawnNatives") and its rows.
struct ScriptNativeFamily {
    const char* name;
    ScriptNativeRows rows;
};
// Every family, in the order of NativeFamilies.def.
std::span<const ScriptNativeFamily> ScriptNativeFamilies();

// The combined table, closed by a row whose name is null (the end mark vm_Register looks for with
// count -1).
const VmNativeEntry* ScriptNatives();
// Rows before the closing row.
size_t ScriptNativeCount();

// Binds the script's natives from the table (vm_Register with count -1). Returns vm_Register's
// result; hosts do not test it: a script with a native nobody registered stays loaded, but the
// machine refuses every run of it (its main and each public) with 19 before its first instruction.
int RegisterScriptNatives(VmInstance* inst);

// The parameter-count check of the server's natives (CheckParamCount, NativeCountCheck.h), writing
// to the server log: true when the call has minArgs to maxArgs arguments that lie where the script
// pushed them; otherwise logs "SCRIPT: Bad parameter count (%d < min): <native>" or "SCRIPT: Bad
// parameter count (%d > max): <native>" and returns false.
bool CheckScriptParamCount(VmInstance* vm, const cell* params, int32_t minArgs, int32_t maxArgs,
                           const char* native);

// The rows of `table` as they are bound: each native behind the count check of its declaration's
// LeastArgs to its mostArgs (no limit when 0). A call the check refuses does not reach the native
// and returns its failure.
template <const auto& table>
inline constexpr const auto& kCountCheckedRows =
    kCheckedRows<table, NeededArgs::BeforeDefaults, &CheckScriptParamCount>;

// The rows of a family's table as the table binds them: each native behind its count check.
template <const auto& table>
ScriptNativeRows CountCheckedRows() {
    return kCountCheckedRows<table>;
}

// vm_Register (count -1) of a table of its own, not a family's, behind the same count checks.
template <const auto& table>
int RegisterCountCheckedNatives(VmInstance* inst) {
    return RegisterDocumentedNatives<kCountCheckedRows<table>>(inst);
}

}  // namespace velt
