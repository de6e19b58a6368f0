// Reliability-layer datagrams: golden bit strings of the writer, the reader's refusals, the
// writer's budgets, and a round trip of random datagrams through writer and reader.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/util/BitStream.h"
#include "net/wire/InternalPacketPool.h"
#include "net/wire/ReliabilityWire.h"

using namespace velt;

namespace {

std::string Bits(const BitStream& s) {
    std::string out;
    const uint8_t* d = s.GetData();
    // Bits are listed most significant first within each byte and stop at the bits used, so a
    // datagram's padding to a whole byte never shows.
    for (int32_t i = 0; i < s.GetNumberOfBitsUsed(); ++i)
        out += ((d[i >> 3] >> (7 - (i & 7))) & 1) ? '1' : '0';
    return out;
}

// Keeps only 0 and 1, so the spaces and | separators in the golden strings are only there for
// reading.
std::string Strip(const char* spaced) {
    std::string out;
    for (const char* c = spaced; *c; ++c)
        if (*c == '0' || *c == '1') out += *c;
    return out;
}

// A datagram given as a bit string (spaces allowed), padded with zero bits to whole bytes.
std::vector<uint8_t> FromBits(const std::string& spaced) {
    const std::string bits = Strip(spaced.c_str());
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    // Bit i lands in byte i/8 under mask 0x80 >> i%8, the same order Bits reads: bit 9 sets 0x40
    // in the second byte.
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1') out[i / 8] |= uint8_t(0x80u >> (i % 8));
    return out;
}

// A message as the tests describe it, owning its payload. Record makes a reliability-layer record
// that points into that payload, so the Message must outlive the record.
struct Message {
    uint16_t number = 0;
    MessageReliability reliability = RELIABILITY_UNRELIABLE;
    uint8_t channel = 0;
    uint16_t index = 0;
    uint16_t splitId = 0;
    uint32_t splitIndex = 0, splitCount = 0;
    std::vector<uint8_t> payload;
    uint32_t bitLength = 0;  // 0: whole payload bytes

    InternalPacket Record() const {
        InternalPacket p{};
        p.messageNumber = number;
        p.reliability = reliability;
        p.orderingChannel = channel;
        p.orderingIndex = index;
        p.splitId = splitId;
        p.splitIndex = splitIndex;
        p.splitCount = splitCount;
        // With bitLength 0 the whole payload counts, so 2 bytes give 16 bits.
        p.bitLength = bitLength ? bitLength : uint32_t(payload.size() * 8);
        // The record borrows this buffer; no copy is made here.
        p.data = const_cast<uint8_t*>(payload.data());
        return p;
    }
};

// Holds the lines the reader logs through CaptureLog; RefusalTable clears it before each case.
std::vector<std::string> g_log;
void CaptureLog(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    // Lines longer than 255 characters are cut short by vsnprintf.
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    g_log.emplace_back(line);
}

// Reads a datagram; returns the records read (payloads copied out, records released).
struct Parsed {
    AckBlockResult acks;
    std::vector<std::pair<uint16_t, uint16_t>> ranges;
    // These are copies of the records as read. The bytes themselves are kept in payloads at the
    // same index, because the callback frees each record's payload.
    std::vector<InternalPacket> messages;
    std::vector<std::vector<uint8_t>> payloads;
};

Parsed Parse(ReliabilityWireReader& reader, const std::vector<uint8_t>& bytes, InternalPacketFreeList& pool) {
    BitStream in(bytes.data(), uint32_t(bytes.size()), false);
    AckRangeList acks;
    Parsed out;
    // Creation time 77 is the value the golden test expects back in each record's creationTime.
    const DatagramReadResult r = ReadDatagram(reader, in, 77, pool, acks, [&](InternalPacket* p) {
        out.messages.push_back(*p);
        // Copies bitLength rounded up to whole bytes before FreePayload and Release give back the
        // payload and the record.
        out.payloads.emplace_back(p->data, p->data + (p->bitLength + 7) / 8);
        FreePayload(*p);
        pool.Release(p);
        return true;
    });
    out.acks = r.acks;
    // The ranges come from the list ReadDatagram filled, in the order it holds them.
    for (uint32_t i = 0; i < acks.Size(); ++i) out.ranges.emplace_back(acks[i].minIndex, acks[i].maxIndex);
    return out;
}

}  // namespace

