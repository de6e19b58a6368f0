/*
 * Text helpers return caller-owned, zero-terminated copies made by one shared copier, and report a
 * null argument on stderr instead of crashing. File helpers go through OpenRegularFile, which
 * opens without waiting and keeps the descriptor only when fstat shows a regular file. The stream,
 * existence and positional-read helpers build on that result, so each of them turns a FIFO, device
 * or directory into a plain failure.
 */
#include "server/shared/PathUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace velt {

namespace {

// Allocation failure gives null rather than throwing. The terminator is written even for length 0,
// so an empty copy is a one-byte "".
OwnedText CopyText(const char* text, std::size_t length) {
    OwnedText copy(new (std::nothrow) char[length + 1]);
    if (!copy) return nullptr;
    if (length) std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    return copy;
}

// A null argument is a programming error in the caller; say which function and condition so it
// can be found, and fail softly instead of crashing.
void ReportNullArgument(const char* function, const char* condition) {
    std::fprintf(stderr, "** PathUtil (%s): assertion %s failed\n", function, condition);
}

// Position of the last '/' in text[0, length), or -1.
long LastSlash(const char* text, std::size_t length) {
    // Scanning backward makes the first match the last slash: for "a/b/c" (length 5) it returns 3.
    for (std::size_t i = length; i > 0; --i)
        if (text[i - 1] == '/') return static_cast<long>(i - 1);
    return -1;
}

}  // namespace

OwnedText br_strndup(const char* text, std::size_t n) {
    if (!text) {
        ReportNullArgument("br_strndup", "str != (char *) NULL");
        return nullptr;
    }
    // strnlen stops at the first zero or after n characters, whichever comes first, so the copy
    // never reads past either.
    return CopyText(text, ::strnlen(text, n));
}

OwnedText br_extract_dir(const char* path) {
    if (!path) {
        ReportNullArgument("br_extract_dir", "path != (char *) NULL");
        return nullptr;
    }
    long end = LastSlash(path, std::strlen(path));
    if (end < 0) return CopyText(".", 1);
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return CopyText("/", 1);
    return CopyText(path, static_cast<std::size_t>(end));
}

OwnedText br_extract_prefix(const char* path) {
    if (!path) {
        ReportNullArgument("br_extract_prefix", "path != (char *) NULL");
        return nullptr;
    }
    const std::size_t length = std::strlen(path);
    if (length == 0) return CopyText("/", 1);
    const long end = LastSlash(path, length);
    if (end < 0) return CopyText(path, length);
    if (end == 0) return CopyText("/", 1);
    // Example: "/opt/app/bin/tool" has its last slash at 12 and the one before it at 8, giving
    // "/opt/app"; "bin/tool" has no inner slash and gives "bin".
    const long inner = LastSlash(path, static_cast<std::size_t>(end));
    if (inner < 0) return CopyText(path, static_cast<std::size_t>(end));
    if (inner == 0) return CopyText("/", 1);
    return CopyText(path, static_cast<std::size_t>(inner));
}

OwnedText br_concat(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    const std::size_t la = std::strlen(a);
    const std::size_t lb = std::strlen(b);
    OwnedText joined(new (std::nothrow) char[la + lb + 1]);
    if (!joined) return nullptr;
    std::memcpy(joined.get(), a, la);
    std::memcpy(joined.get() + la, b, lb);
    joined[la + lb] = '\0';
    return joined;
}

RegularFile OpenRegularFile(const char* path) {
    RegularFile file;
    // Non-blocking, so that opening a FIFO cannot hang; reads of a regular file ignore the flag.
    const int fd = path != nullptr ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0) {
        // Only a null path or ENOENT counts as missing; a permission error leaves missing false.
        // errno is read before anything else can change it.
        file.missing = path == nullptr || errno == ENOENT;
        file.failure = path != nullptr ? std::strerror(errno) : "no path";
        return file;
    }
    struct stat info {};
    // fstat on the opened descriptor checks the file actually opened, not whatever the path names
    // a moment later.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        file.failure = "not a regular file";
        return file;
    }
    file.fd = fd;
    file.size = uint64_t(info.st_size);
    return file;
}

std::FILE* RegularFileStream(const RegularFile& file) {
    if (file.fd < 0) return nullptr;
    std::FILE* stream = ::fdopen(file.fd, "rb");
    // On failure the descriptor is closed here, so the caller never has to close it; on success
    // fclose of the stream closes it.
    if (stream == nullptr) ::close(file.fd);
    return stream;
}

std::FILE* OpenRegularFileStream(const char* path) { return RegularFileStream(OpenRegularFile(path)); }

bool ReadFileAt(int fd, void* buffer, std::size_t length, uint64_t offset) {
    unsigned char* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        // pread leaves the descriptor's offset untouched and may return fewer bytes than asked;
        // the loop keeps adding until length is reached.
        const ssize_t got = ::pread(fd, out + done, length - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        // A return of 0 is end of file before length bytes, reported as false like an error.
        if (got <= 0) return false;
        done += std::size_t(got);
    }
    return true;
}

bool FileExists(const char* path) {
    const RegularFile file = OpenRegularFile(path);
    if (file.fd < 0) return false;
    ::close(file.fd);
    return true;
}

}  // namespace velt
