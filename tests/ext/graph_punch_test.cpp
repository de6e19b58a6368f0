// NAT punch-through: the facilitator's timeline, the requester's and the target's records, and
// the messages it must not act on. The peer is a stand-in and the clock is the test's.

#include <gtest/gtest.h>

#include <vector>

#include "net/ext/NatPunchthrough.h"
#include "net/wire/MessageIdentifiers.h"
#include "tests/ext/graph_fake_peer.h"

namespace velt {
namespace {

using test::FakePeer;
using test::HeldPacket;
using test::Loop;

// Drives one NatPunchthrough plugin at a time against a FakePeer whose connection list, ping and
// outgoing messages the tests set and read, with a global clock that moves only when a test
// advances it. PunchTest installs TestClock and attaches the plugin in its constructor, so each
// test starts at 1000 ms. RequesterTest and TargetTest change only the address the peer reports as
// its own. Messages are built as raw bytes by AddressMessage and TimedMessage and handed to
// Received through Offer. Time-driven behaviour is checked by stepping g_now and calling Update.
NetTime g_now = 1000;
NetTime TestClock() { return g_now; }

const PlayerID kRequester = Loop(2, 2000);
const PlayerID kFacilitator = Loop(3, 3000);
const PlayerID kTarget = Loop(4, 4000);

// Lays out an id byte, then the address's binaryAddress, then its port; comparing these bytes with
// what the plugin sent checks the whole layout at once.
std::vector<uint8_t> AddressMessage(uint8_t id, PlayerID address) {
    BitStream out;
    out.Write(id);
    out.Write(address.binaryAddress);
    out.Write(address.port);
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}

// Builds the timed form: ID_TIMESTAMPED, the time, the message id and, when given, an address.
// ID_PUNCH_CONNECT_AT carries only the time, while ID_PUNCH_EXPECT_AT also names the requester,
// hence the optional pointer.
std::vector<uint8_t> TimedMessage(uint8_t id, NetTime time, const PlayerID* address = nullptr) {
    BitStream out;
    out.Write(uint8_t(ID_TIMESTAMPED));
    out.Write(time);
    out.Write(id);
    if (address != nullptr) {
        out.Write(address->binaryAddress);
        out.Write(address->port);
    }
    return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}

class PunchTest : public ::testing::Test {
protected:
    // g_now is reset here because it is a namespace global shared by every test; without the reset
    // a test would start wherever the previous one left the clock.
    explicit PunchTest(PlayerID self = kFacilitator) : peer(self) {
        g_now = 1000;
        punch.SetClock(&TestClock);
        punch.Attached(&peer);
    }
    // slot becomes the held packet's connection index, so cases can give 0xFFFF or the sender's
    // place in peer.connected.
    PluginReceiveResult Offer(const std::vector<uint8_t>& bytes, PlayerID sender, uint16_t slot = 0) {
        HeldPacket packet(bytes, sender, slot);
        return punch.Received(&peer, packet.get());
    }
    // Runs Update every 10 ms of test time up to until.
    void RunUntil(NetTime until) {
        // Example: from 1000, RunUntil(1490) ends with g_now at exactly 1490, and a following
        // RunUntil(1500) makes one more Update at 1500.
        while (TimeBefore(g_now, until)) {
            g_now += 10;
            punch.Update(&peer);
        }
    }
    FakePeer peer;
    NatPunchthrough punch;
};

TEST_F(PunchTest, FacilitatorTimeline) {
    peer.connected = {kRequester, kTarget};
    peer.ping = 100;
    EXPECT_EQ(Offer(AddressMessage(ID_PUNCH_REQUEST, kTarget), kRequester), PRR_DEALLOCATE);

    // Five rounds of pings to both sides, 100 ms apart, the first at the request.
    std::vector<NetTime> pingTimes;
    std::vector<NetTime> sendTimes;
    // The loop stops at the first tick on which anything was sent, so sendTimes holds at most one
    // entry; 3000 bounds the loop if nothing is ever sent.
    while (TimeBefore(g_now, 3000) && sendTimes.empty()) {
        // Pings are collected before time advances, so the round the request itself triggers is
        // recorded at 1000, before any Update runs.
        if (!peer.pinged.empty()) {
            EXPECT_EQ(peer.pinged, (std::vector<PlayerID>{kTarget, kRequester}));
            pingTimes.push_back(g_now);
            peer.pinged.clear();
        }
        if (!peer.sent.empty()) sendTimes.push_back(g_now);
        // Time advances only while nothing has been sent, which leaves g_now at the send moment
        // for the checks below.
        if (sendTimes.empty()) {
            g_now += 10;
            punch.Update(&peer);
        }
    }
    EXPECT_EQ(pingTimes, (std::vector<NetTime>{1000, 1100, 1200, 1300, 1400}));
    // Then a wait of 1.5 pings, and both sides learn one moment 5 pings ahead.
    ASSERT_EQ(sendTimes, (std::vector<NetTime>{1650}));
    const std::vector<test::SentMessage> sent = peer.TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, kRequester);
    // 2150 is the send moment 1650 plus five pings of 100 ms. The requester learns only the time,
    // while the target also learns the requester's address so it knows whom to ping.
    EXPECT_EQ(sent[0].bytes, TimedMessage(ID_PUNCH_CONNECT_AT, 2150));
    EXPECT_EQ(sent[0].priority, SYSTEM_PRIORITY_LEVEL);
    EXPECT_EQ(sent[1].target, kTarget);
    EXPECT_EQ(sent[1].bytes, TimedMessage(ID_PUNCH_EXPECT_AT, 2150, &kRequester));
    // With both messages out, the facilitator's record is gone.
    EXPECT_EQ(punch.GetRecordCount(), 0u);
}

TEST_F(PunchTest, FacilitatorAnswersWhatItCannotArrange) {
    peer.connected = {kRequester};
    Offer(AddressMessage(ID_PUNCH_REQUEST, kTarget), kRequester);
    std::vector<test::SentMessage> sent = peer.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, AddressMessage(ID_PUNCH_TARGET_NOT_CONNECTED, kTarget));
    EXPECT_EQ(sent[0].target, kRequester);

