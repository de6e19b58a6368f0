#pragma once

// The parameter-count check the server's native tables (its families, the database and hash
// natives) and the machine's own libraries bind their rows behind; the libraries in the bot too. A
// call that carries fewer arguments than its native needs (or more than it allows) does not reach
// the native: it returns the row's failure value and the log says
// "SCRIPT: Bad parameter count (<given> < <needed>): <native>" (or "> <most>"). A script built by a
// normal compiler always passes what the declaration asks for; a hand-made image may not, and the
// native would then read cells past the pushed arguments.

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <utility>

#include "server/vm/DocumentedNative.h"
#include "server/vm/ScriptLoader.h"
#include "server/vm/vm.h"
#include "server/vm/vmlib_common.h"

namespace velt {

// True when the call carries `least` to `most` arguments where the script pushed them
// (vmlib::ArgCount); otherwise writes the line above to `log` (when there is one) and returns false.
bool CheckParamCount(VmInstance* vm, const cell* params, int32_t least, int32_t most, const char* native,
                     ScriptLogFunction log);

// The same check writing to the script log function (SetScriptLogFunction): the server's log in the
// server, the bot's in the bot. The machine's libraries bind their rows behind it.
bool CheckLibraryParamCount(VmInstance* vm, const cell* params, int32_t least, int32_t most,
                            const char* native);

using ParamCountCheck = bool (*)(VmInstance*, const cell*, int32_t, int32_t, const char*);

// Which of its declared arguments a table's natives cannot do without.
enum class NeededArgs : uint8_t {
    // Those before the first default or "...": a native reads the count before it uses the rest.
    BeforeDefaults,
    // Every named one ("..." aside): the default shown is what a compiler pushes for the script, and
    // the native reads the argument whether it came or not.
    AllDeclared,
};

// Number of named arguments of a declaration ("..." not counted).
constexpr int32_t DeclaredArgs(std::string_view params) {
    if (params.find_first_not_of(' ') == std::string_view::npos) return 0;
    int32_t named = 0;
    for (size_t start = 0;;) {
        const size_t comma = params.find(',', start);
        if (params.substr(start, comma - start).find("...") == std::string_view::npos) ++named;
        if (comma == std::string_view::npos) return named;
        start = comma + 1;
    }
}

constexpr int32_t NeededArgCount(const DocumentedNative& row, NeededArgs rule) {
    return rule == NeededArgs::AllDeclared ? DeclaredArgs(row.params) : LeastArgs(row.params);
}

// Row `row` of `table` behind `check`: its needed arguments to its mostArgs (no limit when 0).
template <const auto& table, size_t row, NeededArgs rule, ParamCountCheck check>
cell CountCheckedCall(VmInstance* vm, const cell* params) {
    constexpr const DocumentedNative& native = table[row];
    constexpr int32_t least = NeededArgCount(native, rule);
    static_assert(least >= 0, "a required argument after an optional one");
    constexpr int32_t most = native.mostArgs > 0 ? native.mostArgs : INT32_MAX;
    static_assert(least <= most, "a limit below what the declaration requires");
    // The count is worked out here, in line, on every call; `check` runs for a count outside the
    // range only, where it writes its line.
    const int32_t count = vmlib::ArgCount(vm, params);
    if ((count < least || count > most) && !check(vm, params, least, most, native.name))
        return native.failure;
    return native.func(vm, params);
}

template <const auto& table, NeededArgs rule, ParamCountCheck check, size_t... row>
constexpr std::array<DocumentedNative, sizeof...(row)> WithCountChecks(std::index_sequence<row...>) {
    // A native that needs no argument and sets no limit has nothing to check.
    return {DocumentedNative{table[row].name,
                             NeededArgCount(table[row], rule) == 0 && table[row].mostArgs == 0
                                 ? table[row].func
                                 : &CountCheckedCall<table, row, rule, check>,
                             table[row].params, table[row].result, table[row].failure,
                             table[row].mostArgs}...};
}

// The rows of `table` as they are bound: each native behind its count check.
template <const auto& table, NeededArgs rule, ParamCountCheck check>
inline constexpr auto kCheckedRows =
    WithCountChecks<table, rule, check>(std::make_index_sequence<std::size(table)>());

// The machine's libraries: every declared argument needed, the line in the script log.
template <const auto& table>
inline constexpr const auto& kLibraryRows =
    kCheckedRows<table, NeededArgs::AllDeclared, &CheckLibraryParamCount>;

}  // namespace velt
