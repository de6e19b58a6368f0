#pragma once

// What a plugin file must be before the dynamic loader may have it. The loader maps a library's
// segments where its program headers say and reads them in place: a segment that lies beyond the
// end of a truncated file ends the server with a bus error inside dlopen, and a FIFO under a
// plugin's name holds the start-up in the loader's open. So only a regular file with a 64-bit
// little-endian shared-library header for this machine, whose program headers and segments all
// lie inside the file, whose loadable segments follow each other in memory without overlapping, and
// whose dynamic table, string table and library names lie where its loadable segments map the
// file, is handed on.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velt {

// Reads exactly `length` bytes at `offset`; false when they are not all there.
using PluginFileReader = std::function<bool(uint64_t offset, void* buffer, size_t length)>;

// The layout check over a library image of `size` bytes: empty when it may be loaded, else why
// not.
std::string CheckPluginLayout(uint64_t size, const PluginFileReader& read);

// The file at `path` opened without waiting and checked as above: empty when it may be loaded,
// else why not.
std::string CheckPluginFile(const char* path);

}  // namespace velt
