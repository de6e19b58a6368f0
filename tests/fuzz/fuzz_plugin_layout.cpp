// A plugin file as the loader's gate reads it: each input is the whole file. The check must
// answer without reading outside the image, and must let through only images whose program
// headers and segments all lie inside it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/LittleEndian.h"
#include "server/game/PluginFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velt;
    const std::string why = CheckPluginLayout(size, [&](uint64_t offset, void* buffer, size_t length) {
        if (offset > size || length > size - offset) return false;
        std::memcpy(buffer, data + offset, length);
        return true;
    });
    if (!why.empty()) return 0;
    // Let through: every program header, and the part of the file each one names, is inside.
    const uint64_t table = ReadU64(data + 32);
    const uint16_t count = ReadU16(data + 56);
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t* entry = data + table + uint64_t(i) * 56;
        const uint64_t offset = ReadU64(entry + 8);
        const uint64_t length = ReadU64(entry + 32);
        if (offset > size || length > size - offset) std::abort();
    }
    return 0;
}
