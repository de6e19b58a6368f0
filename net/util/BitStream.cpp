/*
 * Reads and writes values at any bit position, most significant bit first, in a byte buffer that
 * is either the inline stackData array, a malloc'd block, or memory supplied by the caller.
 * copyData records whether the stream owns its storage, and readOnly marks a caller buffer that
 * may be read but not written. Writers call PrepareWrite first; it takes ownership or grows the
 * storage as needed, then the bits are stored and numberOfBitsUsed advances. Readers shown here
 * check HasBits before moving readOffset, so a failed read leaves the cursor where it was. The
 * compressed forms spend one bit on each leading byte that carries no information.
 */
#include "net/util/BitStream.h"

#include <bit>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velt {

namespace {

// Every allocation failure and size overflow ends here, so no caller is ever handed a null buffer
// or a wrapped length.
[[noreturn]] void Fatal(const char* what) {
    std::fprintf(stderr, "BitStream: %s\n", what);
    std::abort();
}

// High n bits of a byte set (n in 0..8).
inline uint8_t HighMask(uint32_t n) { return uint8_t(0xFF00u >> n); }

// The compressed float: (v + 1) x 32767.5 in single precision, truncated. NaN would make the
// conversion undefined; it goes out as the middle value.
uint16_t CompressUnitFloat(float v) {
    if (std::isnan(v)) return 32767;
    // Clamping keeps scaled within 0..65535: 1 maps to 2 x 32767.5 = 65535, -1 to 0, and 0 to
    // 32767.5, which truncates to 32767.
    if (v < -1.0f) v = -1.0f;
    if (v > 1.0f) v = 1.0f;
    float shifted = v + 1.0f;
    float scaled = shifted * 32767.5f;
    return uint16_t(scaled);
}

float DecompressUnitFloat(uint16_t u) {
    // No rounding on the way back, so 0 does not round-trip exactly: 32767 / 32767.5 - 1 is about
    // -0.0000153.
    float scaled = float(u) / 32767.5f;
    return scaled - 1.0f;
}

// |v| x 65535 truncated, low 16 bits kept; saturating so no input is undefined.
uint16_t QuaternionComponent(float v) {
    // For example 0.5 gives 32767.5, which truncates to 32767. The sign is dropped here and sent
    // separately by WriteCompressedQuaternion.
    float scaled = std::fabs(v) * 65535.0f;
    if (std::isnan(scaled)) return 0;
    // Checking below 2^32 keeps the uint32_t conversion defined; anything larger saturates to
    // 0xFFFF.
    if (!(scaled < 4294967296.0f)) return 0xFFFF;
    return uint16_t(uint32_t(scaled) & 0xFFFFu);
}

// At or below this magnitude, WriteCompressedVector sends no direction and ReadCompressedVector
// returns the zero vector.
constexpr float kVectorEpsilon = 0.00001f;

}  // namespace

// ---- construction and ownership -------------------------------------------------------------

BitStream::BitStream()
    : numberOfBitsUsed(0),
      numberOfBitsAllocated(kInlineBits),
      readOffset(0),
      data(stackData),
      copyData(true),
      readOnly(false) {}

BitStream::BitStream(int32_t initialBytes) : BitStream() {
    // Requests up to kInlineBytes keep the inline array that the delegated constructor set up.
    // Larger ones get a heap block clamped to kMaxBytes.
    if (initialBytes > kInlineBytes) {
        uint32_t bytes = uint32_t(initialBytes) > kMaxBytes ? kMaxBytes : uint32_t(initialBytes);
        data = static_cast<uint8_t*>(std::malloc(bytes));
        if (data == nullptr) Fatal("out of memory");
        numberOfBitsAllocated = int32_t(bytes * 8u);
    }
}

BitStream::BitStream(uint8_t* buffer, uint32_t lengthInBytes, bool copy) : BitStream() {
    InitOver(buffer, lengthInBytes, copy, false);
}

BitStream::BitStream(char* buffer, uint32_t lengthInBytes, bool copy) : BitStream() {
    InitOver(reinterpret_cast<uint8_t*>(buffer), lengthInBytes, copy, false);
}

// The const overloads pass readOnlyBuffer true, so a stream that borrows const memory copies it
// into its own storage before the first write.
BitStream::BitStream(const uint8_t* buffer, uint32_t lengthInBytes, bool copy) : BitStream() {
    InitOver(const_cast<uint8_t*>(buffer), lengthInBytes, copy, true);
}

BitStream::BitStream(const char* buffer, uint32_t lengthInBytes, bool copy) : BitStream() {
    InitOver(reinterpret_cast<uint8_t*>(const_cast<char*>(buffer)), lengthInBytes, copy, true);
}

