// Global 3D text labels, pickups and actors: their pools, the messages they write, their steps of
// the streaming pass, and the two client reports about them (a pickup walked into, an actor hurt).

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "net/compression/StringCompressor.h"
#include "server/protocol/WorldReports.h"
#include "tests/server/dispatch_fixture.h"

namespace velt::test {
namespace {

// The fields of a label-create message, in the order DecodeLabel reads them.
struct DecodedLabel {
    uint16_t id = 0;
    uint32_t colour = 0;
    float x = 0, y = 0, z = 0, drawDistance = 0;
    uint8_t testLOS = 0;
    uint16_t attachedPlayer = 0, attachedVehicle = 0;
    std::string text;
};

// Reads one label-create message field by field and then the compressed text. A field read in the
// wrong order or width shifts every later one, so the fixed fields here must match the writer
// exactly. The last check requires the text to end the message, with less than 8 left over in the
// reader.
DecodedLabel DecodeLabel(const FakeNetServer::Message& m) {
    Reader r(m);
    DecodedLabel l;
    l.id = r.Get<uint16_t>();
    l.colour = r.Get<uint32_t>();
    l.x = r.Get<float>();
    l.y = r.Get<float>();
    l.z = r.Get<float>();
    l.drawDistance = r.Get<float>();
    l.testLOS = r.Get<uint8_t>();
    l.attachedPlayer = r.Get<uint16_t>();
    l.attachedVehicle = r.Get<uint16_t>();
    // The buffer is far larger than any text these tests send (at most 20000 bytes), so the buffer
    // never limits DecodeString.
    std::vector<char> text(70000);
    EXPECT_TRUE(StringCompressor::Instance()->DecodeString(text.data(), int32_t(text.size()), r.bs));
    // The text is taken up to its first NUL, which is why the byte-value case below starts at 1.
    l.text = text.data();
    EXPECT_LT(r.Left(), 8);
    return l;
}

// Every test starts with a 100-metre stream distance, one filterscript "fs" named both in the
// script settings and in the console variable, and player marker mode 0.
class WorldEntitiesTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        // This 100 m is the edge the pickup and actor tests probe: a pickup exactly 100 m away on
        // the ground streams in, while one 100.01 m away does not.
        settings_.streamDistance = 100.0f;
        scripts_.filterScriptFiles = {"fs"};
        console_->SetStringVariable("filterscripts", "fs");
        StartProtocol();
        // No map-marker packet may slip in between the messages these tests read.
        game_->world.playerMarkerMode = 0;
    }

    TextLabelPool& labels() { return *game_->GetTextLabelPool(); }
    PickupPool& pickups() { return *game_->GetPickupPool(); }
    ActorPool& actors() { return *game_->GetActorPool(); }

    // The world's messages sent since the last clear, in order, as "rpc>slot" (rpc ids 36 label,
    // 58 label gone, 95 pickup, 63 pickup gone, 171 actor, 172 actor gone, 173 animation, ...).
    std::vector<std::string> WorldRpcs() const {
        // Only these ids count towards the sequences the tests compare.
        static const std::set<uint8_t> kWorld = {
            RPC_TextLabelCreate, RPC_TextLabelDelete, RPC_PickupCreate,        RPC_PickupDestroy,
            RPC_ActorStreamIn,   RPC_ActorStreamOut,  RPC_ActorAnimationApply, RPC_ActorAnimationClear,
            RPC_ActorHealthSet,  RPC_ActorPosSet};
        std::vector<std::string> out;
        for (const FakeNetServer::Message& m : net_->sent) {
            if (!m.isRpc || kWorld.count(m.rpcId) == 0) continue;
            // Every counted world message must go reliable-ordered on channel 2, so a wrong one
            // fails the test at once instead of only changing the sequence.
            EXPECT_EQ(m.reliability, RELIABILITY_RELIABLE_ORDERED);
            EXPECT_EQ(m.channel, 2);
            // For example, a label create (36) sent to the player in slot 4 becomes "36>4".
            out.push_back(std::to_string(m.rpcId) + ">" +
                          std::to_string(net_->GetIndexFromPlayerID(m.target)));
        }
        return out;
    }
    // Empties both the sent messages and the recorded script calls, so each later check sees only
    // what the following steps produced.
    void Clear() {
        net_->sent.clear();
        scripts_.Clear();
    }
    // Records the new position and then runs that player's own streaming pass, so what is streamed
    // in reflects the move at once; z defaults to 10.
    void MoveTo(uint16_t id, float x, float y, float z = 10.0f) {
        player(id)->UpdatePosition(x, y, z, false);
        player(id)->Streaming().Pass();
    }
};

using Seq = std::vector<std::string>;

// ---- labels ---------------------------------------------------------------------------------------

