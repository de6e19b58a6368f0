#include "server/console/LogFileWriter.h"

#include <errno.h>
#include <unistd.h>

namespace velt {

namespace {

off_t FileSize(int fd) { return ::lseek(fd, 0, SEEK_END); }

}  // namespace

const LogFileIo& SystemLogFileIo() {
    static const LogFileIo io{&::write, &FileSize, &::ftruncate};
    return io;
}

bool LogFileWriter::WriteAll(int fd, const char* data, size_t length, size_t& written) {
    written = 0;
    while (written < length) {
        const ssize_t n = io_.write(fd, data + written, length - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing without an error would take nothing forever.
            lastError_ = n < 0 ? errno : ENOSPC;
            return false;
        }
        written += size_t(n);
    }
    return true;
}

bool LogFileWriter::Append(int fd, const char* record, size_t length) {
    if (brokenLine_) {
        size_t written = 0;
        if (!WriteAll(fd, "\n", 1, written)) return false;
        brokenLine_ = false;
    }
    size_t written = 0;
    if (WriteAll(fd, record, length, written)) return true;
    if (written == 0) return false;
    // The caller holds the log lock, so nothing of this process was appended after the part.
    const int error = lastError_;
    const off_t size = io_.size(fd);
    if (size < off_t(written) || io_.truncate(fd, size - off_t(written)) != 0) brokenLine_ = true;
    lastError_ = error;
    return false;
}

}  // namespace velt