void BitStream::InitOver(uint8_t* buffer, uint32_t lengthInBytes, bool copy, bool readOnlyBuffer) {
    // An oversized length, or a null buffer with a nonzero length, is treated as an empty buffer
    // rather than read.
    if (lengthInBytes > kMaxBytes || (buffer == nullptr && lengthInBytes != 0)) lengthInBytes = 0;
    if (lengthInBytes == 0) {
        // Nothing to read; the first write finds storage through the growth rule.
        data = copy ? nullptr : buffer;
        numberOfBitsAllocated = 0;
        copyData = copy;
        // readOnly only matters while the stream borrows; a copying stream always writes into its
        // own storage.
        readOnly = !copy && readOnlyBuffer;
        return;
    }
    int32_t bits = int32_t(lengthInBytes * 8u);
    if (copy) {
        // Strictly less than: a buffer of exactly kInlineBytes takes the heap branch. The inline
        // branch keeps the kInlineBits capacity set by the default constructor.
        if (lengthInBytes < uint32_t(kInlineBytes)) {
            std::memcpy(stackData, buffer, lengthInBytes);
        } else {
            data = static_cast<uint8_t*>(std::malloc(lengthInBytes));
            if (data == nullptr) Fatal("out of memory");
            std::memcpy(data, buffer, lengthInBytes);
            numberOfBitsAllocated = bits;
        }
    } else {
        // The stream does not own this memory, so the caller must keep it alive for the stream's
        // lifetime. Writes go into it in place unless it is read-only.
        data = buffer;
        numberOfBitsAllocated = bits;
        copyData = false;
        readOnly = readOnlyBuffer;
    }
    // The whole buffer counts as written, so all of it is readable and the next write appends
    // after it.
    numberOfBitsUsed = bits;
}

BitStream::~BitStream() { ReleaseHeap(); }

void BitStream::ReleaseHeap() {
    // Frees only a block the stream owns that is not the inline array. A borrowed buffer and
    // stackData are never passed to free.
    if (copyData && data != nullptr && data != stackData) std::free(data);
}

void BitStream::SetData(uint8_t* buffer, uint32_t lengthInBytes) {
    // The old owned block is released first. The new buffer is borrowed and treated as writable.
    // Both cursors are clamped to its size: with 100 bits used and an 8-byte buffer,
    // numberOfBitsUsed becomes 64 and readOffset at most 64.
    ReleaseHeap();
    if (lengthInBytes > kMaxBytes || buffer == nullptr) lengthInBytes = 0;
    data = buffer;
    copyData = false;
    readOnly = false;
    numberOfBitsAllocated = int32_t(lengthInBytes * 8u);
    if (numberOfBitsUsed > numberOfBitsAllocated) numberOfBitsUsed = numberOfBitsAllocated;
    if (readOffset > numberOfBitsUsed) readOffset = numberOfBitsUsed;
}

void BitStream::TakeOwnership() {
    if (copyData) return;
    // The whole allocated range is copied, not just the used bits, so bytes beyond the write
    // cursor carry over too.
    int64_t bytes = (int64_t(numberOfBitsAllocated) + 7) >> 3;
    uint8_t* source = data;
    copyData = true;
    readOnly = false;
    // With nothing to copy, storage stays null and Reallocate picks it on the next growth.
    if (bytes == 0 || source == nullptr) {
        data = nullptr;
        numberOfBitsAllocated = 0;
        return;
    }
    // Small copies move into stackData, which raises the capacity to kInlineBits. The heap branch
    // keeps the old bit capacity.
    if (bytes <= kInlineBytes) {
        std::memcpy(stackData, source, size_t(bytes));
        data = stackData;
        numberOfBitsAllocated = kInlineBits;
        return;
    }
    data = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
    if (data == nullptr) Fatal("out of memory");
    std::memcpy(data, source, size_t(bytes));
}

int32_t BitStream::CopyData(uint8_t*& out) const {
    // Bits round up to whole bytes: 13 bits copy 2 bytes. The array comes from new[], so the
    // caller releases it with delete[].
    int64_t bytes = (int64_t(numberOfBitsUsed) + 7) >> 3;
    if (bytes == 0) {
        out = nullptr;
        return 0;
    }
    out = new uint8_t[size_t(bytes)];
    std::memcpy(out, data, size_t(bytes));
    return numberOfBitsUsed;
}

void BitStream::SetCapacityBits(int32_t bits) {
    // Capacity only ever grows. TakeOwnership may already supply enough, since moving into
    // stackData can raise capacity to kInlineBits, which is why the size is checked again before
    // Reallocate.
    if (bits <= numberOfBitsAllocated) return;
    if (bits > kMaxBits) Fatal("capacity beyond 2^31 bits");
    TakeOwnership();
    if (bits > numberOfBitsAllocated) Reallocate(bits);
}

// Before every write: own storage, and room for bitCount more bits. Growth doubles the bits
// needed, so a stream built bit by bit reallocates a logarithmic number of times.
void BitStream::PrepareWriteSlow(int64_t bitCount) {
    if (bitCount <= 0) return;
    int64_t needed = int64_t(numberOfBitsUsed) + bitCount;
    if (needed > kMaxBits) Fatal("stream beyond 2^31 bits");
    // Capacity is compared in whole bytes, because a started byte is fully backed. For example, 12
    // allocated bits and 16 needed give byte indices 1 and 1, so the write fits.
    bool fits = ((int64_t(numberOfBitsAllocated) - 1) >> 3) >= ((needed - 1) >> 3);
    if (!copyData) {
        // A caller's writable buffer is written in place while the write fits in it.
        if (fits && !readOnly) return;
        // A read-only or too-small borrowed buffer is copied into owned storage first, then
        // checked again against that storage's capacity.
        TakeOwnership();
        fits = ((int64_t(numberOfBitsAllocated) - 1) >> 3) >= ((needed - 1) >> 3);
    }
    if (fits) return;
    // For example, 100 bits needed reserve 200 bits, which is 25 bytes.
    int64_t capacity = needed * 2;
    if (capacity > kMaxBits) capacity = kMaxBits;
    Reallocate(capacity);
    assert(((int64_t(numberOfBitsAllocated) + 7) >> 3) * 8 >= needed);
}