TEST_F(WorldEntitiesTest, LabelShowsAtOnceToPlayersInPlayWithinItsDrawDistance) {
    // Player 0 stands exactly at the 30 m draw distance, player 1 half a metre beyond it, player 2
    // has no position, player 3 is spectating, and player 4 is 1.4 m from the label but in world
    // 5. The creation below reaches only 0 and 4.
    JoinAt(0, "Near", 0.0f, 30.0f, 10.0f);
    JoinAt(1, "Far", 0.0f, 30.5f, 10.0f);
    Join(2, "NoState");
    JoinAt(3, "Watching", 0.0f, 0.0f, 10.0f);
    player(3)->SetState(PLAYER_STATE_SPECTATING);
    JoinAt(4, "OtherWorld", 1.0f, 1.0f, 10.0f);
    pool()->SetVirtualWorld(4, 5);
    Clear();

    // The last two arguments are the world (0) and the line-of-sight flag (1); the decoded testLOS
    // field carries the flag.
    const uint16_t id = labels().Create("{FF0000}Hello", 0x11223344, {0.0f, 0.0f, 10.0f}, 30.0f, 0, 1);
    ASSERT_EQ(id, 0);
    // The world is left to the player's next pass, which takes it out again.
    EXPECT_EQ(WorldRpcs(), (Seq{"36>0", "36>4"}));
    const DecodedLabel l = DecodeLabel(RpcsTo(0, RPC_TextLabelCreate).at(0));
    EXPECT_EQ(l.id, 0);
    EXPECT_EQ(l.colour, 0x11223344u);
    EXPECT_EQ((std::vector<float>{l.x, l.y, l.z, l.drawDistance}),
              (std::vector<float>{0.0f, 0.0f, 10.0f, 30.0f}));
    EXPECT_EQ(l.testLOS, 1);
    // 0xFFFF in both attachment fields marks a label that is attached to nothing.
    EXPECT_EQ(l.attachedPlayer, 0xFFFF);
    EXPECT_EQ(l.attachedVehicle, 0xFFFF);
    EXPECT_EQ(l.text, "{FF0000}Hello");
    Clear();
    // Player 4's own pass compares worlds and takes the label away again.
    player(4)->Streaming().Pass();
    EXPECT_EQ(WorldRpcs(), (Seq{"58>4"}));
}

TEST_F(WorldEntitiesTest, LabelIdsAreReusedAndThe1025thIsRefused) {
    // Ids are handed out in order from 0 until the pool is full, and the next Create returns
    // kNoLabel.
    for (int i = 0; i < kMaxLabels; ++i) ASSERT_EQ(labels().Create("", 0, {}, 10.0f, 0, 0), i);
    EXPECT_EQ(labels().Create("x", 0, {}, 10.0f, 0, 0), kNoLabel);
    // Delete answers 1 only for a label in use. A second Delete of 5 and a Delete of 1024 both
    // answer 0, and the freed 5 is the id the next Create takes.
    EXPECT_EQ(labels().Delete(5), 1);
    EXPECT_EQ(labels().Delete(5), 0);
    EXPECT_EQ(labels().Delete(1024), 0);
    EXPECT_EQ(labels().Create("again", 0, {}, 10.0f, 0, 0), 5);
}

