#pragma once

// Appending to the log file so that it only ever holds whole lines. A file system that runs full
// takes part of a line and refuses the rest; left there, that part would be glued to the first
// line written once space returns. The part is cut off again instead, so a line is written whole
// or not at all, and the caller counts the ones that were not.

#include <sys/types.h>

#include <cstddef>

namespace velt {

// The system calls the writer makes, replaceable so that a test can play a full disk.
struct LogFileIo {
    ssize_t (*write)(int fd, const void* data, size_t length);
    // The file's current size.
    off_t (*size)(int fd);
    int (*truncate)(int fd, off_t length);
};
const LogFileIo& SystemLogFileIo();

class LogFileWriter {
public:
    explicit LogFileWriter(const LogFileIo& io = SystemLogFileIo()) : io_(io) {}

    // Appends a record of one or more lines, each ending in '\n'. True when all of it was written;
    // false when none of it stays in the file, with LastError() telling why.
    bool Append(int fd, const char* record, size_t length);
    int LastError() const { return lastError_; }
    // A new file (a reopen) starts with no broken line.
    void Reset() { brokenLine_ = false; }

private:
    bool WriteAll(int fd, const char* data, size_t length, size_t& written);

    const LogFileIo& io_;
    int lastError_ = 0;
    // Part of a record stayed because it could not be cut off (a file that cannot be truncated):
    // the next record starts on a line of its own rather than continuing that part.
    bool brokenLine_ = false;
};

}  // namespace velt