void BitStream::Reallocate(int64_t newCapacityBits) {
    int64_t newBytes = (newCapacityBits + 7) >> 3;
    // Inline storage moves to the heap only when the request exceeds it, and all kInlineBytes are
    // copied because capacity is counted in whole bytes.
    if (data == stackData) {
        if (newBytes > kInlineBytes) {
            uint8_t* heap = static_cast<uint8_t*>(std::malloc(size_t(newBytes)));
            if (heap == nullptr) Fatal("out of memory");
            std::memcpy(heap, stackData, kInlineBytes);
            data = heap;
        }
    } else if (data == nullptr && newBytes <= kInlineBytes) {
        data = stackData;
        newCapacityBits = kInlineBits;
    } else {
        // realloc keeps the existing contents, and on a null pointer it acts as malloc.
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(data, size_t(newBytes)));
        if (grown == nullptr) Fatal("out of memory");
        data = grown;
    }
    // The capacity figure never shrinks, for example when the inline array already holds more than
    // the request.
    if (newCapacityBits > numberOfBitsAllocated) numberOfBitsAllocated = int32_t(newCapacityBits);
}

// ---- cursors --------------------------------------------------------------------------------

void BitStream::SetWriteCursor(int32_t bits) {
    // The whole bytes behind data bound the cursor; capacity may end inside the last one.
    int64_t limit = ((int64_t(numberOfBitsAllocated) + 7) >> 3) * 8;
    // For example, 12 allocated bits allow a cursor up to 16. A negative request goes to 0.
    int64_t target = bits < 0 ? 0 : bits;
    numberOfBitsUsed = int32_t(target > limit ? limit : target);
}

void BitStream::SkipBits(int32_t bits) {
    // A negative count moves the cursor back. The 64-bit sum cannot overflow before it is clamped
    // to 0..numberOfBitsUsed.
    int64_t target = int64_t(readOffset) + bits;
    if (target < 0) target = 0;
    if (target > numberOfBitsUsed) target = numberOfBitsUsed;
    readOffset = int32_t(target);
}

void BitStream::SetReadOffset(int32_t bits) {
    if (bits < 0) bits = 0;
    if (bits > numberOfBitsUsed) bits = numberOfBitsUsed;
    readOffset = bits;
}

void BitStream::AlignWriteToByte() {
    // Rounds up to a multiple of 8, so 13 becomes 16. An aligned cursor stays where it is.
    int64_t aligned = (int64_t(numberOfBitsUsed) + 7) & ~int64_t(7);
    // The padding bits already lie in the last started byte, so no storage is needed.
    assert(aligned <= ((int64_t(numberOfBitsAllocated) + 7) >> 3) * 8);
    numberOfBitsUsed = int32_t(aligned);
}

// Only checks in builds where assert is active; otherwise it does nothing.
void BitStream::AssertStreamEmpty() const { assert(readOffset == numberOfBitsUsed); }

// ---- bit movers -----------------------------------------------------------------------------

void BitStream::WriteLeftAligned(const uint8_t* source, uint32_t nbits) {
    // Takes nbits from the top of each source byte, first bit first, and writes them at the write
    // cursor.
    if (nbits == 0) return;
    PrepareWrite(nbits);
    uint32_t position = uint32_t(numberOfBitsUsed);
    uint8_t* out = data + (position >> 3);
    uint32_t shift = position & 7u;
    uint32_t fullBytes = nbits >> 3;
    uint32_t rest = nbits & 7u;
    if (shift == 0) {
        // Byte-aligned: whole bytes are a block copy; a started byte is stored whole.
        std::memcpy(out, source, fullBytes);
        if (rest != 0) out[fullBytes] = uint8_t(source[fullBytes] & HighMask(rest));
    } else {
        // carry holds the bits of the current output byte that are already written. Each source
        // byte then splits: its top 8 - shift bits fill this byte, and its low shift bits become
        // the next carry.
        uint8_t carry = uint8_t(out[0] & HighMask(shift));
        for (uint32_t i = 0; i < fullBytes; ++i) {
            uint8_t b = source[i];
            out[i] = uint8_t(carry | (b >> shift));
            carry = uint8_t(b << (8u - shift));
        }
        if (rest != 0) {
            uint8_t b = uint8_t(source[fullBytes] & HighMask(rest));
            out[fullBytes] = uint8_t(carry | (b >> shift));
            // The tail spills into another byte only when it crosses the boundary. With shift 6
            // and rest 4, two bits land in out[fullBytes] and two in the byte after it.
            if (shift + rest > 8u) out[fullBytes + 1] = uint8_t(b << (8u - shift));
        } else {
            // Storing carry alone clears the rest of that byte behind the written bits.
            out[fullBytes] = carry;
        }
    }
    numberOfBitsUsed = int32_t(position + nbits);
}

// Copies nbits starting at the bit offset into destination, left-aligned, without moving any
// cursor. The caller checks the bounds.
void BitStream::PeekLeftAligned(int64_t offset, uint8_t* destination, uint32_t nbits) const {
    const uint8_t* in = data + (offset >> 3);
    uint32_t shift = uint32_t(offset & 7);
    uint32_t fullBytes = nbits >> 3;
    uint32_t rest = nbits & 7u;
    if (shift == 0) {
        std::memcpy(destination, in, fullBytes);
        if (rest != 0) destination[fullBytes] = uint8_t(in[fullBytes] & HighMask(rest));
        return;
    }
    for (uint32_t i = 0; i < fullBytes; ++i)
        destination[i] = uint8_t((in[i] << shift) | (in[i + 1] >> (8u - shift)));
    if (rest != 0) {
        uint8_t b = uint8_t(in[fullBytes] << shift);
        // Only touch the next byte when the bits really reach into it.
        if (shift + rest > 8u) b = uint8_t(b | (in[fullBytes + 1] >> (8u - shift)));
        destination[fullBytes] = uint8_t(b & HighMask(rest));
    }
}