// Each case writes an optional ack block and one message into a datagram with a 576-byte MTU and
// no cipher, checks every bit, then reads it back in the client role. In the first case the number
// 0x1234 goes low byte first. The has-acks bit, number, reliability, split flag and length take 28
// bits, so 4 pad bits start the payload on byte 4.
TEST(WireWriter, GoldenMessageHeadersOfEveryKind) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint16_t, uint16_t>> acks;
        Message message;
        const char*
            bits;  // has-acks | ack block | number | reliability | ordering | split | length | pad | payload
    };
    const Case cases[] = {
        {"unreliable, no acks",
         {},
         {0x1234, RELIABILITY_UNRELIABLE, 0, 0, 0, 0, 0, {0xAB}},
         "0 | 00110100 00010010 | 0110 | 0 | 1 1 1000 | 0000 | 10101011"},
        {"unreliable sequenced, channel 31",
         {},
         {7, RELIABILITY_UNRELIABLE_SEQUENCED, 31, 0xFFFF, 0, 0, 0, {0x01}},
         "0 | 00000111 00000000 | 0111 | 11111 11111111 11111111 | 0 | 1 1 1000 | 0000000 | 00000001"},
        {"reliable: no ordering fields",
         {},
         {0, RELIABILITY_RELIABLE, 9, 9, 0, 0, 0, {0xFF, 0x00}},
         "0 | 00000000 00000000 | 1000 | 0 | 1 0 00010000 | 11111111 00000000"},
        {"reliable ordered with acks",
         {{5, 5}, {10, 12}},
         {0xFFFF, RELIABILITY_RELIABLE_ORDERED, 3, 0x0102, 0, 0, 0, {0xDE, 0xA0}, 12},
         "1 | 1 1 0010 | 1 00000101 00000000 | 0 00001010 00000000 00001100 00000000"
         " | 11111111 11111111 | 1001 | 00011 00000010 00000001 | 0 | 1 1 1100 | 0000000 | 11011110 "
         "10100000"},
        {"reliable sequenced",
         {},
         {1, RELIABILITY_RELIABLE_SEQUENCED, 0, 0x0100, 0, 0, 0, {0x5A}},
         "0 | 00000001 00000000 | 1010 | 00000 00000000 00000001 | 0 | 1 1 1000 | 0000000 | 01011010"},
        {"split piece, small index and count",
         {},
         {2, RELIABILITY_RELIABLE, 0, 0, 7, 2, 3, {0x80}, 1},
         "0 | 00000010 00000000 | 1000 | 1 00000111 00000000 1111 0010 1111 0011 | 1 1 0001 | 0000 | "
         "10000000"},
        {"split piece, index 300 of 70000",
         {},
         {3, RELIABILITY_RELIABLE_ORDERED, 1, 2, 0xBEEF, 300, 70000, {0x42}},
         "0 | 00000011 00000000 | 1001 | 00001 00000010 00000000 | 1 11101111 10111110"
         " 1 1 0 00101100 00000001 | 1 0 01110000 00010001 00000001 | 1 1 1000 | 00 | 01000010"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AckRangeList acks;
        // Every number of a range is inserted, so each pair comes back as one range.
        for (auto [lo, hi] : c.acks)
            for (uint32_t n = lo; n <= hi; ++n) acks.Insert(uint16_t(n));
        BitStream datagram;
        DatagramWriter writer(datagram, 576, false);
        writer.WriteAcks(acks);
        const InternalPacket record = c.message.Record();
        ASSERT_TRUE(writer.Fits(record));
        writer.WriteMessage(record);
        EXPECT_EQ(Bits(datagram), Strip(c.bits));
        // WriteAcks takes from the list what it wrote, and these lists are small enough to be
        // emptied.
        EXPECT_EQ(acks.Size(), 0u);

        // And the reader (client role) gives the same fields back.
        InternalPacketFreeList pool;
        ReliabilityWireReader reader(WireRole::Client);
        const Parsed p = Parse(
            reader,
            std::vector<uint8_t>(datagram.GetData(), datagram.GetData() + datagram.GetNumberOfBytesUsed()),
            pool);
        EXPECT_EQ(p.ranges, c.acks);
        ASSERT_EQ(p.messages.size(), 1u);
        const InternalPacket& m = p.messages[0];
        EXPECT_EQ(m.messageNumber, record.messageNumber);
        EXPECT_EQ(m.reliability, record.reliability);
        EXPECT_EQ(m.splitCount, record.splitCount);
        EXPECT_EQ(m.splitIndex, record.splitIndex);
        EXPECT_EQ(m.bitLength, record.bitLength);
        EXPECT_EQ(m.creationTime, 77u);
        EXPECT_EQ(p.payloads[0], c.message.payload);
        EXPECT_EQ(reader.Rejections().Total(), 0u);
    }
}

