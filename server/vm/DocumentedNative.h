#pragma once

// A row of a native table as its library writes it: the name and function that vm_Register binds,
// and what a script author reads of the native in docs/scripting.md. tools/reference prints that
// file from these rows, so the reference cannot fall behind the table.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "server/vm/vm.h"

namespace velt {

struct DocumentedNative {
    const char* name;
    VmNative func;
    // The arguments as a script declares them: "playerid, Float:x, &Float:health, text[], ...".
    // A default ("addsiren = 0") marks an argument a call may leave out, as "..." does the rest.
    const char* params;
    // What the call returns, failures included.
    const char* result;
    // What the native returns when it cannot act (a bad id, nothing made): for the natives that
    // make or name an entity, the pool's "none" id rather than 0, which may be a real one.
    cell failure = 0;
    // The most arguments a call may carry, for the few natives of variable arguments that set a
    // limit; 0 for none.
    int32_t mostArgs = 0;
};

// The arguments a call must carry: those the declaration lists before the first one with a
// default or the "...". -1 for a declaration with a required argument after an optional one,
// which no count could describe.
constexpr int32_t LeastArgs(std::string_view params) {
    if (params.find_first_not_of(' ') == std::string_view::npos) return 0;
    int32_t least = 0;
    bool optional = false;
    for (size_t start = 0;;) {
        const size_t comma = params.find(',', start);
        const std::string_view one = params.substr(start, comma - start);
        if (one.find('=') != std::string_view::npos || one.find("...") != std::string_view::npos)
            optional = true;
        else if (optional)
            return -1;
        else
            ++least;
        if (comma == std::string_view::npos) return least;
        start = comma + 1;
    }
}

// The rows vm_Register takes, closed by the row with a null name that it stops at with count -1.
std::vector<VmNativeEntry> RegistrationRows(std::span<const DocumentedNative> rows);

// vm_Register (count -1) over a table of documented rows, converted once for the whole process.
template <const auto& table>
int RegisterDocumentedNatives(VmInstance* inst) {
    static const std::vector<VmNativeEntry> rows = RegistrationRows(table);
    return vm_Register(inst, rows.data(), -1);
}

}  // namespace velt
