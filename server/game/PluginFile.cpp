#include "server/game/PluginFile.h"

#include <elf.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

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
constexpr size_t kSegmentTypeAt = 0;
constexpr size_t kSegmentOffsetAt = 8;
constexpr size_t kSegmentAddressAt = 16;
constexpr size_t kSegmentFileSizeAt = 32;
constexpr size_t kSegmentMemorySizeAt = 40;
// One entry of the dynamic table: a tag and its value, 8 bytes each.
constexpr size_t kDynamicEntryBytes = 16;
// Far more than any library has; a table that claims more is read no further.
constexpr uint64_t kMaxDynamicEntries = 4096;

// [offset, offset + length) inside a file of `size` bytes, without overflowing.
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// A loadable segment: where the loader maps it, the part of the file it maps there, and the
// memory it takes (the file part and the zeroed rest).
struct Segment {
    uint64_t address;
    uint64_t offset;
    uint64_t fileSize;
    uint64_t memorySize;
};

// The loader reserves one range from the first loadable segment's start to the last one's end and
// maps each segment into it where its header says, trusting their order. A segment mapped over the
// one before it replaces what that one held (its relocations, say), and one that lies below it
// lands outside the reservation, over whatever else the process had mapped there: either ends the
// server inside dlopen. So each must begin where the one before it ends, or later.
std::string CheckSegmentOrder(const std::vector<Segment>& segments) {
    uint64_t end = 0;
    for (const Segment& s : segments) {
        const uint64_t size = std::max(s.fileSize, s.memorySize);
        if (size > ~uint64_t(0) - s.address)
            return "a loadable segment runs past the end of the address space";
        if (s.address < end) return "its loadable segments overlap or are out of order";
        end = s.address + size;
    }
    return {};
}

// The file offset of [address, address + length) when one loadable segment maps all of it from the
// file, else nothing. The loader reads its tables where they are mapped, not where a section header
// or the dynamic segment's own offset says.
std::optional<uint64_t> FileOffsetOf(const std::vector<Segment>& segments, uint64_t address,
                                     uint64_t length) {
    for (const Segment& s : segments) {
        if (address >= s.address && Inside(address - s.address, length, s.fileSize))
            return s.offset + (address - s.address);
    }
    return std::nullopt;
}

// The loader follows the dynamic table's addresses and string offsets without checking them, so a
// table, string table or library name that lies outside what it maps ends the server inside dlopen.
std::string CheckDynamicTable(const std::vector<Segment>& segments, uint64_t tableAddress,
                              uint64_t tableBytes, const PluginFileReader& read) {
    const uint64_t entries = std::min(tableBytes / kDynamicEntryBytes, kMaxDynamicEntries);
    const std::optional<uint64_t> tableAt =
        FileOffsetOf(segments, tableAddress, entries * kDynamicEntryBytes);
    if (!tableAt) return "its dynamic table lies outside its segments";
    std::optional<uint64_t> strings;
    uint64_t stringsBytes = 0;
    bool sized = false;
    std::vector<uint64_t> names;  // offsets of library names and paths in the string table
    for (uint64_t i = 0; i < entries; ++i) {
        uint8_t entry[kDynamicEntryBytes];
        if (!read(*tableAt + i * kDynamicEntryBytes, entry, sizeof entry)) return "unreadable dynamic table";
        const uint64_t tag = ReadU64(entry);
        const uint64_t value = ReadU64(entry + 8);
        if (tag == DT_NULL) break;
        if (tag == DT_STRTAB) strings = value;
        if (tag == DT_STRSZ) {
            stringsBytes = value;
            sized = true;
        }
        if (tag == DT_NEEDED || tag == DT_SONAME || tag == DT_RPATH || tag == DT_RUNPATH)
            names.push_back(value);
    }
    if (!strings) return names.empty() ? std::string() : "it names libraries but has no string table";
    const std::optional<uint64_t> stringsAt = FileOffsetOf(segments, *strings, stringsBytes);
    if (!sized || !stringsAt) return "its string table lies outside its segments";
    for (const uint64_t name : names) {
        // The name must end inside the table: the loader reads up to its terminating zero.
        bool ends = false;
        for (uint64_t at = name; !ends && at < stringsBytes;) {
            char chunk[64];
            const uint64_t length = std::min<uint64_t>(sizeof chunk, stringsBytes - at);
            if (!read(*stringsAt + at, chunk, size_t(length))) return "unreadable string table";
            ends = std::memchr(chunk, '\0', size_t(length)) != nullptr;
            at += length;
        }
        if (!ends) return "a library name lies outside its string table";
    }
    return {};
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
    std::vector<Segment> loadable;
    std::optional<Segment> dynamic;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t entry[kProgramHeaderBytes];
        if (!read(tableAt + uint64_t(i) * entrySize, entry, sizeof entry))
            return "unreadable program headers";
        const Segment segment{ReadU64(entry + kSegmentAddressAt), ReadU64(entry + kSegmentOffsetAt),
                              ReadU64(entry + kSegmentFileSizeAt), ReadU64(entry + kSegmentMemorySizeAt)};
        if (!Inside(segment.offset, segment.fileSize, size))
            return "truncated: a segment lies beyond the end of the file";
        const uint32_t type = ReadU32(entry + kSegmentTypeAt);
        if (type == PT_LOAD) loadable.push_back(segment);
        if (type == PT_DYNAMIC) dynamic = segment;
    }
    if (std::string why = CheckSegmentOrder(loadable); !why.empty()) return why;
    if (!dynamic) return {};
    return CheckDynamicTable(loadable, dynamic->address, dynamic->fileSize, read);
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
