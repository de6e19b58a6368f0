/*
 * Encodes and decodes the message headers and the ack block that share one reliability datagram.
 * DatagramWriter keeps the order the reader expects: a flag bit, then at most one ack block, then
 * messages. Each message is a bit-packed header followed by a byte-aligned payload. The size
 * helpers estimate header cost so callers can ask Fits before WriteMessage. ReliabilityWireReader
 * mirrors this by calling ReadAckBlock first and then ReadMessageHeader while MoreMessages holds,
 * taking records from a pool and counting each refusal by cause in rejections_.
 */
#include "net/wire/ReliabilityWire.h"

#include <cassert>

#include "net/util/BitStream.h"
#include "net/wire/InternalPacketPool.h"

namespace velt {

namespace {

// Widths of the reliability and ordering-channel fields. The writer and the reader both shift by
// these, so changing one changes the wire format.
constexpr int32_t kReliabilityBits = 4;
constexpr int32_t kOrderingChannelBits = 5;

}  // namespace

// Out-of-range values are sent as reliable rather than refused, so outgoing headers only carry the
// defined modes.
uint8_t WireReliability(MessageReliability reliability) {
    const int32_t r = int32_t(reliability);
    if (r < RELIABILITY_UNRELIABLE || r > RELIABILITY_RELIABLE_SEQUENCED) return RELIABILITY_RELIABLE;
    return uint8_t(r);
}

// Only these three modes carry the 5-bit channel and the 16-bit ordering index. Header writing,
// header reading and the size estimate all branch on this test.
bool HasOrderingFields(uint32_t wireReliability) {
    return wireReliability == RELIABILITY_UNRELIABLE_SEQUENCED ||
           wireReliability == RELIABILITY_RELIABLE_ORDERED ||
           wireReliability == RELIABILITY_RELIABLE_SEQUENCED;
}

// A fixed estimate, not an exact count. For an ordered, unsplit message it gives 4 + 49 + 21 = 74
// bits, while the writer packs 41 fixed bits plus the split flag and the compressed length.
uint32_t EstimateHeaderBits(const InternalPacket& packet) {
    uint32_t bits = kReliabilityBits + 49;
    if (HasOrderingFields(WireReliability(packet.reliability))) bits += 21;
    if (packet.splitCount > 0) bits += 80;
    return bits;
}

// Bits left for messages once the datagram header is taken from the MTU. With a cipher the larger
// header size is taken.
int32_t MessageBudgetBits(int32_t mtu, bool cipherOn) {
    return (mtu - (cipherOn ? kCipherDatagramHeaderBytes : kDatagramHeaderBytes)) * 8;
}

// Unlike the message budget, this takes a fixed reserve from the whole MTU, plus only the extra
// bytes the cipher header adds over the plain one.
int32_t AckBudgetBits(int32_t mtu, bool cipherOn) {
    const int32_t cipherBits = cipherOn ? (kCipherDatagramHeaderBytes - kDatagramHeaderBytes) * 8 : 0;
    return mtu * 8 - kAckBudgetReserveBits - cipherBits;
}

// The sum is done in 64 bits so a large bitLength cannot overflow it. With 100 bits already used,
// an ordered unsplit 800-bit message needs 100 + 74 + 800 = 974 bits.
bool MessageFits(int32_t datagramBits, const InternalPacket& packet, int32_t mtu, bool cipherOn) {
    const int64_t need = int64_t(datagramBits) + EstimateHeaderBits(packet) + packet.bitLength;
    return need <= MessageBudgetBits(mtu, cipherOn);
}

int32_t WriteMessageHeader(BitStream& datagram, const InternalPacket& packet) {
    // The channel splits what is longer and sends nothing empty; the length field could not say more.
    assert(packet.bitLength >= 1 && packet.bitLength <= kMaxMessagePayloadBits);
    const int32_t start = datagram.GetNumberOfBitsUsed();
    // The fields packed into registers and written in two goes: a write per field costs more
    // than the field.
    const uint8_t reliability = WireReliability(packet.reliability);
    // The message number goes in the high 16 bits and the reliability in the low 4, making 20 bits
    // in all.
    uint64_t fields = uint64_t(BitStream::WireBits(packet.messageNumber)) << kReliabilityBits | reliability;
    uint32_t fieldBits = 16 + kReliabilityBits;
    if (HasOrderingFields(reliability)) {
        const uint8_t channel =
            packet.orderingChannel < NUMBER_OF_ORDERED_STREAMS ? packet.orderingChannel : 0;
        // Shifts in the channel and then the index, giving 41 bits in the same order the reader
        // takes them with its two ReadPacked calls.
        fields = (fields << kOrderingChannelBits | channel) << 16 | BitStream::WireBits(packet.orderingIndex);
        fieldBits += kOrderingChannelBits + 16;
    }
    uint32_t lengthBits = 0;
    const uint32_t length = BitStream::CompressedBits(uint16_t(packet.bitLength), lengthBits);
    if (packet.splitCount > 0) {
        // The split flag 1 goes in as the lowest bit, after the ordering fields, which is where
        // the reader looks for it.
        datagram.WritePacked(fields << 1 | 1u, fieldBits + 1);
        datagram.Write(uint16_t(packet.splitId));
        datagram.WriteCompressed(uint32_t(packet.splitIndex));
        datagram.WriteCompressed(uint32_t(packet.splitCount));
        datagram.WritePacked(length, lengthBits);
    } else {
        datagram.WritePacked(fields, fieldBits);
        // The split flag (0) and the length.
        datagram.WritePacked(length, 1 + lengthBits);
    }
    // The payload starts on a byte boundary, and the returned bit count includes the padding.
    datagram.AlignWriteToByte();
    datagram.WriteBytes(packet.data, int32_t((packet.bitLength + 7) / 8));
    return datagram.GetNumberOfBitsUsed() - start;
}

int32_t WriteAckBlock(BitStream& datagram, AckRangeList& acks, int32_t mtu, bool cipherOn) {
    const int32_t start = datagram.GetNumberOfBitsUsed();
    // The 1 tells the reader an ack block follows. WriteMessage writes the 0 when none does.
    datagram.WriteOne();
    acks.Serialize(&datagram, AckBudgetBits(mtu, cipherOn), true);
    return datagram.GetNumberOfBitsUsed() - start;
}

DatagramWriter::DatagramWriter(BitStream& datagram, int32_t mtu, bool cipherOn)
    : datagram_(datagram), mtu_(mtu), cipherOn_(cipherOn) {
    // The writer writes the leading flag bit itself, so it must start on an empty stream.
    assert(datagram.GetNumberOfBitsUsed() == 0);
}

int32_t DatagramWriter::WriteAcks(AckRangeList& acks) {
    // Acks are written at most once and only before the first message, because the reader only
    // looks for them at the front. An empty list writes nothing and leaves the 0 flag to
    // WriteMessage.
    if (wroteAcks_ || messages_ > 0 || acks.Size() == 0) return 0;
    wroteAcks_ = true;
    return WriteAckBlock(datagram_, acks, mtu_, cipherOn_);
}

bool DatagramWriter::Fits(const InternalPacket& packet) const {
    // Once a message has been written, reservedBits_ is counted as already used.
    const int32_t reserved = messages_ > 0 ? reservedBits_ : 0;
    return MessageFits(datagram_.GetNumberOfBitsUsed() + reserved, packet, mtu_, cipherOn_);
}

// Does not check room itself, so callers ask Fits first.
int32_t DatagramWriter::WriteMessage(const InternalPacket& packet) {
    // The first message of a datagram without acks writes the 0 flag that ReadAckBlock expects.
    if (!wroteAcks_ && messages_ == 0) datagram_.WriteZero();
    ++messages_;
    return WriteMessageHeader(datagram_, packet);
}

// ---- reading ----------------------------------------------------------------------------------

bool ReliabilityWireReader::MoreMessages(const BitStream& datagram) {
    // Fewer than kMinMessageBits unread bits end the message loop without counting a rejection.
    return datagram.GetNumberOfUnreadBits() >= kMinMessageBits;
}

AckBlockResult ReliabilityWireReader::ReadAckBlock(BitStream& datagram, AckRangeList& acks) {
    // Cleared first, so a datagram whose flag says no acks leaves the list empty.
    acks.Clear();
    bool hasAcks = false;
    if (!datagram.ReadOneBit(hasAcks)) {
        ++rejections_.truncatedAcks;
        return AckBlockResult::Bad;
    }
    if (!hasAcks) return AckBlockResult::None;

    // Read as it goes: a lying range count costs no more than the ranges the datagram holds.
    switch (acks.Read(&datagram)) {
        case AckRangeList::ReadOutcome::Read: break;
        case AckRangeList::ReadOutcome::Inverted: ++rejections_.invertedAckRange; return AckBlockResult::Bad;
        case AckRangeList::ReadOutcome::Truncated: ++rejections_.truncatedAcks; return AckBlockResult::Bad;
    }
    return AckBlockResult::Read;
}

// Returns nullptr so each failing check can return this call directly. The payload is freed before
// the record goes back to the pool.
InternalPacket* ReliabilityWireReader::Refuse(InternalPacket* packet, InternalPacketFreeList& pool,
                                              uint32_t& counter) {
    ++counter;
    FreePayload(*packet);
    pool.Release(packet);
    return nullptr;
}

InternalPacket* ReliabilityWireReader::ReadMessageHeader(BitStream& datagram, uint64_t time,
                                                         InternalPacketFreeList& pool) {
    if (!MoreMessages(datagram)) return nullptr;

    InternalPacket* p = pool.Allocate();
    // The pool hands records back as they were left: set every field.
    p->messageNumber = 0;
    p->sendFrame = 0;
    p->priority = HIGH_PRIORITY_LEVEL;
    p->reliability = RELIABILITY_UNRELIABLE;
    p->orderingChannel = 0;
    p->orderingIndex = 0;
    p->splitId = 0;
    p->splitIndex = 0;
    p->splitCount = 0;
    // creationTime is the arrival time passed in, not a value from the wire.
    p->creationTime = time;
    p->resendTime = 0;
    p->bitLength = 0;
    p->fingerprint = 0;
    p->data = nullptr;
    p->measureEpoch = 0;
    p->sentUs = 0;
    p->proof = InternalPacket::Proof::Own;

    // The fixed-width fields are read a few at a time, in registers.
    uint64_t fields = 0;
    // Reads the same 20-bit layout the writer packs: the number above, the reliability in the low
    // 4 bits.
    if (!datagram.ReadPacked(fields, 16 + kReliabilityBits))
        return Refuse(p, pool, rejections_.truncatedHeader);
    p->messageNumber = MessageNumberType(BitStream::WireBits(uint16_t(fields >> kReliabilityBits)));
    const uint8_t reliability = uint8_t(fields & 0x0Fu);
    if (reliability < RELIABILITY_UNRELIABLE) return Refuse(p, pool, rejections_.badReliability);
    // 11..15 are kept as read: the receiving side delivers them like unreliable messages.
    p->reliability = MessageReliability(reliability);

    if (HasOrderingFields(reliability)) {
        if (!datagram.ReadPacked(fields, kOrderingChannelBits + 16))
            return Refuse(p, pool, rejections_.truncatedHeader);
        // The channel is kept as read, from 0 to 31 given its 5 bits.
        p->orderingChannel = uint8_t(fields >> 16);
        p->orderingIndex = OrderingIndexType(BitStream::WireBits(uint16_t(fields)));
    }

    bool split = false;
    if (!datagram.ReadOneBit(split)) return Refuse(p, pool, rejections_.truncatedHeader);
    if (split) {
        // A server-role reader refuses every split message; only a client-role reader accepts
        // them.
        if (role_ == WireRole::Server) {
            if (log_) log_("[warning] dropping a split packet from client");
            return Refuse(p, pool, rejections_.refusedSplit);
        }
        uint16_t id = 0;
        uint32_t index = 0, count = 0;
        if (!datagram.Read(id) || !datagram.ReadCompressed(index) || !datagram.ReadCompressed(count))
            return Refuse(p, pool, rejections_.truncatedHeader);
        // Such a piece can never complete a message; reassembly would hold it forever.
        if (count == 0 || index >= count) return Refuse(p, pool, rejections_.badSplitFields);
        p->splitId = id;
        p->splitIndex = index;
        p->splitCount = count;
    }

    uint16_t length = 0;
    if (!datagram.ReadCompressed(length)) return Refuse(p, pool, rejections_.truncatedHeader);
    // Zero and oversize lengths are refused before any buffer is sized from them.
    if (length == 0 || length > kMaxMessagePayloadBits) return Refuse(p, pool, rejections_.badPayloadLength);
    p->bitLength = length;

    datagram.AlignReadToByte();
    // Rounded up, so a 13-bit payload takes 2 bytes.
    const int32_t bytes = int32_t((uint32_t(length) + 7) / 8);
    // Checked before the buffer exists: a short datagram costs no allocation.
    if (datagram.GetNumberOfUnreadBits() < bytes * 8) return Refuse(p, pool, rejections_.truncatedPayload);
    AllocatePayload(*p, uint32_t(bytes));
    p->data[bytes - 1] = 0;
    if (!datagram.ReadBytes(p->data, bytes)) return Refuse(p, pool, rejections_.truncatedPayload);
    return p;
}

}  // namespace velt