TEST(WireWriter, OutOfRangeFieldsGoOutAsTheChannelWouldSendThem) {
    // A reliability outside 6..10 goes out as reliable, a channel above 31 as 0: nothing the
    // writer emits makes the peer drop the rest of the datagram.
    Message m{9, MessageReliability(3), 0, 0, 0, 0, 0, {0x11}};
    // Channel 40 is above 31, so it goes out as 0 while the kind stays ordered.
    Message ordered{9, RELIABILITY_RELIABLE_ORDERED, 40, 1, 0, 0, 0, {0x11}};
    Message high{9, MessageReliability(12), 0, 0, 0, 0, 0, {0x11}};
    for (const Message* msg : {&m, &ordered, &high}) {
        BitStream d;
        DatagramWriter w(d, 576, false);
        w.WriteMessage(msg->Record());
        InternalPacketFreeList pool;
        ReliabilityWireReader reader(WireRole::Server);
        const Parsed p =
            Parse(reader, std::vector<uint8_t>(d.GetData(), d.GetData() + d.GetNumberOfBytesUsed()), pool);
        ASSERT_EQ(p.messages.size(), 1u);
        // Reliability 3 and 12 both come back as reliable, and the ordered message keeps its kind.
        EXPECT_EQ(p.messages[0].reliability,
                  msg == &ordered ? RELIABILITY_RELIABLE_ORDERED : RELIABILITY_RELIABLE);
        // The channel is 0 for all three: reliable carries no ordering fields, and the ordered
        // message's channel 40 went out as 0.
        EXPECT_EQ(p.messages[0].orderingChannel, 0);
    }
}

TEST(WireWriter, EstimatesAndBudgets) {
    struct Case {
        MessageReliability reliability;
        uint32_t splitCount;
        uint32_t bits;
    };
    // These are header bits without payload. Kinds without ordering fields take 53, sequenced and
    // ordered kinds 21 more (74), and a split count of 4 adds another 80 bits (133, 154).
    const Case estimates[] = {
        {RELIABILITY_UNRELIABLE, 0, 53},         {RELIABILITY_UNRELIABLE_SEQUENCED, 0, 74},
        {RELIABILITY_RELIABLE, 0, 53},           {RELIABILITY_RELIABLE_ORDERED, 0, 74},
        {RELIABILITY_RELIABLE_SEQUENCED, 0, 74}, {RELIABILITY_RELIABLE, 4, 133},
        {RELIABILITY_RELIABLE_ORDERED, 4, 154},
    };
    for (const Case& c : estimates) {
        InternalPacket p{};
        p.reliability = c.reliability;
        p.splitCount = c.splitCount;
        EXPECT_EQ(EstimateHeaderBits(p), c.bits) << c.reliability << "/" << c.splitCount;
    }

    // Message budget at MTU 576: 548 bytes of bits, 540 with the cipher.
    InternalPacket p{};
    p.reliability = RELIABILITY_RELIABLE;
    // 548 bytes are 4384 bits, so a 53-bit header plus this payload fills the budget exactly.
    p.bitLength = 548 * 8 - 53;
    EXPECT_TRUE(MessageFits(0, p, 576, false));
    // With 1 instead of 0 as the first argument, the same message no longer fits. Nor does it fit
    // when the cipher's 8 bytes come off the budget.
    EXPECT_FALSE(MessageFits(1, p, 576, false));
    EXPECT_FALSE(MessageFits(0, p, 576, true));
    p.bitLength = 540 * 8 - 53;
    EXPECT_TRUE(MessageFits(0, p, 576, true));

    // Ack budget at MTU 576 is 4383 bits: 255 single ranges (17 bits each) go into one
    // datagram, the rest wait for the next.
    AckRangeList acks;
    // Even numbers 0 to 598 are never adjacent, so they make 300 single ranges.
    for (uint32_t n = 0; n < 600; n += 2) acks.Insert(uint16_t(n));
    BitStream first;
    WriteAckBlock(first, acks, 576, false);
    EXPECT_EQ(acks.Size(), 300u - 255u);
    // 255 ranges went out, covering 0 to 508, so the first range left starts at 510.
    EXPECT_EQ(acks[0].minIndex, 510);
    BitStream second;
    WriteAckBlock(second, acks, 576, false);
    EXPECT_EQ(acks.Size(), 0u);
    // The cipher's 8 header bytes come off the ack budget as well: 4319 bits, 252 ranges.
    for (uint32_t n = 0; n < 600; n += 2) acks.Insert(uint16_t(n));
    BitStream enciphered;
    WriteAckBlock(enciphered, acks, 576, true);
    EXPECT_EQ(acks.Size(), 300u - 252u);
    acks.Clear();

    InternalPacketFreeList pool;
    ReliabilityWireReader reader;
    const Parsed a = Parse(
        reader, std::vector<uint8_t>(first.GetData(), first.GetData() + first.GetNumberOfBytesUsed()), pool);
    // The first datagram holds only an ack block: it reads back as 255 ranges, the last at 508,
    // and no messages.
    ASSERT_EQ(a.acks, AckBlockResult::Read);
    ASSERT_EQ(a.ranges.size(), 255u);
    EXPECT_EQ(a.ranges.back(), std::make_pair(uint16_t(508), uint16_t(508)));
    EXPECT_TRUE(a.messages.empty());
}