void BitStream::WriteBits(uint64_t value, uint32_t nbits) {
    // The left shift drops any bits of value above nbits. nbits plus the in-byte shift must fit in
    // the 64-bit window; callers here pass at most 52 bits, so with a shift of up to 7 the window
    // holds at most 59.
    PrepareWrite(nbits);
    const uint32_t position = uint32_t(numberOfBitsUsed);
    uint8_t* out = data + (position >> 3);
    const uint32_t shift = position & 7u;
    // The bits left-aligned in a 64-bit window, then moved to the write position in the byte.
    const uint64_t window = (value << (64u - nbits)) >> shift;
    // The number of bytes touched. For example, 3 bits at position 13 give shift 5 and count 1,
    // and they land in the low three bits of out[1].
    const uint32_t count = (shift + nbits + 7u) >> 3;
    // The fast path needs eight whole bytes from the write byte within the allocation, even if
    // fewer are written.
    if (int64_t(position >> 3) + 8 <= int64_t(numberOfBitsAllocated) >> 3) {
        // One load and one store of eight bytes the buffer holds, in place of a store per byte:
        // the bits before the position and the bytes after the last one written stay as they
        // were, the rest of the last byte is cleared as the byte-wise write clears it.
        const uint64_t keep = ~(~0ull >> shift) | (count < 8 ? ~0ull >> (8u * count) : 0);
        uint64_t word;
        std::memcpy(&word, out, 8);
        // On a little-endian host the swaps make out[0] the high byte of the word, which lines the
        // buffer up with window.
        word = __builtin_bswap64((__builtin_bswap64(word) & keep) | window);
        std::memcpy(out, &word, 8);
    } else {
        // Near the end of the buffer the write goes byte by byte: the first byte keeps its bits
        // before shift, and later bytes are stored whole.
        out[0] = uint8_t((out[0] & HighMask(shift)) | uint8_t(window >> 56));
        for (uint32_t k = 1; k < count; ++k) out[k] = uint8_t(window >> (56u - 8u * k));
    }
    numberOfBitsUsed = int32_t(position + nbits);
}

// ---- writing --------------------------------------------------------------------------------

void BitStream::WriteOne() { WriteBits(1, 1); }

void BitStream::WriteZero() { WriteBits(0, 1); }

void BitStream::WriteRawBits(const uint8_t* source, int32_t bitCount, bool rightAligned) {
    if (source == nullptr || bitCount <= 0) return;
    uint32_t bits = uint32_t(bitCount);
    uint32_t rest = bits & 7u;
    // Left-aligned data, or a whole number of bytes, goes straight through WriteLeftAligned.
    if (!rightAligned || rest == 0) {
        WriteLeftAligned(source, bits);
        return;
    }
    // Right-aligned tail: the low bits of the last byte are the ones meant.
    PrepareWrite(bits);
    uint32_t fullBytes = bits >> 3;
    if (fullBytes != 0) WriteLeftAligned(source, fullBytes * 8u);
    // The meaningful low rest bits are moved to the top of the byte. For 12 bits, source[1] << 4
    // supplies its low nibble as the last 4 bits.
    uint8_t tail = uint8_t(source[fullBytes] << (8u - rest));
    WriteLeftAligned(&tail, rest);
}

void BitStream::WriteBytes(const uint8_t* source, int32_t byteCount) {
    if (source == nullptr || byteCount <= 0) return;
    // The product is taken in 64 bits, so a byteCount whose bit count passes kMaxBits aborts
    // instead of wrapping.
    int64_t bits = int64_t(byteCount) * 8;
    if (bits > kMaxBits) Fatal("stream beyond 2^31 bits");
    WriteLeftAligned(source, uint32_t(bits));
}

void BitStream::WriteBytes(const char* source, int32_t byteCount) {
    WriteBytes(reinterpret_cast<const uint8_t*>(source), byteCount);
}

void BitStream::WriteBytesAligned(const uint8_t* source, int32_t byteCount) {
    // After alignment the shift is zero, so WriteLeftAligned takes its block-copy path.
    AlignWriteToByte();
    WriteBytes(source, byteCount);
}

void BitStream::WriteBytesAligned(const char* source, int32_t byteCount) {
    WriteBytesAligned(reinterpret_cast<const uint8_t*>(source), byteCount);
}

void BitStream::WriteFromStream(BitStream& other, int32_t bitCount) {
    // Copies what other still has unread, up to bitCount. A bitCount of zero or less copies
    // nothing.
    int64_t available = int64_t(other.numberOfBitsUsed) - other.readOffset;
    int64_t remaining = bitCount < available ? bitCount : available;
    // Chunks through a local buffer, so copying a stream onto itself is safe while it grows.
    uint8_t chunk[kInlineBytes];
    while (remaining > 0) {
        uint32_t bits = remaining > kInlineBits ? uint32_t(kInlineBits) : uint32_t(remaining);
        other.PeekLeftAligned(other.readOffset, chunk, bits);
        // Consumes from the source: other.readOffset advances by every chunk copied.
        other.readOffset += int32_t(bits);
        WriteLeftAligned(chunk, bits);
        remaining -= bits;
    }
}

