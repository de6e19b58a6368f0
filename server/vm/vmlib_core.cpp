// Core natives: variable-argument access, public lookup, character mapping, min/max/clamp,
// the pseudo-random generator and the property store shared by every script of the process.

#include "server/vm/NativeCountCheck.h"
#include "server/vm/vmlib.h"
#include "server/vm/vmlib_common.h"

#include <cstdint>
#include <ctime>
#include <list>
#include <new>
#include <string>

namespace velt {
namespace {

using namespace vmlib;

// Scripts run on the main thread only, so the process-wide state needs no lock.
constexpr uint32_t kInitialSeed = 0xCAA938DBu;
// While the seed still equals kInitialSeed, random seeds it from the clock, so the first call of
// the process picks a time-based seed.
uint32_t g_seed = kInitialSeed;

// A property is found by its id together with either its name or its value.
struct Property {
    cell id;
    std::string name;
    cell value;
};
// New entries go to the front, so where several match, a lookup finds the one added most recently.
std::list<Property> g_properties;  // newest first

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
    // Only A-Z and a-z fold, so "Score" matches "SCORE" while bytes above 127 must be equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(static_cast<unsigned char>(a[i])) != AsciiLower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

std::list<Property>::iterator FindProperty(cell id, const std::string& name, cell value) {
    for (auto it = g_properties.begin(); it != g_properties.end(); ++it) {
        // The id must match exactly. An empty name matches by value; otherwise the name decides,
        // ignoring case, and the value is not compared.
        if (it->id != id) continue;
        if (name.empty() ? it->value == value : SameNameIgnoringCase(it->name, name)) return it;
    }
    return g_properties.end();
}

// Address of argument `arg` of the script function that called the native.
int64_t CallerArgAddress(VmInstance* vm, cell arg) {
    // Bytes 8-11 of the frame hold the argument size and the arguments start at byte 12, so
    // argument 1 is at frame + 16. The sum is computed in 64 bits so that a large arg cannot wrap
    // into valid memory.
    return static_cast<int64_t>(vm->frame) + 12 + int64_t{arg} * 4;
}

// The cell that argument `arg` of the caller points at, index cells further on.
unsigned char* CallerArgTarget(VmInstance* vm, cell arg, cell index) {
    // Checked twice: the argument cell itself, then the cell its address points at plus index
    // cells.
    unsigned char* ref = ScriptSpan(vm, CallerArgAddress(vm, arg), 4);
    if (ref == nullptr) return nullptr;
    return ScriptSpan(vm, int64_t{LoadCell(ref)} + int64_t{index} * 4, 4);
}

cell n_numargs(VmInstance* vm, const cell*) {
    // The byte count the caller received, divided into cells. A frame outside script memory gives
    // 0.
    unsigned char* p = ScriptSpan(vm, int64_t{vm->frame} + 8, 4);
    return p != nullptr ? LoadCell(p) / 4 : 0;
}

cell n_getarg(VmInstance* vm, const cell* params) {
    unsigned char* p = CallerArgTarget(vm, params[1], params[2]);
    return p != nullptr ? LoadCell(p) : 0;
}

cell n_setarg(VmInstance* vm, const cell* params) {
    unsigned char* p = CallerArgTarget(vm, params[1], params[2]);
    if (p == nullptr) return 0;
    // The write goes through the caller's own reference, so it changes the variable the caller
    // passed.
    StoreCell(p, params[3]);
    return 1;
}

// The heap grows up and the stack down; the gap between them is what remains free.
cell n_heapspace(VmInstance* vm, const cell*) { return vm->stack - vm->heap; }

cell n_funcidx(VmInstance* vm, const cell* params) {
    ScriptText name;
    // An unreadable name, or one of 64 characters or more, ends the run with VM_ERR_NATIVE instead
    // of returning -1.
    if (!ReadText(vm, params[1], name) || name.chars.size() >= 64) {
        vm_RaiseError(vm, VM_ERR_NATIVE);
        return 0;
    }
    int index = 0;
    // ToBytes cuts unpacked characters to their low byte before the lookup.
    if (vm_LookupPublic(vm, ToBytes(name).c_str(), &index) != 0) return -1;
    return index;
}

cell n_swapchars(VmInstance*, const cell* params) {
    const ucell c = static_cast<ucell>(params[1]);
    // Unsigned shifts keep the sign bit from spreading: 0x11223344 becomes 0x44332211.
    return static_cast<cell>((c >> 24) | ((c >> 8) & 0xFF00u) | ((c << 8) & 0xFF0000u) | (c << 24));
}

cell n_tolower(VmInstance*, const cell* params) { return AsciiLower(params[1]); }
cell n_toupper(VmInstance*, const cell* params) { return AsciiUpper(params[1]); }

// Both comparisons are signed, so min(-1, 1) is -1.
cell n_min(VmInstance*, const cell* params) { return params[1] < params[2] ? params[1] : params[2]; }

cell n_max(VmInstance*, const cell* params) { return params[1] > params[2] ? params[1] : params[2]; }

cell n_clamp(VmInstance* vm, const cell* params) {
    const cell value = params[1], low = params[2], high = params[3];
    // Equal bounds are allowed and give that bound.
    if (high < low) {
        vm_RaiseError(vm, VM_ERR_NATIVE);
        return 0;
    }
    return value < low ? low : value > high ? high : value;
}

cell n_random(VmInstance*, const cell* params) {
    if (g_seed == kInitialSeed) g_seed = static_cast<uint32_t>(std::time(nullptr));
    // The seed is split into 16-bit halves and the multiplier into 0x41C6 and 0x4E6D, so each
    // partial product fits in 32 bits. Terms above bit 31 fall away by unsigned wraparound.
    const uint32_t lo = g_seed & 0xFFFFu, hi = g_seed >> 16;
    // Bits 16-46 of seed * 0x41C64E6D + 12345 taken in full width: the high half of the next seed.
    uint32_t result = ((lo * 0x4E6Du + 12345u) >> 16) + lo * 0x41C6u + hi * 0x4E6Du + ((hi * 0x41C6u) << 16);
    // Clearing the top bit keeps the result non-negative as a cell.
    result &= 0x7FFFFFFFu;
    // The result comes from the old seed. The seed then advances, wrapping modulo 2^32.
    g_seed = g_seed * 1103515245u + 12345u;
    const ucell max = static_cast<ucell>(params[1]);
    // For example, random(6) gives 0 to 5. max is unsigned, so -1 acts as 0xFFFFFFFF and leaves
    // the result, always below 2^31, unchanged.
    if (max != 0) result %= max;
    return static_cast<cell>(result);
}

cell n_getproperty(VmInstance* vm, const cell* params) {
    std::string name;
    if (!ReadBytes(vm, params[2], name)) return 0;
    auto it = FindProperty(params[1], name, params[3]);
    if (it == g_properties.end()) return 0;
    // Only a lookup by value writes the found name, packed, into the fourth argument. A failed
    // write raises VM_ERR_MEMACCESS.
    if (name.empty() && !WriteBytes(vm, params[4], it->name, true)) {
        vm_RaiseError(vm, VM_ERR_MEMACCESS);
        return 0;
    }
    return it->value;
}

cell n_setproperty(VmInstance* vm, const cell* params) {
    // A failed allocation of a name or a list entry becomes VM_ERR_MEMORY for the script instead
    // of an exception leaving the native.
    try {
        std::string name;
        if (!ReadBytes(vm, params[2], name)) return 0;
        const cell id = params[1], value = params[3];
        std::string newName = name;
        // With an empty name the fourth argument supplies the name. With a name given, a match
        // takes the spelling of this call.
        if (name.empty() && !ReadBytes(vm, params[4], newName)) return 0;
        auto it = FindProperty(id, name, value);
        cell previous = 0;
        if (it == g_properties.end()) {
            // Added at the front, so later lookups find it before any older match.
            g_properties.push_front(Property{id, std::string(), 0});
            it = g_properties.begin();
        } else {
            previous = it->value;
        }
        it->name = std::move(newName);
        it->id = id;
        it->value = value;
        return previous;
    } catch (const std::bad_alloc&) {
        vm_RaiseError(vm, VM_ERR_MEMORY);
        return 0;
    }
}

cell n_deleteproperty(VmInstance* vm, const cell* params) {
    std::string name;
    if (!ReadBytes(vm, params[2], name)) return 0;
    auto it = FindProperty(params[1], name, params[3]);
    if (it == g_properties.end()) return 0;
    const cell value = it->value;
    // Only the first match is erased. Other properties with the same key remain.
    g_properties.erase(it);
    return value;
}

cell n_existproperty(VmInstance* vm, const cell* params) {
    std::string name;
    if (!ReadBytes(vm, params[2], name)) return 0;
    return FindProperty(params[1], name, params[3]) != g_properties.end() ? 1 : 0;
}

constexpr DocumentedNative kCoreNatives[] = {
    {"numargs", n_numargs, "", "the number of arguments the calling function received"},
    {"getarg", n_getarg, "arg, index = 0",
     "cell index of argument arg (counted from 0) of the calling function, read through the address the "
     "argument holds (variable arguments are passed by address); 0 for an address outside the script"},
    {"setarg", n_setarg, "arg, index = 0, value",
     "1 and the cell written; 0 (nothing written) for an address outside the script's data"},
    {"heapspace", n_heapspace, "", "the free bytes between the heap and the stack"},
    {"funcidx", n_funcidx, "const name[]", "the index of the public of that name; -1 when there is none"},
    {"swapchars", n_swapchars, "c", "c with its four bytes in reverse order"},
    {"tolower", n_tolower, "c", "c in lower case when it is a capital letter A to Z; else c"},
    {"toupper", n_toupper, "c", "c in upper case when it is a letter a to z; else c"},
    {"min", n_min, "value1, value2", "the smaller value"},
    {"max", n_max, "value1, value2", "the larger value"},
    {"clamp", n_clamp, "value, min, max",
     "value held to min .. max; the run ends with error 10 when max < min"},
    {"random", n_random, "max",
     "a pseudo-random number from 0 to max - 1 (max taken unsigned); 0 to 2^31 - 1 when max is 0"},
    {"getproperty", n_getproperty, "id = 0, const name[] = \"\", value = -2147483648, string[] = \"\"",
     "the value of the property (shared by all scripts) that matches the id and name, or with an empty name "
     "the id and value (its name then written packed into string); 0 when none matches"},
    {"setproperty", n_setproperty, "id = 0, const name[] = \"\", value = -2147483648, const string[] = \"\"",
     "the property's previous value (0 for a new one); with an empty name, string becomes its name"},
    {"deleteproperty", n_deleteproperty, "id = 0, const name[] = \"\", value = -2147483648",
     "the deleted property's value; 0 when none matches"},
    {"existproperty", n_existproperty, "id = 0, const name[] = \"\", value = -2147483648",
     "1 when a property matches, else 0"},
};

}  // namespace

// The table with its documentation, for listing without registering anything.
std::span<const DocumentedNative> vm_CoreLibNatives() { return kLibraryRows<kCoreNatives>; }

int vm_AttachCoreLib(VmInstance* vm) { return RegisterDocumentedNatives<kLibraryRows<kCoreNatives>>(vm); }

int vm_DetachCoreLib(VmInstance*) {
    // Properties are shared by every script, so detaching any one script clears them for all.
    g_properties.clear();
    return 0;
}

}  // namespace velt