TEST(WireWriter, EmptyDatagramStaysEmptyAndAcksComeFirst) {
    BitStream d;
    DatagramWriter w(d, 576, false);
    AckRangeList none;
    // With no ranges nothing is written, not even the has-acks bit, and IsEmpty reports that the
    // datagram holds nothing.
    EXPECT_EQ(w.WriteAcks(none), 0);
    EXPECT_TRUE(w.IsEmpty());
    EXPECT_EQ(d.GetNumberOfBitsUsed(), 0);

    // Acks are refused once a message is in: has-acks is the datagram's first bit.
    Message m{1, RELIABILITY_UNRELIABLE, 0, 0, 0, 0, 0, {0x01}};
    w.WriteMessage(m.Record());
    AckRangeList late;
    late.Insert(3);
    // The late range stays in the list for a later datagram, and the first bit still says there
    // are no acks.
    EXPECT_EQ(w.WriteAcks(late), 0);
    EXPECT_EQ(late.Size(), 1u);
    EXPECT_EQ(Bits(d)[0], '0');
}

// ---- reader -----------------------------------------------------------------------------------

TEST(WireReader, RefusalTable) {
    // Fragments (bit strings) of a datagram.
    // A message that follows the has-acks bit and ends on a byte boundary.
    const std::string good = "00000001 00000000 | 0110 | 0 | 1 1 1000 | 0000 | 10101010";
    // A message that starts and ends on a byte boundary.
    const std::string reliable = "00000010 00000000 | 1000 | 0 | 1 1 1000 | 00000 | 01010101";
    // Header of a 11928-bit payload after the has-acks bit.
    const std::string big = "00000011 00000000 | 1000 | 0 | 0 10011000 00101110 | 0";
    // 1491 bytes are 11928 bits, the longest payload the reader accepts here; one bit more is
    // refused as a bad length.
    std::string bigPayload(1491 * 8, '1');

    struct Case {
        const char* name;
        WireRole role;
        std::string bits;
        AckBlockResult acks;
        size_t messages;
        uint32_t WireRejectionCounters::*counter;  // null: no rejection
        // Only the split refusal in the server role is expected to log a line.
        bool logged = false;
    };
    using C = WireRejectionCounters;
    // The bit strings follow the golden test's layout. In these cases a refusal also drops the
    // rest of the datagram: the good message before reliability 5 is kept, but the server's
    // refused split piece takes the reliable message after it too, while the client reads both.
    const Case cases[] = {
        {"has-acks 0 alone carries nothing", WireRole::Server, "0", AckBlockResult::None, 0, nullptr},
        {"range count 0, then a message", WireRole::Server,
         "1 11 0000 | 00000001 00000000 0110 0 111000 | 000000 | 10101010", AckBlockResult::Read, 1, nullptr},
        {"empty datagram", WireRole::Server, "", AckBlockResult::Bad, 0, &C::truncatedAcks},
        {"ack range max below min rejects everything", WireRole::Server,
         "1 11 0001 0 00000101 00000000 00000100 00000000 " + good, AckBlockResult::Bad, 0,
         &C::invertedAckRange},
        {"ack count beyond the datagram", WireRole::Server, "1 11 0011 1 00000101 00000000",
         AckBlockResult::Bad, 0, &C::truncatedAcks},
        {"reliability 5 ends the datagram after the good one", WireRole::Server,
         "0" + good + "00000010 00000000 0101 0 111000 00000 11111111", AckBlockResult::None, 1,
         &C::badReliability},
        {"payload length 0", WireRole::Server, "0 00000001 00000000 0110 0 110000 0000 11111111",
         AckBlockResult::None, 0, &C::badPayloadLength},
        {"payload length 11929", WireRole::Server, "0 00000001 00000000 0110 0 0 10011001 00101110",
         AckBlockResult::None, 0, &C::badPayloadLength},
        {"payload length 11928 is accepted", WireRole::Server, "0" + big + bigPayload, AckBlockResult::None,
         1, nullptr},
        {"payload one byte short", WireRole::Server, "0" + big + bigPayload.substr(8), AckBlockResult::None,
         0, &C::truncatedPayload},
        {"ordering index cut off", WireRole::Server, "0 00000001 00000000 1001 00011 0000000",
         AckBlockResult::None, 0, &C::truncatedHeader},
        {"split piece refused by the server", WireRole::Server,
         "0 00000001 00000000 1000 1 00000111 00000000 11110000 11110001 111000 0000 10101010" + reliable,
         AckBlockResult::None, 0, &C::refusedSplit, true},
        {"split piece accepted by the client", WireRole::Client,
         "0 00000001 00000000 1000 1 00000111 00000000 11110000 11110001 111000 0000 10101010" + reliable,
         AckBlockResult::None, 2, nullptr},
        {"split index not below the count", WireRole::Client,
         "0 00000001 00000000 1000 1 00000111 00000000 11110001 11110001 111000 0000 10101010",
         AckBlockResult::None, 0, &C::badSplitFields},
        {"split count 0", WireRole::Client,
         "0 00000001 00000000 1000 1 00000111 00000000 11110000 11110000 111000 0000 10101010",
         AckBlockResult::None, 0, &C::badSplitFields},
        {"reliability 12 reads like an unordered kind", WireRole::Server,
         "0 00000001 00000000 1100 0 111000 0000 10101010", AckBlockResult::None, 1, nullptr},
        {"fewer than 16 bits left is the end, not an error", WireRole::Server, "0" + good + "11111111",
         AckBlockResult::None, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_log.clear();
        InternalPacketFreeList pool;
        // Records the pool's size so the test can show that refused records come back to it.
        const uint32_t pooled = pool.Size();
        // Each case gets a new reader, so one refusal shows as exactly one in its counter and in
        // Total.
        ReliabilityWireReader reader(c.role, CaptureLog);
        const Parsed p = Parse(reader, FromBits(c.bits), pool);
        EXPECT_EQ(p.acks, c.acks);
        EXPECT_EQ(p.messages.size(), c.messages);
        if (c.counter) {
            // The member pointer picks out the counter the case expects to grow.
            EXPECT_EQ(reader.Rejections().*c.counter, 1u);
        }
        EXPECT_EQ(reader.Rejections().Total(), c.counter ? 1u : 0u);
        EXPECT_EQ(g_log.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(g_log[0], "[warning] dropping a split packet from client");
        }
        // Refused records go back to the pool.
        EXPECT_EQ(pool.Size(), pooled);
    }
}

TEST(WireReader, WrapAroundValuesSurvive) {
    // Every 16-bit field is at its largest, and acks 65535 and 0 are next to each other only
    // across the wrap.
    Message m{0xFFFF, RELIABILITY_RELIABLE_ORDERED, 31, 0xFFFF, 0xFFFF, 0, 1, {0x01}};
    BitStream d;
    DatagramWriter w(d, 576, false);
    AckRangeList acks;
    acks.Insert(65535);
    acks.Insert(0);
    w.WriteAcks(acks);
    w.WriteMessage(m.Record());
    InternalPacketFreeList pool;
    ReliabilityWireReader reader;
    const Parsed p =
        Parse(reader, std::vector<uint8_t>(d.GetData(), d.GetData() + d.GetNumberOfBytesUsed()), pool);
    const std::vector<std::pair<uint16_t, uint16_t>> ranges{{0, 0}, {65535, 65535}};
    // The wrap does not join them: they come back as two ranges, 0 first.
    EXPECT_EQ(p.ranges, ranges);
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0].messageNumber, 0xFFFF);
    EXPECT_EQ(p.messages[0].orderingIndex, 0xFFFF);
    EXPECT_EQ(p.messages[0].orderingChannel, 31);
    EXPECT_EQ(p.messages[0].splitId, 0xFFFF);
}

