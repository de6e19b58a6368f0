#pragma once

// A row of a native table as its library writes it: the name and function that vm_Register binds,
// and what a script author reads of the native in docs/scripting.md. tools/reference prints that
// file from these rows, so the reference cannot fall behind the table.

#include <span>
#include <vector>

#include "server/vm/vm.h"

namespace velt {

struct DocumentedNative {
    const char* name;
    VmNative func;
    // The arguments as a script declares them: "playerid, Float:x, &Float:health, text[], ...".
    const char* params;
    // What the call returns, failures included.
    const char* result;
};

// The rows vm_Register takes, closed by the row with a null name that it stops at with count -1.
std::vector<VmNativeEntry> RegistrationRows(std::span<const DocumentedNative> rows);

// vm_Register (count -1) over a table of documented rows, converted once for the whole process.
template <const auto& table>
int RegisterDocumentedNatives(VmInstance* inst) {
    static const std::vector<VmNativeEntry> rows = RegistrationRows(table);
    return vm_Register(inst, rows.data(), -1);
}

}  // namespace velt
