/*
 * Allocates, re-initialises and frees Packet headers, and reads a message's identifier past an
 * optional timestamp prefix. The message bytes either sit in the same block right behind the
 * header or are a separate new[] buffer the Packet takes over. NewHeader sizes one raw block,
 * FreshHeader builds an empty header in it, and WithDataBehind points data at the bytes that
 * follow. FreePacket ends the header and hands the block back to the operator delete that matches
 * NewHeader's allocation.
 */
#include "net/wire/Packet.h"

#include <new>

#include "net/wire/MessageIdentifiers.h"

namespace velt {

namespace {

// A Packet with no data constructed in block.
Packet* FreshHeader(void* block) {
    Packet* packet = new (block) Packet{};
    packet->playerIndex = 0xFFFF;
    packet->sender = UNASSIGNED_PLAYER_ID;
    return packet;
}

Packet* NewHeader(size_t extraBytes) {
    // Small nonzero lengths are rounded up so RenewPacket can reuse the block: 10 gives 64 bytes
    // of room and 100 stays 100. A length of 0 gives a header alone, which is what the
    // buffer-taking NewPacket asks for.
    const size_t room = extraBytes != 0 && extraBytes < kSmallPacketRoom ? kSmallPacketRoom : extraBytes;
    // With nothrow, running out of memory gives null instead of an exception, and the callers pass
    // that null on.
    void* block = ::operator new(sizeof(Packet) + room, std::nothrow);
    return block != nullptr ? FreshHeader(block) : nullptr;
}

// Length data bytes just behind the header (none for length 0).
Packet* WithDataBehind(Packet* packet, uint32_t length) {
    packet->length = length;
    packet->bitLength = length * 8u;
    // packet + 1 is the first byte past the header, inside the room NewHeader allocated.
    packet->data = length != 0 ? reinterpret_cast<uint8_t*>(packet + 1) : nullptr;
    packet->ownsData = 0;
    return packet;
}

}  // namespace

Packet* NewPacket(uint32_t length) {
    // The cap keeps bitLength within 32 bits: 0x1FFFFFFF x 8 is 0xFFFFFFF8.
    if (length > kMaxPacketLength) return nullptr;
    Packet* packet = NewHeader(length);
    return packet != nullptr ? WithDataBehind(packet, length) : nullptr;
}

Packet* RenewPacket(Packet* packet, uint32_t length) {
    // The header is ended and rebuilt in place; the block itself is kept.
    packet->~Packet();
    return WithDataBehind(FreshHeader(packet), length);
}

Packet* NewPacket(uint32_t length, uint8_t* buffer) {
    if (length > kMaxPacketLength) return nullptr;
    Packet* packet = NewHeader(0);
    if (packet == nullptr) return nullptr;
    if (length == 0 || buffer == nullptr) {
        packet->length = 0;
        packet->bitLength = 0;
        packet->data = nullptr;
        packet->ownsData = 0;
    } else {
        packet->length = length;
        packet->bitLength = length * 8u;
        packet->data = buffer;
        packet->ownsData = 1;
    }
    return packet;
}

void FreePacket(Packet* packet) {
    if (packet == nullptr) return;
    // Only a taken-over buffer is delete[]d; in-block data goes away with the block.
    if (packet->ownsData == 1) delete[] packet->data;
    packet->~Packet();
    ::operator delete(packet);
}

bool HasTimestampPrefix(const uint8_t* data, uint32_t length) {
    return data != nullptr && length >= kTimestampPrefixBytes && data[0] == ID_TIMESTAMPED;
}

uint8_t GetPacketIdentifier(const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) return 0xFF;
    if (data[0] != ID_TIMESTAMPED) return data[0];
    // A 5-byte timestamped message has no real identifier and gives 0xFF; a 6-byte one gives
    // data[5].
    if (length <= kTimestampPrefixBytes) return 0xFF;
    return data[kTimestampPrefixBytes];
}

uint8_t GetPacketIdentifier(const Packet* packet) {
    if (packet == nullptr) return 0xFF;
    return GetPacketIdentifier(packet->data, packet->length);
}

}  // namespace velt