// Runs 400 random datagrams: MTU 200 to 1499, the cipher about one time in four, and up to 399
// random ack numbers. Messages are then added until the first that does not fit, and each datagram
// is read back in the client role and compared field by field.
TEST(WireRoundTrip, RandomDatagramsStayInBudgetAndReadBackExactly) {
    std::mt19937 rng(2024);
    const MessageReliability kinds[] = {RELIABILITY_UNRELIABLE, RELIABILITY_UNRELIABLE_SEQUENCED,
                                        RELIABILITY_RELIABLE, RELIABILITY_RELIABLE_ORDERED,
                                        RELIABILITY_RELIABLE_SEQUENCED};
    InternalPacketFreeList pool;
    for (int round = 0; round < 400; ++round) {
        const int32_t mtu = 200 + int32_t(rng() % 1300);
        const bool cipher = rng() % 4 == 0;
        AckRangeList acks;
        const uint32_t ackCount = rng() % 3 == 0 ? 0 : rng() % 400;
        for (uint32_t i = 0; i < ackCount; ++i) acks.Insert(uint16_t(rng()));
        std::vector<std::pair<uint16_t, uint16_t>> expectedRanges;
        AckRangeList before = acks;

        BitStream d;
        DatagramWriter w(d, mtu, cipher);
        w.WriteAcks(acks);
        // The expected ranges are the leading ones of the copy, as many as the writer took from
        // acks.
        for (uint32_t i = 0; i + acks.Size() < before.Size(); ++i)
            expectedRanges.emplace_back(before[i].minIndex, before[i].maxIndex);

        std::vector<Message> sent;
        for (;;) {
            Message m;
            m.number = uint16_t(rng());
            m.reliability = kinds[rng() % 5];
            m.channel = uint8_t(rng() % 32);
            m.index = uint16_t(rng());
            if (rng() % 3 == 0) {
                // Split counts reach past 65535, as in the golden case for a count of 70000.
                m.splitCount = 1 + rng() % 70000;
                m.splitIndex = rng() % m.splitCount;
                m.splitId = uint16_t(rng());
            }
            m.bitLength = 1 + rng() % (rng() % 2 ? 64 : 4000);
            m.payload.resize((m.bitLength + 7) / 8);
            for (auto& b : m.payload) b = uint8_t(rng());
            const InternalPacket r = m.Record();
            // Stops at the first message that does not fit. Fits is the writer's own test, so the
            // bit check below holds the writer to its budget.
            if (!w.Fits(r)) break;
            w.WriteMessage(r);
            sent.push_back(m);
        }
        // Messages join only while they fit; an acknowledgement block alone may end one bit past
        // the budget (its reserve covers a 16-bit count, the count field can take 17).
        ASSERT_LE(d.GetNumberOfBitsUsed(), MessageBudgetBits(mtu, cipher) + (sent.empty() ? 1 : 0)) << round;
        if (w.IsEmpty()) {
            ASSERT_EQ(d.GetNumberOfBitsUsed(), 0);  // not sent at all
            continue;
        }

        ReliabilityWireReader reader(WireRole::Client);
        const Parsed p =
            Parse(reader, std::vector<uint8_t>(d.GetData(), d.GetData() + d.GetNumberOfBytesUsed()), pool);
        ASSERT_EQ(p.ranges, expectedRanges);
        ASSERT_EQ(p.messages.size(), sent.size()) << round;
        for (size_t i = 0; i < sent.size(); ++i) {
            const InternalPacket& got = p.messages[i];
            const Message& want = sent[i];
            ASSERT_EQ(got.messageNumber, want.number);
            ASSERT_EQ(got.reliability, want.reliability);
            // Kinds without ordering fields read back channel and index 0, whatever was given.
            const bool ordered = HasOrderingFields(uint32_t(want.reliability));
            ASSERT_EQ(got.orderingChannel, ordered ? want.channel : 0);
            ASSERT_EQ(got.orderingIndex, ordered ? want.index : 0);
            ASSERT_EQ(got.splitCount, want.splitCount);
            ASSERT_EQ(got.splitIndex, want.splitIndex);
            ASSERT_EQ(got.splitId, want.splitId);
            ASSERT_EQ(got.bitLength, want.bitLength);
            ASSERT_EQ(p.payloads[i], want.payload);
        }
        const WireRejectionCounters& r = reader.Rejections();
        // On a failure the message lists the counters and the datagram's bit length.
        ASSERT_EQ(r.Total(), 0u) << round << " " << r.truncatedHeader << r.badReliability << r.badSplitFields
                                 << r.badPayloadLength << r.truncatedPayload << " bits "
                                 << d.GetNumberOfBitsUsed();
    }
}