// Passing the total length is capped by the unread amount, so this appends exactly what other has
// not yet read.
void BitStream::WriteStream(BitStream& other) { WriteFromStream(other, other.numberOfBitsUsed); }

// The value is put into wire byte order by WireOrder, then written as 8 x bytes bits.
void BitStream::WriteWord(uint32_t value, uint32_t bytes) { WriteBits(WireOrder(value, bytes), 8u * bytes); }

void BitStream::Write(bool value) { WriteBits(value ? 1 : 0, 1); }
void BitStream::Write(char value) { WriteBits(uint8_t(value), 8); }
void BitStream::Write(uint8_t value) { WriteBits(value, 8); }
// Signed and character values are cast to unsigned first, so their two's-complement bits are
// written unchanged.
void BitStream::Write(int8_t value) { WriteBits(uint8_t(value), 8); }
void BitStream::Write(uint16_t value) { WriteWord(value, 2); }
void BitStream::Write(int16_t value) { WriteWord(uint16_t(value), 2); }
void BitStream::Write(uint32_t value) { WriteWord(value, 4); }
void BitStream::Write(int32_t value) { WriteWord(uint32_t(value), 4); }
// A float goes out as its raw 32-bit pattern.
void BitStream::Write(float value) { WriteWord(std::bit_cast<uint32_t>(value), 4); }

// Up to four bytes are encoded in registers; the byte walk below serves wider values.
void BitStream::WriteCompressedValue(uint32_t value, uint32_t bytes, bool isUnsigned) {
    // Going from the top byte down to byte 1, each byte equal to filler costs a single 1 bit. The
    // first byte that differs writes a 0 followed by itself and every lower byte in wire order.
    // Unsigned 0x1234 therefore takes 17 bits, and signed -1 as 32 bits takes 111, then 1 and the
    // nibble 1111: 8 bits.
    const uint32_t filler = isUnsigned ? 0x00u : 0xFFu;
    uint64_t prefix = 0;  // the filler bits so far, then the rest, in one run of bits
    uint32_t prefixBits = 0;
    for (uint32_t current = bytes - 1; current > 0; --current) {
        if (((value >> (8u * current)) & 0xFFu) == filler) {
            prefix = (prefix << 1) | 1u;
            ++prefixBits;
            continue;
        }
        const uint32_t restBits = 8u * (current + 1);
        // The 32-bit case is handled separately because shifting 1u by 32 is undefined.
        const uint32_t low = restBits == 32 ? value : value & ((1u << restBits) - 1u);
        WriteBits((prefix << (1 + restBits)) | WireOrder(low, current + 1), prefixBits + 1 + restBits);
        return;
    }
    const uint32_t lowest = value & 0xFFu;
    const uint32_t highNibble = lowest & 0xF0u;
    // When every upper byte was filler, the lowest byte costs a 1 plus its low nibble if its high
    // nibble matches the filler, else a 0 plus all 8 bits. Unsigned 0x0005 thus becomes 1 1 0101,
    // 6 bits.
    if ((isUnsigned && highNibble == 0x00u) || (!isUnsigned && highNibble == 0xF0u)) {
        WriteBits((prefix << 5) | 0x10u | (lowest & 0x0Fu), prefixBits + 5);
    } else {
        WriteBits((prefix << 9) | lowest, prefixBits + 9);
    }
}

void BitStream::WriteCompressedBytes(const uint8_t* source, int32_t sizeInBits, bool isUnsigned) {
    // Widths below 8 bits write nothing. Bits past the last whole byte are ignored.
    if (source == nullptr || sizeInBits < 8) return;
    // Under 40 bits there are at most 4 whole bytes. source[0] becomes the lowest byte of the
    // register value.
    if (sizeInBits < 40) {
        const uint32_t bytes = uint32_t(sizeInBits) / 8;
        uint32_t value = 0;
        for (uint32_t i = 0; i < bytes; ++i) value |= uint32_t(source[i]) << (8u * i);
        WriteCompressedValue(value, bytes, isUnsigned);
        return;
    }
    // Wider values take the same bit layout one bit at a time, reading the filler bytes from the
    // highest memory address down.
    const uint8_t filler = isUnsigned ? 0x00 : 0xFF;
    int32_t current = sizeInBits / 8 - 1;
    while (current > 0) {
        if (source[current] == filler) {
            WriteOne();
            --current;
        } else {
            WriteZero();
            WriteRawBits(source, (current + 1) * 8, true);
            return;
        }
    }
    const uint8_t highNibble = uint8_t(source[0] & 0xF0);
    if ((isUnsigned && highNibble == 0x00) || (!isUnsigned && highNibble == 0xF0)) {
        WriteOne();
        WriteRawBits(source, 4, true);
    } else {
        WriteZero();
        WriteRawBits(source, 8, true);
    }
}

// Gives the bits and their count without writing anything. For example, 0x0042 gives 10 bits,
// 0x200 | 0x42, and 0x0105 gives 17.
uint32_t BitStream::CompressedBits(uint16_t value, uint32_t& nbits) {
    // As WriteCompressedValue for two unsigned bytes: a 1 for a zero high byte, then the low
    // nibble behind a 1 when the low byte's high nibble is zero too, else a 0 and the byte; a 0
    // and both bytes otherwise.
    if ((value >> 8) != 0) {
        nbits = 17;
        return WireOrder(value, 2);
    }
    if ((value & 0xF0u) == 0) {
        nbits = 6;
        return 0x30u | (value & 0x0Fu);
    }
    nbits = 10;
    return 0x200u | value;
}

