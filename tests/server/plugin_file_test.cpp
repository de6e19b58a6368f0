// What a plugin file must be before the dynamic loader sees it: a small library image built here
// field by field, then spoilt one field at a time (its header, its program headers, a segment
// beyond the end of a truncated copy, loadable segments laid over each other, a dynamic table that
// points outside the file), and files that are no regular files at all.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/LittleEndian.h"
#include "server/game/PluginFile.h"

namespace velt {
namespace {

constexpr size_t kHeader = 64;
constexpr size_t kEntry = 56;

// A 64-bit little-endian shared library for x86-64 with two program headers: a loadable segment
// over the whole file and an empty stack note.
std::vector<uint8_t> Library(size_t size = 4096) {
    std::vector<uint8_t> image(size, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(image.data(), ident, sizeof ident);
    WriteU16(&image[16], 3);   // shared object
    WriteU16(&image[18], 62);  // x86-64
    WriteU32(&image[20], 1);
    WriteU64(&image[32], kHeader);
    WriteU16(&image[52], kHeader);
    WriteU16(&image[54], kEntry);
    WriteU16(&image[56], 2);
    WriteU32(&image[kHeader], 1);  // loadable
    WriteU64(&image[kHeader + 8], 0);
    WriteU64(&image[kHeader + 32], size);
    WriteU32(&image[kHeader + kEntry], 0x6474E551);  // the stack note
    return image;
}

// The same with a dynamic table at 512 (mapped where it lies in the file) naming a needed library
// and the library's own name, in a string table at 1024.
constexpr size_t kDynamicEntry = kHeader + 2 * kEntry;
constexpr size_t kTable = 512;
constexpr size_t kStrings = 1024;
enum : size_t { kNeeded, kSoname, kStringTable, kStringsSize };  // the table's entries

std::vector<uint8_t> LibraryWithDynamicTable() {
    std::vector<uint8_t> image = Library();
    WriteU16(&image[56], 3);
    WriteU32(&image[kDynamicEntry], 2);  // dynamic
    WriteU64(&image[kDynamicEntry + 8], kTable);
    WriteU64(&image[kDynamicEntry + 16], kTable);
    WriteU64(&image[kDynamicEntry + 32], 5 * 16);
    const uint64_t entries[][2] = {{1, 1}, {14, 11}, {5, kStrings}, {10, 19}, {0, 0}};
    for (size_t i = 0; i < 5; ++i) {
        WriteU64(&image[kTable + i * 16], entries[i][0]);
        WriteU64(&image[kTable + i * 16 + 8], entries[i][1]);
    }
    std::memcpy(&image[kStrings], "\0libc.so.6\0self.so", 19);
    return image;
}

// The value of entry `i` of the dynamic table, or its tag.
uint8_t* Value(std::vector<uint8_t>& image, size_t i) { return &image[kTable + i * 16 + 8]; }
uint8_t* Tag(std::vector<uint8_t>& image, size_t i) { return &image[kTable + i * 16]; }

std::string Check(const std::vector<uint8_t>& image) {
    return CheckPluginLayout(image.size(), [&](uint64_t offset, void* buffer, size_t length) {
        if (offset > image.size() || length > image.size() - offset) return false;
        std::memcpy(buffer, image.data() + offset, length);
        return true;
    });
}

// One change to a good image, and the refusal it must earn ("": the file is handed on).
struct Spoilt {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    std::string why;
};

// Each case is made from a copy of `whole` of its own.
void ExpectVerdicts(const std::vector<uint8_t>& whole, std::span<const Spoilt> cases) {
    for (const Spoilt& c : cases) {
        std::vector<uint8_t> image = whole;
        c.change(image);
        EXPECT_EQ(Check(image), c.why) << c.what;
    }
}

TEST(PluginFile, OnlyAWholeLibraryForThisMachineIsHandedOn) {
    const Spoilt cases[] = {
        {"a whole library", [](auto&) {}, ""},
        {"empty", [](auto& i) { i.clear(); }, "too short for a library header"},
        {"cut inside its header", [](auto& i) { i.resize(40); }, "too short for a library header"},
        {"no magic", [](auto& i) { i[1] = 'X'; }, "not a library (no ELF header)"},
        {"32-bit", [](auto& i) { i[4] = 1; }, "not a 64-bit little-endian library"},
        {"big-endian", [](auto& i) { i[5] = 2; }, "not a 64-bit little-endian library"},
        {"another machine", [](auto& i) { WriteU16(&i[18], 183); }, "built for another machine"},
        {"a program, not a library", [](auto& i) { WriteU16(&i[16], 2); }, "not a shared library"},
        {"no program headers", [](auto& i) { WriteU16(&i[56], 0); }, "no usable program headers"},
        {"counted the extended way", [](auto& i) { WriteU16(&i[56], 0xFFFF); }, "no usable program headers"},
        {"entries of another size", [](auto& i) { WriteU16(&i[54], 32); }, "no usable program headers"},
        {"cut inside its program headers", [](auto& i) { i.resize(kHeader + kEntry + 10); },
         "truncated: its program headers lie beyond the end of the file"},
        {"program headers far beyond the end", [](auto& i) { WriteU64(&i[32], ~uint64_t(0) - 8); },
         "truncated: its program headers lie beyond the end of the file"},
        {"cut inside its segment", [](auto& i) { i.resize(2048); },
         "truncated: a segment lies beyond the end of the file"},
        {"a segment whose end wraps round", [](auto& i) { WriteU64(&i[kHeader + 8], ~uint64_t(0) - 8); },
         "truncated: a segment lies beyond the end of the file"},
        {"the second segment one byte beyond the end",
         [](auto& i) {
             WriteU64(&i[kHeader + kEntry + 8], i.size());
             WriteU64(&i[kHeader + kEntry + 32], 1);
         },
         "truncated: a segment lies beyond the end of the file"},
    };
    ExpectVerdicts(Library(), cases);
}

// The loader follows the dynamic table where the segments map it, and its string offsets, without
// a check: each that points outside would end the server inside dlopen.
TEST(PluginFile, ADynamicTableThatPointsOutsideTheMappedFileIsRefused) {
    const std::string outside = "its string table lies outside its segments";
    const std::string name = "a library name lies outside its string table";
    const Spoilt cases[] = {
        {"a whole library", [](auto&) {}, ""},
        {"its table mapped beyond the segment", [](auto& i) { WriteU64(&i[kDynamicEntry + 16], 0x100000); },
         "its dynamic table lies outside its segments"},
        {"its table running past the segment's end",
         [](auto& i) { WriteU64(&i[kDynamicEntry + 16], 4096 - 16); },
         "its dynamic table lies outside its segments"},
        {"its string table beyond the segment", [](auto& i) { WriteU64(Value(i, kStringTable), 0x100000); },
         outside},
        {"its string table longer than the segment",
         [](auto& i) { WriteU64(Value(i, kStringsSize), 1ull << 40); }, outside},
        {"no string table size", [](auto& i) { WriteU64(Tag(i, kStringsSize), 21); }, outside},
        {"names but no string table", [](auto& i) { WriteU64(Tag(i, kStringTable), 21); },
         "it names libraries but has no string table"},
        {"a needed name beyond the string table", [](auto& i) { WriteU64(Value(i, kNeeded), 19); }, name},
        {"a needed name far beyond it", [](auto& i) { WriteU64(Value(i, kNeeded), ~uint64_t(0)); }, name},
        {"its own name beyond it", [](auto& i) { WriteU64(Value(i, kSoname), 4000); }, name},
        {"a name whose end lies beyond it", [](auto& i) { WriteU64(Value(i, kStringsSize), 5); }, name},
    };
    ExpectVerdicts(LibraryWithDynamicTable(), cases);
}

// The loader maps the loadable segments in the order of their headers into one range reserved from
// the first one's start to the last one's end: one laid over another, or one below the one before
// it, ends the server inside dlopen. Here the stack note becomes a second loadable segment of 16
// file bytes at 1024.
void SecondSegmentAt(std::vector<uint8_t>& image, uint64_t address, uint64_t memorySize = 16) {
    uint8_t* second = &image[kHeader + kEntry];
    WriteU32(second, 1);
    WriteU64(second + 8, 1024);
    WriteU64(second + 16, address);
    WriteU64(second + 32, 16);
    WriteU64(second + 40, memorySize);
}

TEST(PluginFile, LoadableSegmentsThatOverlapOrAreOutOfOrderAreRefused) {
    const std::string overlap = "its loadable segments overlap or are out of order";
    const Spoilt cases[] = {
        {"the second right after the first", [](auto& i) { SecondSegmentAt(i, 4096); }, ""},
        // Segments may share a page; the loader maps the later one over the rest of it.
        {"the second on the first's last page", [](auto& i) { SecondSegmentAt(i, 4096 + 0x10); }, ""},
        {"the second over the first", [](auto& i) { SecondSegmentAt(i, 0); }, overlap},
        {"the second over the first's last byte", [](auto& i) { SecondSegmentAt(i, 4095); }, overlap},
        {"the second below the first",
         [](auto& i) {
             WriteU64(&i[kHeader + 16], 0x10000);
             SecondSegmentAt(i, 0);
         },
         overlap},
        {"the first's zeroed memory over the second",
         [](auto& i) {
             WriteU64(&i[kHeader + 40], 8192);
             SecondSegmentAt(i, 4096);
         },
         overlap},
        {"the second running past the end of the address space",
         [](auto& i) { SecondSegmentAt(i, ~uint64_t(0) - 0x1000, 0x2000); },
         "a loadable segment runs past the end of the address space"},
    };
    ExpectVerdicts(Library(), cases);
}

TEST(PluginFile, FilesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    const std::string dir = "plugin_file_test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir + "/folder.so");
    ASSERT_EQ(mkfifo((dir + "/fifo.so").c_str(), 0600), 0);
    {
        const std::vector<uint8_t> image = Library();
        std::ofstream(dir + "/whole.so", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        std::ofstream(dir + "/cut.so", std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), 1000);
    }
    const struct {
        const char* name;
        std::string why;
    } cases[] = {
        {"whole.so", ""},
        {"cut.so", "truncated: a segment lies beyond the end of the file"},
        // Nobody writes into the FIFO: a blocking open would never come back.
        {"fifo.so", "cannot open shared object file: not a regular file"},
        {"folder.so", "cannot open shared object file: not a regular file"},
        {"absent.so", "cannot open shared object file: No such file or directory"},
    };
    for (const auto& c : cases) EXPECT_EQ(CheckPluginFile((dir + "/" + c.name).c_str()), c.why) << c.name;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velt
