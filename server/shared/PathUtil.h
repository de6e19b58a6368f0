#pragma once

// Path and file helpers usable from every program (no logging or console dependency).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace velt {

// A newly allocated, zero-terminated text owned by the caller; null on a null argument.
using OwnedText = std::unique_ptr<char[]>;

// The first n characters of text (all of a shorter one); never reads past n characters.
OwnedText br_strndup(const char* text, std::size_t n);

// Everything before the last '/', without the slashes that end it: "/" when nothing is left,
// "." for a path with no '/'.
OwnedText br_extract_dir(const char* path);

// The path itself without a '/'; else the text before the last '/', and, when that still holds
// a '/', the text before its own last '/'. "/" whenever the result would be empty.
OwnedText br_extract_prefix(const char* path);

// a followed by b; a null argument counts as an empty text.
OwnedText br_concat(const char* a, const char* b);

// A file opened for reading only when it is a regular one. The open never waits: a FIFO or a
// device put where a file is expected (a script, a model, a plugin) would otherwise hold the
// caller, and reading one would never end. The caller closes `fd`.
struct RegularFile {
    int fd = -1;                    // -1 when the file was not opened
    uint64_t size = 0;              // bytes, at the time of the open
    bool missing = false;           // nothing at all at the path
    const char* failure = nullptr;  // why not: the open's error text, or "not a regular file"
};
RegularFile OpenRegularFile(const char* path);

// An opened file as a stream for binary reading, which then owns the descriptor; null (the
// descriptor closed) when it cannot be made or the file was not opened.
std::FILE* RegularFileStream(const RegularFile& file);
// Both in one: null for anything but a regular file.
std::FILE* OpenRegularFileStream(const char* path);

// Exactly `length` bytes at `offset` into `buffer`, riding out short reads and signals; false at
// the end of the file or on an error.
bool ReadFileAt(int fd, void* buffer, std::size_t length, uint64_t offset);

// True when path names a regular file that can be opened for reading. Directories, FIFOs and
// devices do not count: a caller checks before loading a file, and a FIFO would block the load.
bool FileExists(const char* path);

}  // namespace velt