void BitStream::WriteCompressed(uint8_t value) { WriteCompressedValue(value, 1, true); }
// Signed values use 0xFF as the filler byte, so small negative numbers compress as well as small
// positive ones.
void BitStream::WriteCompressed(int8_t value) { WriteCompressedValue(uint8_t(value), 1, false); }
void BitStream::WriteCompressed(uint16_t value) { WriteCompressedValue(value, 2, true); }
void BitStream::WriteCompressed(int16_t value) { WriteCompressedValue(uint16_t(value), 2, false); }
void BitStream::WriteCompressed(uint32_t value) { WriteCompressedValue(value, 4, true); }
void BitStream::WriteCompressed(int32_t value) { WriteCompressedValue(uint32_t(value), 4, false); }

// Always 16 bits, from CompressUnitFloat.
void BitStream::WriteCompressed(float value) { Write(CompressUnitFloat(value)); }

void BitStream::WriteCompressedVector(float x, float y, float z) {
    // Every partial result rounded to single precision, as the peers compute it.
    float xx = x * x;
    float yy = y * y;
    float zz = z * z;
    float sum = xx + yy;
    sum = sum + zz;
    float magnitude = std::sqrt(sum);
    // The magnitude goes out as a full float, followed by up to 48 bits of direction: 80 bits in
    // all, or 32 for a near-zero vector. NaN fails the test below, so it also sends no direction.
    Write(magnitude);
    if (magnitude > kVectorEpsilon) {
        // Each component is divided by the magnitude. (3, 4, 0) has magnitude 5 and sends about
        // 52428, 58981 and 32767.
        const uint64_t cx = WireOrder(CompressUnitFloat(x / magnitude), 2);
        const uint64_t cy = WireOrder(CompressUnitFloat(y / magnitude), 2);
        const uint64_t cz = WireOrder(CompressUnitFloat(z / magnitude), 2);
        WriteBits(cx << 32 | cy << 16 | cz, 48);
    }
}

void BitStream::WriteCompressedQuaternion(float w, float x, float y, float z) {
    // Four sign bits, w first, then |x|, |y| and |z| as 16 bits each: 52 bits. |w| is not sent;
    // the reader rebuilds it, which assumes a unit quaternion.
    const uint64_t signs =
        uint64_t(w < 0.0f) << 3 | uint64_t(x < 0.0f) << 2 | uint64_t(y < 0.0f) << 1 | uint64_t(z < 0.0f);
    const uint64_t cx = WireOrder(QuaternionComponent(x), 2);
    const uint64_t cy = WireOrder(QuaternionComponent(y), 2);
    const uint64_t cz = WireOrder(QuaternionComponent(z), 2);
    WriteBits(signs << 48 | cx << 32 | cy << 16 | cz, 52);
}

// ---- reading --------------------------------------------------------------------------------

bool BitStream::ReadRawBitsSlow(uint8_t* destination, int32_t bitCount, bool rightAligned) {
    // Bounds are checked before anything is copied, so a failure leaves both destination and
    // cursor unchanged.
    if (destination == nullptr || bitCount <= 0 || !HasBits(readOffset, bitCount)) return false;
    uint32_t bits = uint32_t(bitCount);
    PeekLeftAligned(readOffset, destination, bits);
    uint32_t rest = bits & 7u;
    // For a right-aligned read, the last byte's bits are moved down: reading 12 bits puts the
    // final 4 in the low nibble of destination[1].
    if (rightAligned && rest != 0) destination[bits >> 3] = uint8_t(destination[bits >> 3] >> (8u - rest));
    readOffset += bitCount;
    return true;
}

bool BitStream::ReadBytesSlow(uint8_t* destination, int32_t byteCount) {
    // A negative count fails, and zero succeeds without moving the cursor.
    if (byteCount < 0) return false;
    if (byteCount == 0) return true;
    int64_t bits = int64_t(byteCount) * 8;
    if (destination == nullptr || !HasBits(readOffset, bits)) return false;
    PeekLeftAligned(readOffset, destination, uint32_t(bits));
    readOffset += int32_t(bits);
    return true;
}

bool BitStream::ReadBytes(char* destination, int32_t byteCount) {
    return ReadBytes(reinterpret_cast<uint8_t*>(destination), byteCount);
}

bool BitStream::ReadAlignedBytes(uint8_t* destination, int32_t byteCount) {
    if (destination == nullptr || byteCount <= 0) return false;
    // Skips to the next byte boundary, so 13 becomes 16. The cursor moves only if all the bytes
    // are there after that point.
    int64_t start = (int64_t(readOffset) + 7) & ~int64_t(7);
    int64_t bits = int64_t(byteCount) * 8;
    if (!HasBits(start, bits)) return false;
    PeekLeftAligned(start, destination, uint32_t(bits));
    readOffset = int32_t(start + bits);
    return true;
}

bool BitStream::ReadAlignedBytes(char* destination, int32_t byteCount) {
    return ReadAlignedBytes(reinterpret_cast<uint8_t*>(destination), byteCount);
}