TEST_F(WorldEntitiesTest, LabelTextsOfAnyLengthTravelWholeUpToWhatTheLengthFieldCarries) {
    JoinAt(0, "Reader", 0.0f, 0.0f);
    std::string every;
    // Byte 0 is left out because the decoded text is cut at the first NUL.
    for (int c = 1; c < 256; ++c) every.push_back(char(c));
    std::string prose;
    while (prose.size() < 6000) prose += "the quick brown fox jumps over the lazy dog ";
    struct Case {
        const char* what;
        std::string text;
        bool whole;
    };
    const Case cases[] = {
        {"empty", "", true},
        {"every byte value", every, true},
        {"6000 characters of prose", prose, true},
        // Its code would overflow the 16-bit bit count: the longest prefix that fits travels.
        {"20000 rare bytes", std::string(20000, '\x01'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clear();
        const uint16_t id = labels().Create(c.text.c_str(), 0, {0.0f, 0.0f, 10.0f}, 5.0f, 0, 0);
        // The pool keeps the whole text, even in the case whose message can carry only a prefix of
        // it.
        EXPECT_EQ(labels().Get(id)->text.size(), c.text.size());  // kept whole
        auto sent = RpcsTo(0, RPC_TextLabelCreate);
        ASSERT_EQ(sent.size(), 1u);
        const std::string got = DecodeLabel(sent[0]).text;
        // A cut text must still be a true prefix of the original and longer than 1000 characters.
        EXPECT_TRUE(c.whole ? got == c.text : (got.size() > 1000 && c.text.compare(0, got.size(), got) == 0))
            << got.size() << " of " << c.text.size();
        // Deleting frees the id again, so each case creates the same id and player 0 gets exactly
        // one create.
        labels().Delete(id);
    }
}

TEST_F(WorldEntitiesTest, DeleteAndUpdateReachExactlyThePlayersWhoHaveTheLabel) {
    JoinAt(0, "Holder", 0.0f, 0.0f);
    // At 500 m, player 1 is beyond the 20 m draw distance and never holds the label, so no update
    // reaches him.
    JoinAt(1, "Away", 500.0f, 0.0f);
    const uint16_t id = labels().Create("old", 0x01020304, {0.0f, 0.0f, 10.0f}, 20.0f, 0, 0);
    Clear();

    // An update reaches the holders as a delete followed by a fresh create that carries the new
    // colour and text.
    labels().UpdateText(id, 0xAABBCCDD, "new text");
    EXPECT_EQ(WorldRpcs(), (Seq{"58>0", "36>0"}));
    const DecodedLabel l = DecodeLabel(RpcsTo(0, RPC_TextLabelCreate).at(0));
    EXPECT_EQ(l.text, "new text");
    EXPECT_EQ(l.colour, 0xAABBCCDDu);

    Clear();
    // Id 7 is not in use; that this sends nothing shows in the single delete expected below.
    labels().UpdateText(7, 0, "nobody");  // not in use
    EXPECT_EQ(labels().Delete(id), 1);
    EXPECT_EQ(WorldRpcs(), (Seq{"58>0"}));
    // Deleting also clears the holder's streamed-in record.
    EXPECT_FALSE(player(0)->Streaming().IsLabelStreamedIn(id));
    EXPECT_EQ(labels().Create("reused", 0, {900.0f, 0.0f, 0.0f}, 1.0f, 0, 0), id);
}

TEST_F(WorldEntitiesTest, AFreeLabelIsSeenInItsWorldWithinItsDrawDistanceInThreeDimensions) {
    JoinAt(0, "Viewer", 500.0f, 500.0f);
    // A free label at the origin in world 2 with a 30 m draw distance, measured in three
    // dimensions. Standing 18 m and 24 m aside gives sqrt(18² + 24²) = 30, which still counts,
    // while 24.1 m does not.
    const uint16_t id = labels().Create("here", 0, {0.0f, 0.0f, 0.0f}, 30.0f, 2, 0);
    struct Case {
        const char* what;
        float x, y, z;
        int32_t world;
        bool shown;
    };
    const Case cases[] = {
        {"straight above at the draw distance", 0.0f, 0.0f, 30.0f, 2, true},
        {"higher than the draw distance", 0.0f, 0.0f, 30.01f, 2, false},
        {"in another world", 0.0f, 0.0f, 1.0f, 0, false},
        {"aside, inside", 18.0f, 24.0f, 0.0f, 2, true},
        {"aside, outside", 18.0f, 24.1f, 0.0f, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The world is set before the move so that the pass inside MoveTo judges the new world.
        pool()->SetVirtualWorld(0, c.world);
        MoveTo(0, c.x, c.y, c.z);
        EXPECT_EQ(player(0)->Streaming().IsLabelStreamedIn(id), c.shown);
    }
}

TEST_F(WorldEntitiesTest, AnAttachedLabelFollowsWhatItIsAttachedTo) {
    JoinAt(0, "Viewer", 0.0f, 0.0f);
    // The carrier stands 50 m from the viewer, inside the 100 m stream distance, so the viewer
    // streams him in below.
    JoinAt(1, "Carrier", 50.0f, 0.0f);
    JoinAt(2, "FarAway", 900.0f, 900.0f);
    const uint16_t vehicle = game_->GetVehiclePool()->New(411, {0.0f, 0.0f, 10.0f}, 0.0f, 1, 1, -1);
    // Far from everybody where it stands.
    const uint16_t id = labels().Create("tag", 0, {5000.0f, 5000.0f, 0.0f}, 10.0f, 0, 0);
    player(0)->Streaming().Pass();
    ASSERT_TRUE(player(0)->Streaming().IsPlayerStreamedIn(1));
    ASSERT_FALSE(player(0)->Streaming().IsLabelStreamedIn(id));

    // Each refused attachment answers 0 and leaves the label unattached, as the check after them
    // shows.
    EXPECT_EQ(labels().AttachToPlayer(id, 3, {0.0f, 0.0f, 1.0f}), 0);  // not connected
    EXPECT_EQ(labels().AttachToPlayer(id, 1000, {}), 0);
    EXPECT_EQ(labels().AttachToVehicle(id, 1999, {}), 0);  // no such vehicle
    EXPECT_EQ(labels().AttachToPlayer(9, 1, {}), 0);       // no such label
    EXPECT_EQ(labels().Get(id)->attachedPlayer, kLabelNotAttached);

    Clear();
    // The viewer is 50 m from the carrier, far past the 10 m draw distance, yet his next pass
    // still shows the label.
    EXPECT_EQ(labels().AttachToPlayer(id, 1, {0.0f, 0.0f, 1.5f}), 1);
    EXPECT_TRUE(WorldRpcs().empty());  // nobody had it to be told again
    for (uint16_t viewer : {0, 1, 2}) player(viewer)->Streaming().Pass();
    // Shown where the carrier is streamed in, never to the carrier himself.
    EXPECT_EQ(WorldRpcs(), (Seq{"36>0"}));
    EXPECT_EQ(DecodeLabel(RpcsTo(0, RPC_TextLabelCreate).at(0)).attachedPlayer, 1);

    // A vehicle attachment besides keeps the player's, which still decides; both are sent again.
    Clear();
    EXPECT_EQ(labels().AttachToVehicle(id, vehicle, {0.0f, 0.0f, 2.0f}), 1);
    EXPECT_EQ(WorldRpcs(), (Seq{"58>0", "36>0"}));
    const DecodedLabel l = DecodeLabel(RpcsTo(0, RPC_TextLabelCreate).at(0));
    EXPECT_EQ((std::vector<uint32_t>{l.attachedPlayer, l.attachedVehicle}),
              (std::vector<uint32_t>{1, vehicle}));
    // The z field carries the newest offset, the vehicle's 2.0, not the player offset of 1.5.
    EXPECT_EQ(l.z, 2.0f);
    // Moving the carrier 500 m away takes him out of the viewer's stream, and the viewer's next
    // pass takes the label away with him.
    MoveTo(1, 500.0f, 0.0f);
    Clear();
    player(0)->Streaming().Pass();
    EXPECT_EQ(WorldRpcs(), (Seq{"58>0"}));
}

// ---- pickups --------------------------------------------------------------------------------------

TEST_F(WorldEntitiesTest, PickupsStreamByGroundDistanceInTheirWorldOrInEvery) {
    // Pickup 0 is in world 0, pickup 1 is in every world 5000 m up, and pickup 2 is in world 3.
    // Distance is measured on the ground, so pickup 1's height never keeps it out.
    JoinAt(0, "Walker", 1000.0f, 1000.0f);
    ASSERT_EQ(pickups().Create(1239, 2, {0.0f, 0.0f, 10.0f}, 0), 0);
    ASSERT_EQ(pickups().Create(1240, 3, {0.0f, 0.0f, 5000.0f}, kEveryWorld), 1);  // high above
    ASSERT_EQ(pickups().Create(1241, 4, {0.0f, 0.0f, 10.0f}, 3), 2);
    struct Case {
        const char* what;
        float y;
        int32_t world;
        std::vector<bool> streamed;
    };
    // The player walks along y away from the pickups at the origin. At 100 m, equal to the stream
    // distance, a pickup still counts; at 100.01 m it does not. In world 77 only the every-world
    // pickup is seen.
    const Case cases[] = {
        {"at the stream distance, world 0", 100.0f, 0, {true, true, false}},
        {"in world 3", 100.0f, 3, {false, true, true}},
        {"in world 77", 10.0f, 77, {false, true, false}},
        {"just beyond", 100.01f, 3, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pool()->SetVirtualWorld(0, c.world);
        MoveTo(0, 0.0f, c.y);
        for (uint16_t id = 0; id < 3; ++id)
            EXPECT_EQ(player(0)->Streaming().IsPickupStreamedIn(id), c.streamed[id]) << id;
    }

    Clear();
    pool()->SetVirtualWorld(0, 0);
    // Back in world 0 and beside the pickups, pickups 0 and 1 come in, while pickup 2 stays out in
    // world 3.
    MoveTo(0, 1.0f, 1.0f);
    EXPECT_EQ(WorldRpcs(), (Seq{"95>0", "95>0"}));
    // The second create is the one for pickup 1.
    const FakeNetServer::Message in = RpcsTo(0, RPC_PickupCreate).at(1);
    const std::vector<uint8_t> expected = {
        1, 0, 0, 0, 0xD8, 4, 0, 0, 3, 0,    0,    0,
        0, 0, 0, 0, 0,    0, 0, 0, 0, 0x40, 0x9C, 0x45};  // id 1, 1240, type 3, 0, 0, 5000
    EXPECT_EQ(in.bytes, expected);
    // The message is exactly these 24 bytes, with no trailing bits.
    EXPECT_EQ(in.bits, 24 * 8);
}

TEST_F(WorldEntitiesTest, DestroyingAPickupTellsOnlyItsHoldersAndLowersTheHighestId) {
    JoinAt(0, "Holder", 0.0f, 0.0f);
    JoinAt(1, "Elsewhere", 0.0f, 0.0f);
    // Player 1 stands at the same place but in world 4, so no pickup from world 0 ever reaches
    // him.
    pool()->SetVirtualWorld(1, 4);
    for (int i = 0; i < 4; ++i) pickups().Create(1239, 2, {1.0f, 1.0f, 1.0f}, 0);
    player(0)->Streaming().Pass();
    player(1)->Streaming().Pass();
    // GetUpperIndex is the highest id in use, here 3 after four creates.
    EXPECT_EQ(pickups().GetUpperIndex(), 3);

    Clear();
    EXPECT_EQ(pickups().Destroy(3), 1);
    EXPECT_EQ(WorldRpcs(), (Seq{"63>0"}));
    // The destroy message is the id alone, written as four bytes.
    EXPECT_EQ(RpcsTo(0, RPC_PickupDestroy).at(0).bytes, (std::vector<uint8_t>{3, 0, 0, 0}));
    EXPECT_EQ(pickups().GetUpperIndex(), 2);
    // The already destroyed 3, a negative id and ids past the pool all answer 0.
    for (int32_t bad : {3, -1, 4096, 1 << 16}) EXPECT_EQ(pickups().Destroy(bad), 0) << bad;
    for (int32_t id : {0, 1, 2}) pickups().Destroy(id);
    EXPECT_EQ(pickups().GetUpperIndex(), 0);

    // The pool refills from 0 up to kMaxPickups, and the next Create returns kNoPickup.
    for (int i = 0; i < kMaxPickups; ++i) ASSERT_EQ(pickups().Create(1, 1, {}, 0), i);
    EXPECT_EQ(pickups().Create(1, 1, {}, 0), kNoPickup);
}

TEST_F(WorldEntitiesTest, ADeathTakesEveryPickupAwayUntilTheNextPass) {
    JoinAt(0, "Dying", 0.0f, 0.0f);
    pickups().Create(1239, 2, {1.0f, 1.0f, 1.0f}, 0);
    pickups().Create(1239, 2, {2.0f, 2.0f, 1.0f}, 0);
    player(0)->Streaming().Pass();
    Clear();
    // The death alone sends both destroys, without waiting for a pass; kNoPlayer stands as the
    // killer.
    player(0)->Die(0, kNoPlayer);
    EXPECT_EQ(WorldRpcs(), (Seq{"63>0", "63>0"}));
    Clear();
    player(0)->Streaming().Pass();
    EXPECT_EQ(WorldRpcs(), (Seq{"95>0", "95>0"}));
}

// ---- actors ---------------------------------------------------------------------------------------

TEST_F(WorldEntitiesTest, ALateStreamerGetsTheActorAndOnlyAKeptAnimation) {
    // The filterscript exports OnActorStreamIn, so each stream-in is recorded as a call with the
    // actor id and the player id.
    scripts_.filterScriptPublics["fs"]["OnActorStreamIn"] = 1;
    JoinAt(0, "Late", 900.0f, 900.0f);
    ASSERT_EQ(actors().Create(121, {1.0f, 2.0f, 3.0f}, 90.0f), 0);
    ASSERT_EQ(actors().Create(20001, {1.0f, 2.0f, 3.0f}, 0.0f), 1);  // a custom skin nobody knows
    ASSERT_EQ(actors().Create(7, {1.0f, 2.0f, 3.0f}, 0.0f), 2);
    // Actor 0 sets the first animation flag and actor 2 the last one, while actor 1 sets none.
    // Only actors 0 and 2 send their animation again to a player who streams them in late.
    actors().GetAt(0)->ApplyAnimation("PED", "WALK_player", 4.1f, true, false, true, false, 250);
    actors().GetAt(1)->ApplyAnimation("PED", "IDLE_chat", 4.1f, false, false, false, false, 0);
    actors().GetAt(2)->ApplyAnimation("PED", "KO_shot_front", 4.1f, false, false, false, true, 0);
    Clear();

    MoveTo(0, 0.0f, 0.0f);
    // Each actor's stream-in comes first, and its kept animation follows right after it.
    EXPECT_EQ(WorldRpcs(), (Seq{"171>0", "173>0", "171>0", "171>0", "173>0"}));
    EXPECT_EQ(CallsNamed("OnActorStreamIn"),
              (std::vector<std::string>{"fs:OnActorStreamIn(0,0)", "fs:OnActorStreamIn(1,0)",
                                        "fs:OnActorStreamIn(2,0)"}));
    auto in = RpcsTo(0, RPC_ActorStreamIn);
    // id, model, custom model, x, y, z, angle, health, invulnerable: 31 bytes.
    const std::vector<uint8_t> block0 = {0, 0,    121,  0,    0, 0, 0,    0,    0, 0,    0,
                                         0, 0x80, 0x3F, 0,    0, 0, 0x40, 0,    0, 0x40, 0x40,
                                         0, 0,    0xB4, 0x42, 0, 0, 0xC8, 0x42, 1};
    EXPECT_EQ(in.at(0).bytes, block0);
    EXPECT_EQ(in.at(0).bits, 31 * 8);
    // Actor 1's message starts with its id, and the two 32-bit fields after it are expected to be
    // 0 for its unknown skin.
    Reader custom(in.at(1));
    EXPECT_EQ(custom.Get<uint16_t>(), 1);
    EXPECT_EQ(custom.Get<int32_t>(), 0);
    EXPECT_EQ(custom.Get<int32_t>(), 0);

    // The animation message holds the actor id, the library and the name (each with a one-byte
    // length), the delta, the four flags and the time, with nothing left after.
    Reader anim(RpcsTo(0, RPC_ActorAnimationApply).at(0));
    EXPECT_EQ(anim.Get<uint16_t>(), 0);
    EXPECT_EQ(anim.Text(anim.Get<uint8_t>()), "PED");
    EXPECT_EQ(anim.Text(anim.Get<uint8_t>()), "WALK_player");
    EXPECT_EQ(anim.Get<float>(), 4.1f);
    EXPECT_EQ((std::vector<bool>{anim.Get<bool>(), anim.Get<bool>(), anim.Get<bool>(), anim.Get<bool>()}),
              (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(anim.Get<int32_t>(), 250);
    EXPECT_EQ(anim.Left(), 0);
}

TEST_F(WorldEntitiesTest, ActorChangesReachItsStreamersAndTheKeptAnimationFollowsTheLastOne) {
    JoinAt(0, "Streamer", 0.0f, 0.0f);
    // Player 1 at 900 m holds nothing, so changes reach only player 0.
    JoinAt(1, "Away", 900.0f, 0.0f);
    const uint16_t id = actors().Create(50, {0.0f, 0.0f, 0.0f}, 0.0f);
    player(0)->Streaming().Pass();
    Actor* actor = actors().GetAt(id);
    Clear();

    actor->SetHealth(42.5f);
    // The 100-character name is longer than an animation name may be; the length byte read below
    // shows it was cut to kMaxActorAnimationName.
    actor->ApplyAnimation("PED", std::string(100, 'n').c_str(), 1.0f, true, false, false, false, 0);
    EXPECT_EQ(WorldRpcs(), (Seq{"178>0", "173>0"}));
    Reader health(RpcsTo(0, RPC_ActorHealthSet).at(0));
    EXPECT_EQ(health.Get<uint16_t>(), id);
    EXPECT_EQ(health.Get<float>(), 42.5f);
    Reader anim(RpcsTo(0, RPC_ActorAnimationApply).at(0));
    anim.Get<uint16_t>();
    anim.Text(anim.Get<uint8_t>());
    EXPECT_EQ(anim.Get<uint8_t>(), kMaxActorAnimationName);  // cut

    // A one-off animation replaces the kept one; clearing drops it too.
    actor->ApplyAnimation("PED", "shrug", 1.0f, false, false, false, false, 0);
    EXPECT_FALSE(actor->HasKeptAnimation());
    // "sit" sets the first flag, so it is kept until ClearAnimations, which sends 174 and drops
    // it.
    actor->ApplyAnimation("PED", "sit", 1.0f, true, false, false, false, 0);
    Clear();
    actor->ClearAnimations();
    EXPECT_EQ(WorldRpcs(), (Seq{"174>0"}));
    EXPECT_FALSE(actor->HasKeptAnimation());
    Clear();
    // Player 1 streams the actor in late; since no animation is kept, only the stream-in reaches
    // him.
    MoveTo(1, 0.0f, 0.0f);
    EXPECT_EQ(WorldRpcs(), (Seq{"171>1"}));
}

TEST_F(WorldEntitiesTest, ActorsStreamByGroundDistanceInTheirWorldUpTo51) {
    JoinAt(0, "Viewer", 0.0f, 0.0f, 10.0f);
    // Sixty actors stand 100 m away on the ground (60 by 80) and 3000 m up. Height does not count,
    // and only the first 51, ids 0 to 50, stream in.
    for (int i = 0; i < 60; ++i) actors().Create(1, {60.0f, 80.0f, 3000.0f}, 0.0f);
    player(0)->Streaming().Pass();
    EXPECT_TRUE(player(0)->Streaming().IsActorStreamedIn(50));
    EXPECT_FALSE(player(0)->Streaming().IsActorStreamedIn(51));

    // Actor 0 leaves for world 9 and actor 1 moves to 80.01 m, just past the 100 m stream
    // distance, so both go out in the next pass.
    actors().SetVirtualWorld(0, 9);
    actors().GetAt(1)->SetPosition({60.0f, 80.01f, 0.0f});
    player(0)->Streaming().Pass();
    EXPECT_FALSE(player(0)->Streaming().IsActorStreamedIn(0));
    EXPECT_FALSE(player(0)->Streaming().IsActorStreamedIn(1));
    // The two freed places go to the first two waiting.
    EXPECT_TRUE(player(0)->Streaming().IsActorStreamedIn(52));
    EXPECT_FALSE(player(0)->Streaming().IsActorStreamedIn(53));
    // Below the cap again, a download still holds every stream-in back.
    actors().Destroy(2);
    // Actor 0 returns to world 0, but while the player downloads no actor streams in. Once the
    // download ends, the next pass brings actor 0 in.
    actors().SetVirtualWorld(0, 0);
    player(0)->SetDownloading(true);
    player(0)->Streaming().Pass();
    EXPECT_FALSE(player(0)->Streaming().IsActorStreamedIn(0));
    player(0)->SetDownloading(false);
    player(0)->Streaming().Pass();
    EXPECT_TRUE(player(0)->Streaming().IsActorStreamedIn(0));
}

TEST_F(WorldEntitiesTest, DestroyingAnActorStreamsItOutEverywhereEvenWhenAScriptDestroysItAgain) {
    // The gamemode exports OnActorStreamOut, so the hook below runs once for each holder of the
    // destroyed actor.
    scripts_.gameModePublics["OnActorStreamOut"] = 1;
    JoinAt(0, "A", 0.0f, 0.0f);
    JoinAt(1, "B", 0.0f, 0.0f);
    JoinAt(2, "Far", 900.0f, 0.0f);
    actors().Create(1, {}, 0.0f);
    const uint16_t id = actors().Create(1, {}, 0.0f);
    for (uint16_t p : {0, 1, 2}) player(p)->Streaming().Pass();
    std::vector<int> nested;
    std::vector<uint16_t> created;
    // During each stream-out callback, the script tries to destroy the same actor again and then
    // creates a new one.
    scripts_.onRun = [&](ScriptCall& call) {
        if (call.name != "OnActorStreamOut") return;
        nested.push_back(actors().Destroy(id));
        created.push_back(actors().Create(2, {}, 0.0f));
    };
    Clear();

    // Only players 0 and 1 held actor 1; player 2 at 900 m gets no message.
    EXPECT_EQ(actors().Destroy(id), 1);
    EXPECT_EQ(WorldRpcs(), (Seq{"172>0", "172>1"}));
    EXPECT_EQ(CallsNamed("OnActorStreamOut"),
              (std::vector<std::string>{"gm:OnActorStreamOut(1,0)", "gm:OnActorStreamOut(1,1)"}));
    // Both nested destroys answer 0 while the outer destroy is still running.
    EXPECT_EQ(nested, (std::vector<int>{0, 0}));
    // Actors the scripts made meanwhile took other ids and are still there.
    EXPECT_EQ(created, (std::vector<uint16_t>{2, 3}));
    EXPECT_FALSE(actors().Exists(id));
    EXPECT_TRUE(actors().Exists(3));
    // Ids 2 and 3 survive, so the highest id in use is 3.
    EXPECT_EQ(actors().GetUpperIndex(), 3);
    // The hook is removed before the cleanup, so the destroys below start no more script work.
    scripts_.onRun = nullptr;
    for (uint16_t other : {3, 2, 0}) actors().Destroy(other);
    // With every actor gone, the highest index reads 0 and the next actor takes id 0.
    EXPECT_EQ(actors().GetUpperIndex(), 0);
    EXPECT_EQ(actors().Create(5, {}, 0.0f), 0);
}

// ---- the pass -------------------------------------------------------------------------------------

TEST_F(WorldEntitiesTest, OnePassBringsLabelsThenPickupsThenActorsAndTakesThemAwayInTheSameOrder) {
    JoinAt(0, "Walker", 500.0f, 0.0f);
    // The actor, pickup and label are created in the reverse of the pass's order, so the sequence
    // below comes from the pass and not from the order of creation.
    actors().Create(1, {2.0f, 0.0f, 10.0f}, 0.0f);
    pickups().Create(1239, 2, {1.0f, 0.0f, 10.0f}, 0);
    labels().Create("sign", 0, {0.0f, 0.0f, 10.0f}, 50.0f, 0, 0);
    Clear();
    // The player moves from 500 m to the origin and back; each pass sends labels first, then
    // pickups, then actors.
    MoveTo(0, 0.0f, 0.0f);
    EXPECT_EQ(WorldRpcs(), (Seq{"36>0", "95>0", "171>0"}));
    Clear();
    MoveTo(0, 500.0f, 0.0f);
    EXPECT_EQ(WorldRpcs(), (Seq{"58>0", "63>0", "172>0"}));
}

// ---- client reports -------------------------------------------------------------------------------

Payload PickupReport(int32_t pickup) {
    BitStream bs;
    bs.Write(pickup);
    return PayloadOf(bs);
}

TEST_F(WorldEntitiesTest, APickupReportReachesTheScriptsOnlyForAPickupInUse) {
    scripts_.gameModePublics["OnPlayerPickUpPickup"] = 1;
    scripts_.filterScriptPublics["fs"]["OnPlayerPickUpPickup"] = 1;
    JoinAt(0, "Picker", 0.0f, 0.0f);
    // Pickups 0 to 3 are created and 2 is destroyed, so 3 is in use and 2 is free.
    for (int i = 0; i < 4; ++i) pickups().Create(1239, 2, {}, 0);
    pickups().Destroy(2);
    Payload cut = PickupReport(3);
    // 24 bits is one byte short of the 32-bit id.
    cut.bits = 24;
    struct Case {
        const char* what;
        Payload payload;
        std::vector<std::string> calls;
    };
    // 65539 would read as 3 if cut to 16 bits, so refusing it shows the id is not wrapped.
    const Case cases[] = {
        {"a pickup in use: gamemode first",
         PickupReport(3),
         {"gm:OnPlayerPickUpPickup(0,3)", "fs:OnPlayerPickUpPickup(0,3)"}},
        {"a freed pickup", PickupReport(2), {}},
        {"negative", PickupReport(-1), {}},
        {"past the pool", PickupReport(4096), {}},
        {"no wrap to a lower id", PickupReport(65536 + 3), {}},
        {"cut short", cut, {}},
        {"empty", Payload{}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scripts_.Clear();
        CallRpc(RPC_PickupPickedUp, 0, c.payload);
        EXPECT_EQ(CallsNamed("OnPlayerPickUpPickup"), c.calls);
    }
    // Not between gamemodes, and not from a slot without a player.
    scripts_.Clear();
    // Slot 5 has no player, and after EndGameMode even a valid report from player 0 reaches no
    // script.
    CallRpc(RPC_PickupPickedUp, 5, PickupReport(3));
    game_->EndGameMode();
    CallRpc(RPC_PickupPickedUp, 0, PickupReport(3));
    EXPECT_TRUE(CallsNamed("OnPlayerPickUpPickup").empty());
}

TEST_F(WorldEntitiesTest, APickupReportCountsOnlyFromWithinReachOfTheLastKnownPosition) {
    scripts_.gameModePublics["OnPlayerPickUpPickup"] = 1;
    const Vector3 at{100.0f, 0.0f, 10.0f};
    // The pickup stands at (100, 0, 10) in world 0. For each case, the player's last record is set
    // and the clock moves on by msSince before the report.
    pickups().Create(1239, 2, at, 0);
    JoinAt(0, "Picker", 0.0f, 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        Vector3 position;     // the player's last record
        uint32_t msSince;     // since that record
        bool serverMovedHim;  // the scripts put him beside the pickup; his client has not caught up
        bool counts;
    };
    // The reach grows with the time since the last record. 40 m away after 500 ms still counts.
    // After 60 s the allowance stops at its cap, so 210 m counts while 220 m does not.
    const Case cases[] = {
        {"beside it", {95.0f, 0.0f, 10.0f}, 0, false, true},
        {"at the edge of the reach", {100.0f - kPickupReachMetres, 0.0f, 10.0f}, 0, false, true},
        {"just beyond it", {99.0f - kPickupReachMetres, 0.0f, 10.0f}, 0, false, false},
        {"above it, out of reach", {100.0f, 0.0f, 510.0f}, 0, false, false},
        {"half a second at speed since", {60.0f, 0.0f, 10.0f}, 500, false, true},
        {"the time counts only up to its cap", {-110.0f, 0.0f, 10.0f}, 60000, false, true},
        {"beyond the capped reach", {-120.0f, 0.0f, 10.0f}, 60000, false, false},
        {"4 km away", {100.0f, -4000.0f, 10.0f}, 100, false, false},
        {"a position of NaN", {nan, 0.0f, 10.0f}, 0, false, false},
        {"far, but the scripts put him beside it", {100.0f, -4000.0f, 10.0f}, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player* p = player(0);
        p->UpdatePosition(c.position.x, c.position.y, c.position.z, false);
        // A server-set position beside the pickup counts even though the last record is 4 km away.
        if (c.serverMovedHim) p->SetServerPosition(at.x + 1.0f, at.y, at.z);
        now_ += c.msSince;
        scripts_.Clear();
        CallRpc(RPC_PickupPickedUp, 0, PickupReport(0));
        EXPECT_EQ(
            CallsNamed("OnPlayerPickUpPickup"),
            c.counts ? std::vector<std::string>{"gm:OnPlayerPickUpPickup(0,0)"} : std::vector<std::string>{});
        // His next record, far from where he was put, ends the server's claim on his position.
        now_ += 10000;
        p->UpdatePosition(-5000.0f, 0.0f, 10.0f, false);
    }
    // Five dropped: the log names the first, the second and the fourth.
    std::vector<std::string> dropped;
    // Five cases are dropped, but only three lines reach the log; the third names a running count
    // of 4.
    for (const std::string& line : LogLines())
        if (line.find("[pickup] dropped") != std::string::npos) dropped.push_back(line);
    ASSERT_EQ(dropped.size(), 3u);
    // The first drop is the "just beyond" case. Its line names the pickup, the player, the
    // distance and the count so far.
    EXPECT_NE(
        dropped[0].find("[pickup] dropped a report of pickup 0 from Picker (id 0), 16 m from it (1 dropped)"),
        std::string::npos);
    EXPECT_NE(dropped[2].find("(4 dropped)"), std::string::npos);
}

// The fields in the order the report carries them: the leading bit, the actor id, the amount, the
// weapon and the body part.
Payload ActorDamageReport(bool lead, uint16_t actor, float amount, int32_t weapon, int32_t bodyPart) {
    BitStream bs;
    bs.Write(lead);
    bs.Write(actor);
    bs.Write(amount);
    bs.Write(weapon);
    bs.Write(bodyPart);
    return PayloadOf(bs);
}

TEST_F(WorldEntitiesTest, AnActorDamageReportReachesTheScriptsOnlyForAnExistingActor) {
    scripts_.gameModePublics["OnPlayerGiveDamageActor"] = 0;
    scripts_.filterScriptPublics["fs"]["OnPlayerGiveDamageActor"] = 1;
    JoinAt(0, "Shooter", 0.0f, 0.0f);
    actors().Create(1, {}, 0.0f);
    actors().Create(1, {}, 0.0f);
    // One bit short of a full report.
    Payload cut = ActorDamageReport(false, 1, 5.0f, 24, 3);
    cut.bits -= 1;
    struct Case {
        const char* what;
        Payload payload;
        std::vector<std::string> calls;
    };
    // Actor 2 was never created, and 1000 lies past the pool; neither reaches a script.
    const Case cases[] = {
        // A filterscript that handles it does not keep it from the gamemode.
        {"an actor, the leading bit clear",
         ActorDamageReport(false, 1, 5.0f, 24, 3),
         {"fs:OnPlayerGiveDamageActor(0,1,f,24,3)", "gm:OnPlayerGiveDamageActor(0,1,f,24,3)"}},
        {"the leading bit set",
         ActorDamageReport(true, 0, 5.0f, 24, 3),
         {"fs:OnPlayerGiveDamageActor(0,0,f,24,3)", "gm:OnPlayerGiveDamageActor(0,0,f,24,3)"}},
        {"no such actor", ActorDamageReport(false, 2, 5.0f, 24, 3), {}},
        {"past the pool", ActorDamageReport(false, 1000, 5.0f, 24, 3), {}},
        {"cut short", cut, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        scripts_.Clear();
        CallRpc(RPC_ActorDamage, 0, c.payload);
        EXPECT_EQ(CallsNamed("OnPlayerGiveDamageActor"), c.calls);
    }
    scripts_.Clear();
    // The amount 12.5 arrives as the third argument, a float, printed as f in the call strings
    // above.
    CallRpc(RPC_ActorDamage, 0, ActorDamageReport(false, 1, 12.5f, 24, 3));
    ASSERT_FALSE(scripts_.calls.empty());
    EXPECT_EQ(std::get<float>(scripts_.calls.back().args.at(2)), 12.5f);
}

}  // namespace
}  // namespace velt::test
