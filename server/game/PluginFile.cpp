#include "server/game/PluginFile.h"

#include <elf.h>
#include <unistd.h>

#include <cstring>

#include "common/LittleEndian.h"
#include "server/shared/PathUtil.h"

namespace velt {

namespace {

#if defined(__x86_64__)
constexpr uint16_t kHostMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr uint16_t kHostMachine = EM_AARCH64;
#else
#error "plugins are checked for the machine the server runs on: name its ELF machine here"
#endif

// The 64-bit ELF header and program header, by the offsets of their fields.
constexpr size_t kHeaderBytes = 64;
constexpr size_t kTypeAt = 16;
constexpr size_t kMachineAt = 18;
constexpr size_t kProgramHeadersAt = 32;
constexpr size_t kProgramHeaderSizeAt = 54;
constexpr size_t kProgramHeaderCountAt = 56;
constexpr size_t kProgramHeaderBytes = 56;
constexpr size_t kSegmentOffsetAt = 8;
constexpr size_t kSegmentFileSizeAt = 32;

// [offset, offset + length) inside a file of `size` bytes, without overflowing.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace

std::string CheckPluginLayout(uint64_t size, const PluginFileReader& read) {
    uint8_t header[kHeaderBytes];
    if (size < kHeaderBytes || !read(0, header, sizeof header)) return "too short for a library header";
    if (std::memcmp(header, ELFMAG, SELFMAG) != 0) return "not a library (no ELF header)";
    if (header[EI_CLASS] != ELFCLASS64 || header[EI_DATA] != ELFDATA2LSB)
        return "not a 64-bit little-endian library";
    if (ReadU16(header + kMachineAt) != kHostMachine) return "built for another machine";
    if (ReadU16(header + kTypeAt) != ET_DYN) return "not a shared library";

    const uint64_t tableAt = ReadU64(header + kProgramHeadersAt);
    const uint16_t entrySize = ReadU16(header + kProgramHeaderSizeAt);
    const uint16_t count = ReadU16(header + kProgramHeaderCountAt);
    // A count of 0xFFFF would move the real one elsewhere; no library needs that many.
    if (count == 0 || count == PN_XNUM || entrySize != kProgramHeaderBytes)
        return "no usable program headers";
    if (!Inside(tableAt, uint64_t(count) * entrySize, size))
        return "truncated: its program headers lie beyond the end of the file";
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t entry[kProgramHeaderBytes];
        if (!read(tableAt + uint64_t(i) * entrySize, entry, sizeof entry))
            return "unreadable program headers";
        if (!Inside(ReadU64(entry + kSegmentOffsetAt), ReadU64(entry + kSegmentFileSizeAt), size))
            return "truncated: a segment lies beyond the end of the file";
    }
    return {};
}

std::string CheckPluginFile(const char* path) {
    const RegularFile file = OpenRegularFile(path);
    // Worded as the loader words its own failure to open a library.
    if (file.fd < 0) return std::string("cannot open shared object file: ") + file.failure;
    std::string why = CheckPluginLayout(file.size, [&](uint64_t offset, void* buffer, size_t length) {
        return ReadFileAt(file.fd, buffer, length, offset);
    });
    ::close(file.fd);
    return why;
}

}  // namespace velt
