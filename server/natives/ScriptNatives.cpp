#include "server/natives/ScriptNatives.h"

#include <cassert>
#include <set>
#include <string_view>
#include <vector>

#include "server/console/Log.h"

namespace velt {

#define VELT_NATIVE_FAMILY(family) ScriptNativeRows family();
#include "server/natives/NativeFamilies.def"
#undef VELT_NATIVE_FAMILY

namespace {

std::vector<ScriptNativeFamily> ListFamilies() {
    return {
#define VELT_NATIVE_FAMILY(family) {#family, family()},
#include "server/natives/NativeFamilies.def"
#undef VELT_NATIVE_FAMILY
    };
}

std::vector<VmNativeEntry> BuildTable() {
    std::vector<DocumentedNative> rows;
    for (const ScriptNativeFamily& family : ScriptNativeFamilies()) {
        for (const DocumentedNative& row : family.rows) {
            if (row.name != nullptr && row.name[0] != '\0') rows.push_back(row);
        }
    }
#ifndef NDEBUG
    // vm_Register binds each native index to the first row of its name: a second family's row of
    // the same name would never be called.
    std::set<std::string_view> names;
    for (const DocumentedNative& row : rows) assert(names.insert(row.name).second);
#endif
    return RegistrationRows(rows);
}

const std::vector<VmNativeEntry>& Table() {
    // Built on first use, on the main thread (the first script load).
    static const std::vector<VmNativeEntry> table = BuildTable();
    return table;
}

}  // namespace

std::span<const ScriptNativeFamily> ScriptNativeFamilies() {
    static const std::vector<ScriptNativeFamily> families = ListFamilies();
    return families;
}

const VmNativeEntry* ScriptNatives() { return Table().data(); }

size_t ScriptNativeCount() { return Table().size() - 1; }

int RegisterScriptNatives(VmInstance* inst) { return vm_Register(inst, ScriptNatives(), -1); }

bool CheckScriptParamCount(VmInstance* vm, const cell* params, int32_t minArgs, int32_t maxArgs,
                           const char* native) {
    return CheckParamCount(vm, params, minArgs, maxArgs, native, &LogPrintf);
}

}  // namespace velt
