// Two library-role peers with the secure connection, joined by hand: no sockets, every datagram
// carried (and lost, or changed) by the test, time moved by the test.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/LittleEndian.h"
#include "net/peer/PeerSecurity.h"
#include "secure_link_harness.h"

namespace velt {
namespace {

using peertest::Got;
using securelink::kClientPort;
using securelink::kServerPort;
using securelink::SecureLink;

// Numbered reliable ordered messages from the client, counted in order at the server.
uint32_t Exchange(SecureLink& link, uint32_t count) {
    // sent counts the messages queued, next is the number the server should deliver next, and
    // errors counts deliveries that do not match. The cap of 200000 rounds bounds the wait when
    // delivery stalls.
    uint32_t sent = 0, next = 0, errors = 0;
    for (int round = 0; round < 200000 && next < count; ++round) {
        // At most 400 messages are in flight beyond the last one delivered. For example, with next
        // at 0 the client queues 0 to 399, then waits for the server to catch up.
        while (sent < count && sent - next < 400) {
            // Byte 0 holds the identifier 200 and bytes 1 to 4 hold the sequence number written by
            // WriteU32. That makes five bytes, which is what the server side checks.
            uint8_t m[5] = {200};
            WriteU32(m + 1, sent++);
            link.client.SendBytes(m, 5, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE_ORDERED, 0, link.ServerId(),
                                  false);
        }
        link.Round(5);
        for (const Got& g : link.serverGot) {
            if (g.Id() != 200) continue;
            // A wrong length or an out-of-order number counts one error, but next still advances.
            // This way one slip is not counted again against every later message.
            if (g.bytes.size() != 5 || ReadU32(g.bytes.data() + 1) != next) ++errors;
            ++next;
        }
        // The list is cleared so the next round examines only newly delivered messages.
        link.serverGot.clear();
    }
    // If the round cap ran out before all count messages arrived, one error is added. The result
    // is then nonzero even when every message that did arrive matched.
    return next == count ? errors : errors + 1;
}

TEST(SecurePeer, EnciphersEveryDatagramAndCarriesOrderedMessagesThroughLoss) {
    // Each loss rate gets a freshly built link, so drops from one rate cannot affect the next.
    for (double loss : {0.0, 0.05, 0.20}) {
        SCOPED_TRACE(loss);
        SecureLink link;
        ASSERT_TRUE(link.ok);
        link.loss = loss;
        ASSERT_TRUE(link.Connect());
        // From here on, every datagram either way is whole blocks of the cipher.
        size_t seen = 0, unblocked = 0;
        // The hook is installed only after Connect returns, so datagrams from the handshake are
        // not counted here.
        link.wire = [&](bool, std::vector<uint8_t>& bytes) {
            ++seen;
            // A length that is not a multiple of 8 is not whole 8-byte blocks. For example, 37
            // bytes is counted here and 40 bytes is not.
            unblocked += bytes.size() % 8 != 0;
            return true;
        };
        EXPECT_EQ(Exchange(link, 10000), 0u);
        // Datagrams in the clear from before the other side's switch are no tampering.
        EXPECT_EQ(SecureLink::Count(link.clientGot, ID_PACKET_MODIFIED), 0u);
        // Requiring more than 100 datagrams keeps the unblocked check from passing just because
        // the hook saw almost nothing.
        EXPECT_GT(seen, 100u);
        EXPECT_EQ(unblocked, 0u);
        EXPECT_GT(link.client.GetStatistics(link.ServerId())->encryptionBitsSent, 0u);
        EXPECT_GT(link.server.GetStatistics(link.ClientId())->encryptionBitsSent, 0u);
    }
}

TEST(SecurePeer, WithoutSecurityOnTheClientTheServerStillEnciphers) {
    SecureLink link(false);
    ASSERT_TRUE(link.ok);
    ASSERT_TRUE(link.Connect());
    EXPECT_EQ(Exchange(link, 200), 0u);
    EXPECT_GT(link.client.GetStatistics(link.ServerId())->encryptionBitsSent, 0u);
}

TEST(SecurePeer, WrongServerKeyIsRefused) {
    // e receives the 4-byte exponent and n the 32-byte modulus of another server's key. The probe
    // link is destroyed at the closing brace, before link is constructed.
    uint8_t e[4], n[32];
    {
        SecureLink probe;  // any other server's key
        WriteU32(e, probe.server.SecurityKey().e);
        probe.server.SecurityKey().n.ToBytes(n);
    }
    // The client starts out expecting the probe's key, which is a different server's, so its own
    // server's key cannot match.
    SecureLink link(true, e, n);
    ASSERT_TRUE(link.ok);
    ASSERT_TRUE(link.client.Connect("127.0.0.1", kServerPort, nullptr, 0));
    ASSERT_TRUE(
        link.RoundsUntil([&] { return SecureLink::Count(link.clientGot, ID_PUBLIC_KEY_MISMATCH) == 1; }));
    // The 300 extra rounds give a late acceptance or handshake completion time to appear, so the
    // zero counts below mean something.
    for (int i = 0; i < 300; ++i) link.Round();
    EXPECT_EQ(SecureLink::Count(link.clientGot, ID_CONN_ACCEPTED), 0u);
    EXPECT_EQ(SecureLink::Count(link.serverGot, ID_CONN_HANDSHAKE_DONE), 0u);
    // No connection was ever made, so the rejection is read from the statistics kept under
    // UNASSIGNED_PLAYER_ID.
    EXPECT_EQ(link.client.GetStatistics(UNASSIGNED_PLAYER_ID)->Rejections(Rejected::SecureKeyMismatch), 1u);
}

TEST(SecurePeer, RightServerKeyIsTaken) {
    SecureLink link;
    ASSERT_TRUE(link.ok);
    // The same server key, told to a second client up front.
    uint8_t e[4], n[32];
    WriteU32(e, link.server.SecurityKey().e);
    link.server.SecurityKey().n.ToBytes(n);
    // The client is disconnected before security is set up again and it is reinitialized on the
    // same port.
    link.client.Disconnect(0, 0);
    ASSERT_TRUE(link.client.InitializeSecurity(e, n, nullptr, nullptr));
    ASSERT_TRUE(link.client.Initialize(1, kClientPort, 0, "127.0.0.1"));
    ASSERT_TRUE(link.Connect());
    EXPECT_EQ(Exchange(link, 100), 0u);
}

TEST(SecurePeer, ClientExpectingAKeyRefusesAServerInTheClear) {
    SecureLink link;
    uint8_t e[4], n[32];
    WriteU32(e, link.server.SecurityKey().e);
    link.server.SecurityKey().n.ToBytes(n);
    // The server is restarted on its port with security disabled, while the client is told to
    // expect the key the server had before.
    link.server.Disconnect(0, 0);
    link.server.DisableSecurity();
    ASSERT_TRUE(link.server.Initialize(2, kServerPort, 0, "127.0.0.1"));
    link.client.Disconnect(0, 0);
    ASSERT_TRUE(link.client.InitializeSecurity(e, n, nullptr, nullptr));
    ASSERT_TRUE(link.client.Initialize(1, kClientPort, 0, "127.0.0.1"));
    ASSERT_TRUE(link.client.Connect("127.0.0.1", kServerPort, nullptr, 0));
    ASSERT_TRUE(
        link.RoundsUntil([&] { return SecureLink::Count(link.clientGot, ID_PUBLIC_KEY_MISMATCH) == 1; }));
    EXPECT_EQ(SecureLink::Count(link.clientGot, ID_CONN_ACCEPTED), 0u);
    EXPECT_EQ(link.client.GetStatistics(UNASSIGNED_PLAYER_ID)->Rejections(Rejected::SecureInsecureAccept),
              1u);
}

TEST(SecurePeer, ChangedDatagramIsDroppedCountedAndItsMessageResent) {
    SecureLink link;
    ASSERT_TRUE(link.ok);
    ASSERT_TRUE(link.Connect());
    int flipped = 0;
    link.wire = [&](bool toServer, std::vector<uint8_t>& bytes) {
        // Only one datagram is changed: the first one toward the server that is at least 16 bytes
        // long. Bit 4 of its middle byte is flipped.
        if (toServer && flipped == 0 && bytes.size() >= 16) {
            bytes[bytes.size() / 2] ^= 0x10;
            ++flipped;
        }
        return true;
    };
    // The baseline is read after Connect, so the expected count of badBefore + 1 covers only the
    // flipped datagram. Exchange returning 0 shows its message was delivered anyway.
    const uint64_t badBefore = link.server.GetStatistics(link.ClientId())->packetsReceivedBad;
    EXPECT_EQ(Exchange(link, 50), 0u);
    ASSERT_EQ(flipped, 1);
    EXPECT_EQ(link.server.GetStatistics(link.ClientId())->packetsReceivedBad, badBefore + 1);
}

// Handshake messages replayed once the link is up are neither acted on nor handed to the game.
TEST(SecurePeer, HandshakeMessagesAfterTheHandshakeAreCountedAndDropped) {
    SecureLink link;
    ASSERT_TRUE(link.ok);
    ASSERT_TRUE(link.Connect());
    // Each buffer has the size of the real handshake message but only its identifier byte set; the
    // rest is zero.
    uint8_t response[PeerSecurity::kResponseBytes] = {ID_SECURE_RESPONSE};
    uint8_t confirm[PeerSecurity::kConfirmBytes] = {ID_SECURE_CONFIRM};
    ASSERT_TRUE(link.server.SendBytes(response, sizeof response, HIGH_PRIORITY_LEVEL,
                                      RELIABILITY_RELIABLE_ORDERED, 0, link.ClientId(), false));
    ASSERT_TRUE(link.client.SendBytes(confirm, sizeof confirm, HIGH_PRIORITY_LEVEL,
                                      RELIABILITY_RELIABLE_ORDERED, 0, link.ServerId(), false));
    // Each side must count exactly one out-of-turn rejection: the client for the response and the
    // server for the confirm.
    ASSERT_TRUE(link.RoundsUntil([&] {
        return link.Rejections(link.client, Rejected::SecureOutOfTurn) == 1 &&
               link.Rejections(link.server, Rejected::SecureOutOfTurn) == 1;
    }));
    EXPECT_EQ(SecureLink::Count(link.clientGot, ID_SECURE_RESPONSE), 0u);
    EXPECT_EQ(SecureLink::Count(link.serverGot, ID_SECURE_CONFIRM), 0u);
    EXPECT_EQ(Exchange(link, 20), 0u);  // the link is as it was
}

// ---- the handshake steps themselves ----

struct SecurityPair {
    PeerSecurity server, client;
    SecurityPair() {
        server.Initialize(nullptr, nullptr, nullptr, nullptr);
        client.Initialize(nullptr, nullptr, nullptr, nullptr);
    }
};

TEST(PeerSecurity, BothSidesDeriveTheSameLinkKey) {
    SecurityPair s;
    const PlayerID requester{0x0100007F, 5555};
    uint8_t response[PeerSecurity::kResponseBytes], confirm[PeerSecurity::kConfirmBytes];
    uint8_t clientKey[16], serverKey[16];
    s.server.MakeResponse(requester, GetTimeMs(), response);
    EXPECT_EQ(response[0], ID_SECURE_RESPONSE);
    ASSERT_EQ(s.client.Answer(response, confirm, clientKey), PeerSecurity::Result::Ok);
    EXPECT_EQ(confirm[0], ID_SECURE_CONFIRM);
    ASSERT_EQ(s.server.Confirm(requester, confirm, serverKey), PeerSecurity::Result::Ok);
    EXPECT_EQ(0, std::memcmp(clientKey, serverKey, 16));

    // Another sender replaying it, a changed secret, a changed digest.
    EXPECT_EQ(s.server.Confirm(PlayerID{0x0100007F, 5556}, confirm, serverKey),
              PeerSecurity::Result::DigestMismatch);
    uint8_t changed[PeerSecurity::kConfirmBytes];
    std::memcpy(changed, confirm, sizeof changed);
    // Byte 30 lies inside the 32-byte ciphered value at offset 21 used below, so the value no
    // longer deciphers. Byte 5 lies outside it, so only the digest check fails.
    changed[30] ^= 1;
    EXPECT_EQ(s.server.Confirm(requester, changed, serverKey), PeerSecurity::Result::Undecipherable);
    std::memcpy(changed, confirm, sizeof changed);
    changed[5] ^= 1;
    EXPECT_EQ(s.server.Confirm(requester, changed, serverKey), PeerSecurity::Result::DigestMismatch);
    // A ciphered value at or above the modulus.
    std::memcpy(changed, confirm, sizeof changed);
    // All 32 bytes at 0xFF form the largest 256-bit value, which is at or above any 32-byte
    // modulus.
    std::memset(changed + 21, 0xFF, 32);
    EXPECT_EQ(s.server.Confirm(requester, changed, serverKey), PeerSecurity::Result::Undecipherable);
}

TEST(PeerSecurity, ConfirmationOutlivesOneRenewalOfTheRandomButNotTwo) {
    SecurityPair s;
    const PlayerID requester{0x0100007F, 5555};
    uint8_t response[PeerSecurity::kResponseBytes], confirm[PeerSecurity::kConfirmBytes], key[16];
    NetTime now = GetTimeMs();
    s.server.MakeResponse(requester, now, response);
    ASSERT_EQ(s.client.Answer(response, confirm, key), PeerSecurity::Result::Ok);
    uint8_t later[PeerSecurity::kResponseBytes];
    // Each later MakeResponse call renews the server's random; the bytes it writes to later are
    // not used. At now + 6000 there has been one renewal and the confirm still passes. At now +
    // 12000 there have been two, and it fails.
    s.server.MakeResponse(requester, now += 6000, later);
    EXPECT_EQ(s.server.Confirm(requester, confirm, key), PeerSecurity::Result::Ok);
    s.server.MakeResponse(requester, now += 6000, later);
    EXPECT_EQ(s.server.Confirm(requester, confirm, key), PeerSecurity::Result::DigestMismatch);
}

TEST(PeerSecurity, UnusableOrUnexpectedKeysAreRefused) {
    SecurityPair s;
    uint8_t response[PeerSecurity::kResponseBytes], confirm[PeerSecurity::kConfirmBytes], key[16];
    s.server.MakeResponse(PlayerID{1, 2}, GetTimeMs(), response);
    struct Case {
        const char* what;
        std::function<void(uint8_t*)> change;
    };
    // The cases edit the response in place: the exponent is at bytes 21 to 24 and the modulus at
    // 25 to 56. Clearing the low bit of byte 25 makes the modulus even, so byte 25 is its least
    // significant byte. Zeroing bytes 41 to 56 therefore leaves a modulus below 2^128.
    const Case cases[] = {
        {"exponent 1", [](uint8_t* r) { WriteU32(r + 21, 1); }},
        {"even exponent", [](uint8_t* r) { WriteU32(r + 21, 4); }},
        {"even modulus", [](uint8_t* r) { r[25] &= 0xFE; }},
        {"modulus below the secret", [](uint8_t* r) { std::memset(r + 25 + 16, 0, 16); }},
        {"zero modulus", [](uint8_t* r) { std::memset(r + 25, 0, 32); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t bad[PeerSecurity::kResponseBytes];
        // Each case starts from an unchanged copy, so only one fault is present at a time.
        std::memcpy(bad, response, sizeof bad);
        c.change(bad);
        EXPECT_EQ(s.client.Answer(bad, confirm, key), PeerSecurity::Result::KeyUnusable);
    }
    PeerSecurity expecting;
    uint8_t e[4], n[32];
    std::memcpy(e, response + 21, 4);
    std::memcpy(n, response + 25, 32);
    // Flipping one bit of the modulus makes the expected key differ from the one in the response,
    // which yields KeyMismatch rather than KeyUnusable.
    n[3] ^= 1;
    ASSERT_TRUE(expecting.Initialize(e, n, nullptr, nullptr));
    EXPECT_FALSE(expecting.Accepts());
    EXPECT_EQ(expecting.Answer(response, confirm, key), PeerSecurity::Result::KeyMismatch);
}

}  // namespace
}  // namespace velt