// The register form of the compressed reader: at most 33 bits are looked at, so they are fetched
// at once; the value is taken only when all of its bits are inside the stream.
bool BitStream::ReadCompressedValue(uint32_t& value, uint32_t bytes, bool isUnsigned) {
    const int64_t available = int64_t(numberOfBitsUsed) - readOffset;
    if (available <= 0) return false;
    // The longest possible encoding is 8 x bytes + 1 bits, 33 for four bytes. Near the end of the
    // stream only the available bits are fetched.
    const uint32_t have = available < int64_t(8 * bytes + 1) ? uint32_t(available) : 8 * bytes + 1;
    const uint64_t window = PeekBits(readOffset, have) << (64 - have);  // first bit at bit 63
    const uint32_t filler = isUnsigned ? 0x00u : 0xFFu;
    uint32_t result = 0;
    uint32_t position = 0;
    for (uint32_t current = bytes - 1; current > 0; --current) {
        // Running out of bits returns false with value and readOffset untouched.
        if (position >= have) return false;
        const bool isFiller = ((window >> (63 - position)) & 1u) != 0;
        ++position;
        if (isFiller) {
            // A 1 bit stands for a whole filler byte: 0x00 for unsigned values, 0xFF for signed
            // ones.
            result |= filler << (8u * current);
            continue;
        }
        const uint32_t restBits = 8u * (current + 1);
        if (position + restBits > have) return false;
        // The bits after the position are moved to the bottom and WireOrder undoes the writer's
        // byte order.
        result |= WireOrder(uint32_t((window << position) >> (64 - restBits)), current + 1);
        value = result;
        readOffset += int32_t(position + restBits);
        return true;
    }
    if (position >= have) return false;
    const bool isNibble = ((window >> (63 - position)) & 1u) != 0;
    ++position;
    const uint32_t restBits = isNibble ? 4u : 8u;
    if (position + restBits > have) return false;
    uint32_t lowest = uint32_t((window << position) >> (64 - restBits));
    // A signed nibble gets its filler high nibble back: -1 read as 32 bits is 111 1 1111, giving
    // 0xFFFFFF00 | 0xFF.
    if (isNibble && !isUnsigned) lowest |= 0xF0u;
    value = result | lowest;
    readOffset += int32_t(position + restBits);
    return true;
}

int64_t BitStream::MeasureCompressed(int64_t offset, int32_t bytes, bool isUnsigned) const {
    (void)isUnsigned;  // both forms have the same shape
    const int64_t start = offset;
    for (int32_t current = bytes - 1; current > 0; --current) {
        if (!HasBits(offset, 1)) return -1;
        bool filler = (data[offset >> 3] & (0x80u >> (offset & 7))) != 0;
        ++offset;
        if (!filler) {
            int64_t rest = int64_t(current + 1) * 8;
            return HasBits(offset, rest) ? offset + rest - start : -1;
        }
    }
    if (!HasBits(offset, 1)) return -1;
    bool nibble = (data[offset >> 3] & (0x80u >> (offset & 7))) != 0;
    ++offset;
    int64_t rest = nibble ? 4 : 8;
    return HasBits(offset, rest) ? offset + rest - start : -1;
}

bool BitStream::ReadCompressedBytes(uint8_t* destination, int32_t sizeInBits, bool isUnsigned) {
    if (destination == nullptr || sizeInBits < 8) return false;
    const int32_t bytes = sizeInBits / 8;
    // Values up to four bytes go through the register reader and are spread back out low byte
    // first.
    if (bytes <= 4) {
        uint32_t value;
        if (!ReadCompressedValue(value, uint32_t(bytes), isUnsigned)) return false;
        for (int32_t i = 0; i < bytes; ++i) destination[i] = uint8_t(value >> (8 * i));
        return true;
    }
    // Walk the value first, so a stream that ends inside it changes neither the cursor nor the
    // destination.
    if (MeasureCompressed(readOffset, bytes, isUnsigned) < 0) return false;
    const uint8_t filler = isUnsigned ? 0x00 : 0xFF;
    bool bit = false;
    for (int32_t current = bytes - 1; current > 0; --current) {
        (void)ReadOneBit(bit);
        if (bit) {
            destination[current] = filler;
        } else {
            // The rest of the bytes arrive in memory order, mirroring WriteCompressedBytes.
            return ReadRawBits(destination, (current + 1) * 8, true);
        }
    }
    (void)ReadOneBit(bit);
    if (bit) {
        uint8_t nibble = 0;
        (void)ReadRawBits(&nibble, 4, true);
        if (!isUnsigned) nibble = uint8_t(nibble | 0xF0);
        destination[0] = nibble;
        return true;
    }
    return ReadRawBits(destination, 8, true);
}

bool BitStream::ReadCompressed(uint8_t& value) {
    uint32_t raw;
    // The narrow readers run the 32-bit decoder and then cast, so value is left untouched on
    // failure.
    if (!ReadCompressedValue(raw, 1, true)) return false;
    value = uint8_t(raw);
    return true;
}

bool BitStream::ReadCompressed(int8_t& value) {
    uint32_t raw;
    if (!ReadCompressedValue(raw, 1, false)) return false;
    value = int8_t(raw);
    return true;
}

bool BitStream::ReadCompressedShort(uint16_t& value) {
    uint32_t raw;
    if (!ReadCompressedValue(raw, 2, true)) return false;
    value = uint16_t(raw);
    return true;
}

bool BitStream::ReadCompressed(int16_t& value) {
    uint32_t raw;
    if (!ReadCompressedValue(raw, 2, false)) return false;
    value = int16_t(raw);
    return true;
}

bool BitStream::ReadCompressed(uint32_t& value) { return ReadCompressedValue(value, 4, true); }

bool BitStream::ReadCompressed(int32_t& value) {
    uint32_t raw;
    if (!ReadCompressedValue(raw, 4, false)) return false;
    value = int32_t(raw);
    return true;
}