    // The target goes while the facilitator measures: the requester hears of it.
    peer.connected = {kRequester, kTarget};
    Offer(AddressMessage(ID_PUNCH_REQUEST, kTarget), kRequester);
    peer.connected = {kRequester};
    // ConnectionClosed only notes the loss; the ID_PUNCH_TARGET_LOST notice goes out on the next
    // Update.
    punch.ConnectionClosed(&peer, kTarget);
    EXPECT_TRUE(peer.TakeSent().empty());  // not from the network thread
    punch.Update(&peer);
    sent = peer.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, AddressMessage(ID_PUNCH_TARGET_LOST, kTarget));
    EXPECT_EQ(punch.GetRecordCount(), 0u);

    // Switched off, it answers nothing.
    punch.SetFacilitator(false);
    // Pings left from the earlier request are cleared so they cannot be taken as an answer to this
    // one.
    peer.pinged.clear();
    peer.connected = {kRequester, kTarget};
    Offer(AddressMessage(ID_PUNCH_REQUEST, kTarget), kRequester);
    RunUntil(3000);
    EXPECT_TRUE(peer.TakeSent().empty());
    EXPECT_TRUE(peer.pinged.empty());
}

class RequesterTest : public PunchTest {
protected:
    RequesterTest() : PunchTest(kRequester) {}
};

TEST_F(RequesterTest, ConnectsAtTheMomentTheFacilitatorNames) {
    EXPECT_FALSE(punch.RequestPunch(kTarget, "pw", 2, kFacilitator));  // facilitator not connected
    EXPECT_TRUE(peer.TakeSent().empty());

    peer.connected = {kFacilitator};
    ASSERT_TRUE(punch.RequestPunch("127.0.0.4", 4000, "pw", 2, kFacilitator));
    const std::vector<test::SentMessage> sent = peer.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes, AddressMessage(ID_PUNCH_REQUEST, kTarget));
    EXPECT_EQ(sent[0].target, kFacilitator);

    // A time from another connected system is nobody's answer.
    peer.connected = {kFacilitator, kTarget};
    // Slot 1 is kTarget's place in the connection list, so the sender is connected, yet only the
    // facilitator named in the request may set the time; the message counts as unexpected.
    EXPECT_EQ(Offer(TimedMessage(ID_PUNCH_CONNECT_AT, 1500), kTarget, 1), PRR_DEALLOCATE);
    EXPECT_EQ(punch.Rejections().unexpected, 1u);
    peer.connected = {kFacilitator};
    EXPECT_EQ(Offer(TimedMessage(ID_PUNCH_CONNECT_AT, 1500), kFacilitator), PRR_DEALLOCATE);
    // At 1490 the moment has not come. The single step to 1500 makes the attempt with the host,
    // port and password given to RequestPunch, and the record ends with it.
    RunUntil(1490);
    EXPECT_TRUE(peer.attempts.empty());
    RunUntil(1500);
    ASSERT_EQ(peer.attempts.size(), 1u);
    EXPECT_EQ(peer.attempts[0].host, "127.0.0.4");
    EXPECT_EQ(peer.attempts[0].port, 4000);
    EXPECT_EQ(peer.attempts[0].password, "pw");
    EXPECT_EQ(punch.GetRecordCount(), 0u);
}

