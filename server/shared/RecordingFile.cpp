/*
 * Writes and reads recording files. RecordingWriter writes the 8-byte header at Open and one
 * time-plus-record block per Append, refusing records of the other kind. LoadRecording reads a
 * regular file up to the size cap and passes the image to ParseRecording. That function checks
 * size, header, version, type, requested type and block alignment before it builds a Recording and
 * moves it into out. Block bytes come from the sync records' Encode and Decode, so a block is 4
 * bytes of time plus the record's kSize.
 */
#include "server/shared/RecordingFile.h"

#include <sys/stat.h>

#include <utility>

#include "common/LittleEndian.h"

namespace velt {

namespace {

template <class T>
void ParseBlocks(const uint8_t* body, size_t count, std::vector<uint32_t>& times, std::vector<T>& records) {
    times.resize(count);
    records.resize(count);
    for (size_t i = 0; i < count; ++i) {
        // Blocks sit back to back: an on-foot block is 72 bytes, so block 2 starts at body offset
        // 144. The caller has checked that count blocks fit.
        const uint8_t* block = body + i * (4 + T::kSize);
        times[i] = ReadU32(block);
        Decode(block + 4, records[i]);
    }
}

template <class T>
bool WriteBlock(std::FILE* file, uint32_t timeMs, const T& record) {
    // The whole block is built on the stack so it goes out in one fwrite; a short write gives
    // false.
    uint8_t block[4 + T::kSize];
    WriteU32(block, timeMs);
    Encode(record, block + 4);
    return std::fwrite(block, 1, sizeof(block), file) == sizeof(block);
}

}  // namespace

// 67 bytes per driver block (4 + 63), 72 per on-foot block (4 + 68).
size_t RecordingBlockSize(int32_t type) {
    switch (type) {
        case RECORDING_DRIVER: return 4 + InCarSyncRecord::kSize;
        case RECORDING_ONFOOT: return 4 + OnFootSyncRecord::kSize;
        default: return 0;
    }
}

// ---- writer ---------------------------------------------------------------------------------

RecordingWriter::~RecordingWriter() { Close(); }

bool RecordingWriter::Open(const char* path, int32_t type) {
    // Closing first means a failed Open leaves nothing open.
    Close();
    if (path == nullptr || RecordingBlockSize(type) == 0) return false;
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    uint8_t header[kRecordingHeaderSize];
    WriteU32(header, kRecordingVersion);
    WriteU32(header + 4, uint32_t(type));
    if (std::fwrite(header, 1, sizeof(header), f) != sizeof(header)) {
        std::fclose(f);
        return false;
    }
    // file_ and type_ are set only once the header is written, so IsOpen stays false on every
    // failure path.
    file_ = f;
    type_ = type;
    return true;
}

bool RecordingWriter::Append(uint32_t timeMs, const InCarSyncRecord& record) {
    // Short-circuits: nothing is written when no file is open or the open type is on foot.
    return file_ != nullptr && type_ == RECORDING_DRIVER && WriteBlock(file_, timeMs, record);
}

bool RecordingWriter::Append(uint32_t timeMs, const OnFootSyncRecord& record) {
    return file_ != nullptr && type_ == RECORDING_ONFOOT && WriteBlock(file_, timeMs, record);
}

void RecordingWriter::Close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    type_ = RECORDING_NONE;
}

// ---- reader ---------------------------------------------------------------------------------

RecordingStatus ParseRecording(const uint8_t* data, size_t size, int32_t requestedType, Recording& out) {
    // The cap is checked first, before the data pointer or the header.
    if (size > kMaxRecordingBytes) return RecordingStatus::TooLarge;
    if (data == nullptr || size < kRecordingHeaderSize) return RecordingStatus::ShortHeader;
    if (ReadU32(data) != kRecordingVersion) return RecordingStatus::OtherVersion;
    const int32_t type = int32_t(ReadU32(data + 4));
    const size_t blockSize = RecordingBlockSize(type);
    if (blockSize == 0) return RecordingStatus::BadType;
    // Reading one kind of block as the other would play back garbage movement.
    if (requestedType != RECORDING_NONE && requestedType != type) return RecordingStatus::TypeMismatch;
    // Cannot underflow: the check above guarantees at least a header.
    const size_t body = size - kRecordingHeaderSize;
    // Example: an on-foot file of 8 + 144 bytes holds two blocks; 8 + 150 is PartialRecord. A file
    // of only a header is valid with zero records.
    if (body % blockSize != 0) return RecordingStatus::PartialRecord;

    // Built in a local and moved into out only at the end, so out keeps its contents on every
    // other status.
    Recording r;
    r.type = type;
    if (type == RECORDING_DRIVER)
        ParseBlocks(data + kRecordingHeaderSize, body / blockSize, r.times, r.driver);
    else
        ParseBlocks(data + kRecordingHeaderSize, body / blockSize, r.times, r.onFoot);
    out = std::move(r);
    return RecordingStatus::Ok;
}

RecordingStatus LoadRecording(const char* path, int32_t requestedType, Recording& out) {
    if (path == nullptr) return RecordingStatus::CannotOpen;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return RecordingStatus::CannotOpen;
    struct stat st {};
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(f);
        return RecordingStatus::CannotOpen;
    }
    // Rejects an oversized file before allocating its buffer.
    if (uint64_t(st.st_size) > kMaxRecordingBytes) {
        std::fclose(f);
        return RecordingStatus::TooLarge;
    }
    // Read to the end rather than trusting the size: a file that grows while it is read is
    // still held to the cap, one that shrinks is parsed as what was read.
    std::vector<uint8_t> bytes(size_t(st.st_size));
    size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
    bool more = false;
    // Only when the first read filled the buffer can the file have grown; reading continues in 4
    // KiB pieces until end of file, or until the cap would be passed.
    if (got == bytes.size()) {
        uint8_t extra[4096];
        size_t n;
        while ((n = std::fread(extra, 1, sizeof(extra), f)) > 0) {
            if (bytes.size() + n > kMaxRecordingBytes) {
                more = true;
                break;
            }
            bytes.insert(bytes.end(), extra, extra + n);
        }
        got = bytes.size();
    }
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    // An oversized file reports TooLarge even if a read error also occurred.
    if (more) return RecordingStatus::TooLarge;
    if (failed) return RecordingStatus::CannotOpen;
    // Only the bytes actually read are parsed, which covers a file that shrank after fstat.
    return ParseRecording(bytes.data(), got, requestedType, out);
}

const char* RecordingStatusText(RecordingStatus status) {
    switch (status) {
        case RecordingStatus::Ok: return "ok";
        case RecordingStatus::CannotOpen: return "cannot be read";
        case RecordingStatus::TooLarge: return "too large";
        case RecordingStatus::ShortHeader: return "no header";
        case RecordingStatus::OtherVersion: return "older layout";
        case RecordingStatus::BadType: return "unknown recording type";
        case RecordingStatus::TypeMismatch: return "recording of the other type";
        case RecordingStatus::PartialRecord: return "not a whole number of records";
    }
    return "?";
}

bool CleanRecordingName(const char* name, char* out, size_t outSize) {
    if (out == nullptr || outSize == 0) return false;
    size_t length = 0;
    for (const char* c = name;
         c != nullptr && *c != '\0' && length < kRecordingNameMax && length + 1 < outSize; ++c) {
        // Example: "../a.b" becomes "ab".
        if (*c == '.' || *c == '/' || *c == '\\') continue;
        out[length++] = *c;
    }
    out[length] = '\0';
    return length > 0;
}

}  // namespace velt
