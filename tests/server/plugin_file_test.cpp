// What a plugin file must be before the dynamic loader sees it: a small library image built here
// field by field, then spoilt one field at a time (its header, its program headers, a segment
// beyond the end of a truncated copy), and files that are no regular files at all.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

std::string Check(const std::vector<uint8_t>& image) {
    return CheckPluginLayout(image.size(), [&](uint64_t offset, void* buffer, size_t length) {
        if (offset > image.size() || length > image.size() - offset) return false;
        std::memcpy(buffer, image.data() + offset, length);
        return true;
    });
}

TEST(PluginFile, OnlyAWholeLibraryForThisMachineIsHandedOn) {
    using Change = std::function<void(std::vector<uint8_t>&)>;
    const struct {
        const char* what;
        Change change;
        std::string why;
    } cases[] = {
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
    for (const auto& c : cases) {
        std::vector<uint8_t> image = Library();
        c.change(image);
        EXPECT_EQ(Check(image), c.why) << c.what;
    }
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
