/*
 * Stores a message's bytes in the object's inline array when they fit and otherwise in one new[]
 * block, and keeps the bit length beside them. Release always hands the caller a new[] block,
 * copying inline bytes into a fresh one. TakeFrom moves a heap pointer as it is or copies inline
 * bytes, and leaves the source empty.
 */
#include "net/wire/OwnedPayload.h"

#include <cassert>
#include <cstring>

namespace velt {

OwnedPayload OwnedPayload::CopyOf(const uint8_t* data, uint32_t bitLength) {
    OwnedPayload payload;
    payload.Assign(data, bitLength);
    return payload;
}

OwnedPayload OwnedPayload::Adopt(uint8_t* buffer, uint32_t bitLength) {
    OwnedPayload payload;
    // For a null buffer or 0 bits the payload stays empty and does not hold the buffer.
    if (buffer == nullptr || bitLength == 0) return payload;
    payload.heap_ = buffer;
    payload.bitLength_ = bitLength;
    return payload;
}

void OwnedPayload::Assign(const uint8_t* data, uint32_t bitLength) {
    Clear();
    if (data == nullptr || bitLength == 0) return;
    const uint32_t bytes = BytesFor(bitLength);
    uint8_t* to = inline_;
    // For example, 900 bits need 113 bytes and go to the heap; 896 bits need 112 bytes and stay
    // inline.
    if (bytes > kInlineBytes) heap_ = to = new uint8_t[bytes];
    std::memcpy(to, data, bytes);
    bitLength_ = bitLength;
}

uint8_t* OwnedPayload::Release() {
    if (bitLength_ == 0) return nullptr;
    uint8_t* out = heap_;
    if (out == nullptr) {
        assert(ByteLength() <= kInlineBytes);
        // Inline bytes are copied so that the caller always gets a new[] block.
        out = new uint8_t[ByteLength()];
        std::memcpy(out, inline_, ByteLength());
    }
    heap_ = nullptr;
    bitLength_ = 0;
    return out;
}

void OwnedPayload::TakeFrom(OwnedPayload& other) noexcept {
    bitLength_ = other.bitLength_;
    heap_ = other.heap_;
    // Bytes without a block of their own always fit inline (Assign puts longer ones on the heap).
    assert(heap_ != nullptr || ByteLength() <= kInlineBytes);
    // Only inline bytes need copying; a heap block changes owner through its pointer alone.
    if (heap_ == nullptr && bitLength_ != 0) std::memcpy(inline_, other.inline_, ByteLength());
    other.heap_ = nullptr;
    other.bitLength_ = 0;
}

}  // namespace velt