bool BitStream::ReadCompressed(float& value) {
    uint16_t raw;
    // The 16-bit code written by WriteCompressed(float), mapped back to -1..1.
    if (!Read(raw)) return false;
    value = DecompressUnitFloat(raw);
    return true;
}

bool BitStream::ReadCompressedVector(float& x, float& y, float& z) {
    if (!HasBits(readOffset, 32)) return false;
    // The magnitude is only peeked; the cursor moves after the length has been settled.
    const float magnitude = std::bit_cast<float>(WireOrder(uint32_t(PeekBits(readOffset, 32)), 4));
    // Written as !(>) so a NaN magnitude also takes this branch, matching the writer, which sends
    // no direction in that case.
    if (!(magnitude > kVectorEpsilon)) {
        readOffset += 32;
        x = y = z = 0.0f;
        return true;
    }
    // All 80 bits are checked before the cursor moves, so a stream cut short inside the direction
    // fails cleanly.
    if (!HasBits(readOffset, 80)) return false;
    const uint64_t packed = PeekBits(int64_t(readOffset) + 32, 48);
    readOffset += 80;
    x = DecompressUnitFloat(uint16_t(WireOrder(uint32_t(packed >> 32) & 0xFFFFu, 2))) * magnitude;
    y = DecompressUnitFloat(uint16_t(WireOrder(uint32_t(packed >> 16) & 0xFFFFu, 2))) * magnitude;
    z = DecompressUnitFloat(uint16_t(WireOrder(uint32_t(packed) & 0xFFFFu, 2))) * magnitude;
    return true;
}

bool BitStream::ReadCompressedQuaternion(float& w, float& x, float& y, float& z) {
    if (!HasBits(readOffset, 52)) return false;
    const uint64_t packed = PeekBits(readOffset, 52);
    readOffset += 52;
    const float cx = float(WireOrder(uint32_t(packed >> 32) & 0xFFFFu, 2)) / 65535.0f;
    const float cy = float(WireOrder(uint32_t(packed >> 16) & 0xFFFFu, 2)) / 65535.0f;
    const float cz = float(WireOrder(uint32_t(packed) & 0xFFFFu, 2)) / 65535.0f;
    // w takes what is left of unit length. Rounding can push it below zero, so it is clamped: x =
    // y = z = 0 gives w = 1.
    float rest = 1.0f - cx * cx;
    rest = rest - cy * cy;
    rest = rest - cz * cz;
    const float cw = std::sqrt(rest > 0.0f ? rest : 0.0f);
    // Sign bits sit at 51 down to 48, in the order w, x, y, z.
    w = (packed >> 51) & 1u ? -cw : cw;
    x = (packed >> 50) & 1u ? -cx : cx;
    y = (packed >> 49) & 1u ? -cy : cy;
    z = (packed >> 48) & 1u ? -cz : cz;
    return true;
}

// ---- diagnostics ----------------------------------------------------------------------------

void BitStream::PrintBits(char* out, uint32_t outSize) const {
    if (out == nullptr || outSize == 0) return;
    uint32_t used = 0;
    // Text beyond outSize - 1 characters is dropped, and the result is always NUL-terminated.
    auto put = [&](char c) {
        if (used + 1 < outSize) out[used++] = c;
    };
    if (numberOfBitsUsed <= 0) {
        for (const char* p = "No bits\n"; *p != '\0'; ++p) put(*p);
    } else {
        int64_t bytes = (int64_t(numberOfBitsUsed) + 7) >> 3;
        for (int64_t i = 0; i < bytes; ++i) {
            // Groups of 8 bits separated by spaces. The last group shows only the used bits, so 10
            // bits print as eight digits, a space, two digits and a space.
            int64_t bitsHere = i == bytes - 1 ? int64_t(numberOfBitsUsed) - i * 8 : 8;
            for (int64_t b = 0; b < bitsHere; ++b) put((data[i] & (0x80u >> b)) != 0 ? '1' : '0');
            put(' ');
        }
        put('\n');
    }
    out[used] = '\0';
}

void BitStream::PrintBits() const {
    if (numberOfBitsUsed <= 0) {
        std::fputs("No bits\n", stdout);
        return;
    }
    int64_t bytes = (int64_t(numberOfBitsUsed) + 7) >> 3;
    for (int64_t i = 0; i < bytes; ++i) {
        int64_t bitsHere = i == bytes - 1 ? int64_t(numberOfBitsUsed) - i * 8 : 8;
        // Room for 8 digits, a space and the terminator.
        char text[10];
        int n = 0;
        for (int64_t b = 0; b < bitsHere; ++b) text[n++] = (data[i] & (0x80u >> b)) != 0 ? '1' : '0';
        text[n++] = ' ';
        text[n] = '\0';
        std::fputs(text, stdout);
    }
    std::fputc('\n', stdout);
}

void BitStream::ReverseBytes(const uint8_t* source, uint8_t* destination, uint32_t length) {
    if (source == nullptr || destination == nullptr) return;
    // When source and destination are the same, pairs are swapped in place. With length 5, two
    // pairs swap and the middle byte stays.
    if (source == destination) {
        for (uint32_t i = 0; i < length / 2; ++i) {
            uint8_t t = destination[i];
            destination[i] = destination[length - 1 - i];
            destination[length - 1 - i] = t;
        }
        return;
    }
    for (uint32_t i = 0; i < length; ++i) destination[i] = source[length - 1 - i];
}

}  // namespace velt