TEST_F(RequesterTest, FailuresEndTheRecordAndReachTheUser) {
    peer.connected = {kFacilitator, kTarget};
    ASSERT_TRUE(punch.RequestPunch(kTarget, nullptr, 0, kFacilitator));
    // Only the facilitator speaks for the record.
    EXPECT_EQ(Offer(AddressMessage(ID_PUNCH_TARGET_LOST, kTarget), kTarget, 1), PRR_DEALLOCATE);
    EXPECT_EQ(punch.GetRecordCount(), 1u);
    // Unlike the notice from kTarget, the facilitator's reply is returned with PRR_CONTINUE so the
    // user sees it, and it ends the record.
    EXPECT_EQ(Offer(AddressMessage(ID_PUNCH_TARGET_NOT_CONNECTED, kTarget), kFacilitator), PRR_CONTINUE);
    EXPECT_EQ(punch.GetRecordCount(), 0u);

    // Unanswered, a record goes after its time-out without a word.
    ASSERT_TRUE(punch.RequestPunch(kTarget, nullptr, 0, kFacilitator));
    // After exactly kRecordTimeoutMs the record is still there; two more 10 ms ticks take it past
    // the time-out, and it goes without any attempt.
    RunUntil(g_now + NatPunchthrough::kRecordTimeoutMs);
    EXPECT_EQ(punch.GetRecordCount(), 1u);
    RunUntil(g_now + 20);
    EXPECT_EQ(punch.GetRecordCount(), 0u);
    EXPECT_TRUE(peer.attempts.empty());
}

class TargetTest : public PunchTest {
protected:
    TargetTest() : PunchTest(kTarget) {}
};

TEST_F(TargetTest, PingsTheRequesterAtTheMoment) {
    peer.connected = {kFacilitator};
    // PRR_DEALLOCATE: the plugin keeps the time and the requester's address itself instead of
    // passing the message to the user.
    EXPECT_EQ(Offer(TimedMessage(ID_PUNCH_EXPECT_AT, 1200, &kRequester), kFacilitator), PRR_DEALLOCATE);
    RunUntil(1190);
    EXPECT_TRUE(peer.unconnectedPings.empty());
    // The target answers with an unconnected ping to the requester's address, not a connection
    // attempt, so attempts stays empty.
    RunUntil(1200);
    ASSERT_EQ(peer.unconnectedPings.size(), 1u);
    EXPECT_EQ(peer.unconnectedPings[0].host, "127.0.0.2");
    EXPECT_EQ(peer.unconnectedPings[0].port, 2000);
    EXPECT_TRUE(peer.attempts.empty());
}

TEST_F(TargetTest, ActsOnlyOnTheWordOfAConnectedFacilitator) {
    const std::vector<uint8_t> expect = TimedMessage(ID_PUNCH_EXPECT_AT, 1200, &kRequester);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t slot;
        bool connected;
        // A pointer to member lets each case name the one rejection counter it must raise by
        // exactly one.
        uint32_t NatPunchthroughRejections::*counter;
    };
    // The cut case drops the last 3 bytes of the address, and the untimed case lacks the
    // ID_TIMESTAMPED prefix. The two 0xFFFF cases differ only in whether kFacilitator is
    // connected, and both count as notConnected.
    const std::vector<Case> cases = {
        {"sender without a connection", expect, 0xFFFF, false, &NatPunchthroughRejections::notConnected},
        {"routed: names a connected source", expect, 0xFFFF, true, &NatPunchthroughRejections::notConnected},
        {"connected, requester address cut off", std::vector<uint8_t>(expect.begin(), expect.end() - 3), 0,
         true, &NatPunchthroughRejections::truncated},
        {"connected, no time prefix", AddressMessage(ID_PUNCH_EXPECT_AT, kRequester), 0, true,
         &NatPunchthroughRejections::truncated},
    };
    for (const Case& c : cases) {
        peer.connected.clear();
        if (c.connected) peer.connected = {kFacilitator};
        // Counters are read before each case because they accumulate across the loop.
        const uint32_t before = punch.Rejections().*c.counter;
        EXPECT_EQ(Offer(c.bytes, kFacilitator, c.slot), PRR_DEALLOCATE) << c.name;
        EXPECT_EQ(punch.Rejections().*c.counter, before + 1) << c.name;
        EXPECT_EQ(punch.GetRecordCount(), 0u) << c.name;
    }

    // A connected system flooding times gets a bounded number of records.
    peer.connected = {kFacilitator};
    // Identical times are not merged: 3 × kMaxRecords offers leave kMaxRecords records, and every
    // one after that is counted, 2 × kMaxRecords in all.
    for (uint32_t i = 0; i < 3 * NatPunchthrough::kMaxRecords; ++i) Offer(expect, kFacilitator);
    EXPECT_EQ(punch.GetRecordCount(), NatPunchthrough::kMaxRecords);
    EXPECT_EQ(punch.Rejections().tooManyRecords, 2 * NatPunchthrough::kMaxRecords);
}

}  // namespace
}  // namespace velt
