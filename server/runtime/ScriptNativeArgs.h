#pragma once

// How a native, the server's or the bot's, reads its arguments: the ids and bytes among the
// cells, texts, and the arguments a call may leave out. What it writes back into the script goes
// through ScriptMemory.h.

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/runtime/ScriptMemory.h"
#include "server/vm/vm.h"
#include "server/vm/vmlib_common.h"

namespace velt {

// An id is the low 16 bits of its cell, taken unsigned, so id 65536 + n acts on n.
inline uint16_t NativeId(cell value) { return static_cast<uint16_t>(static_cast<ucell>(value) & 0xFFFFu); }

// A byte-sized id or setting is the low 8 bits of its cell, taken unsigned, so 256 + n acts on n.
inline uint8_t ByteArg(cell value) { return static_cast<uint8_t>(static_cast<ucell>(value) & 0xFFu); }

// The whole text argument; a bad address or an unterminated text reads as the empty text.
inline std::string TextArg(VmInstance* vm, cell address) {
    std::string text;
    ReadScriptString(vm, address, text);
    return text;
}

// The text argument cut to `limit` characters, read as above. Only the part kept is read from
// the script.
inline std::string TextArg(VmInstance* vm, cell address, size_t limit) {
    std::string text(limit + 1, '\0');
    text.resize(ReadScriptString(vm, address, text.data(), text.size()));
    return text;
}

// params[index] when the call carries it, else `absent`: for an argument the declaration gives a
// default, which a hand-made call may leave out.
inline cell OptionalArg(VmInstance* vm, const cell* params, int32_t index, cell absent) {
    return vmlib::ArgCount(vm, params) >= index ? params[index] : absent;
}

}  // namespace velt
