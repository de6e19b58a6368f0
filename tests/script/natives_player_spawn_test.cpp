// Player class, spawn and identity natives, called from a real script on a game server whose fake
// transport records every RPC: one table row per native with its main path, a bad or
// disconnected id, and id 65536 + n acting on n; the RPCs compared byte for byte. Then what the
// rows cannot show: leave to spawn as the spawn handler sees it, the name rule, spectating, and
// the pool sizes.

#include "server/natives/PlayerSpawnNatives.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "server/protocol/ClassSpawnDeath.h"
#include "server/shared/GameRpc.h"
#include "tests/script/natives_rows.h"

namespace velt::scripttest {
namespace {

// Rows pass this id as 3, 65539 and 0xFFFF0003, and all three must act on player 3, so only the
// low 16 bits of an id choose the player.
constexpr uint16_t kPlayer = 3;  // the player the rows act on; 0 and 7 are also connected

// Each test starts with players 0, 3 and 7 connected and an empty RPC log, so every comparison
// sees only what its own native calls sent.
class PlayerSpawnNatives : public NativesServerTest {
protected:
    // Player 0 joins through the pool with a serial and a version, which the gpci and
    // GetPlayerVersion checks near the end read back. Players 3 and 7 join through the helper.
    // Clearing the log last drops all the join traffic.
    void SetUp() override {
        NativesServerTest::SetUp();
        // Gives player 0 the transport address that the spawn-handler test later passes as the
        // sender of his spawn RPC.
        net_->AddSlot(0, test::FakeNetServer::AddressOf(0));
        // Connect answers 1 on success, and the fixture is useless without player 0, hence ASSERT
        // rather than EXPECT.
        ASSERT_EQ(game_->GetPlayerPool()->Connect(0, "Zed", "SERIAL-ZED", "0.3.7", false), 1);
        Join(kPlayer, "Alice");
        Join(7, "Bob");
        net_->sent.clear();
    }

    // Drains the recorded RPCs: consecutive calls in the tests below each see only what was sent
    // since the previous one.
    std::vector<Rpc> TakeRpcs() { return scripttest::TakeRpcs(*net_); }
    // The same RPC to every connected player.
    static std::vector<Rpc> ToAll(uint8_t id, const Bytes& payload) {
        // The order 0, 3, 7 is what the comparisons expect, so a broadcast is checked to go out in
        // ascending player id.
        return {{id, 0, payload}, {id, kPlayer, payload}, {id, 7, payload}};
    }

    NativeScript script{"natives_player", ScriptKind::GameMode, -1, nullptr};
};

// Each row holds a native, an argument builder, the result for a good id, the result for a bad id,
// the expected RPCs, and an optional step run before each call. Rows run in order and share state,
// so a getter row reads what the setter row before it stored.
TEST_F(PlayerSpawnNatives, EveryNativeOnGoodBadAndWrappedIds) {
    ScriptMemory& m = script.mem;
    // The 32 cells are filled with -1 so that any write shows. The GetPlayerName row writes
    // "Alice" here and the last line of the test checks it.
    const cell name = m.Alloc(std::vector<cell>(32, -1));
    // Receives version and gpci text. Both rows expect length 0 for player 3, unlike player 0
    // whose serial gives 10 further down.
    const cell other = m.Alloc(std::vector<cell>(32, -1));
    // Five characters, which is the U8(5) length byte in the expected name RPC.
    const cell newName = m.Str("Carol");
    PlayerPool* pool = game_->GetPlayerPool();
    Player* alice = pool->GetAt(kPlayer);
    // A starting colour unlike the one SetPlayerColor writes, so GetPlayerColor's 0xFF00FFAA can
    // only come from that row.
    alice->SetColor(0x11223344);
    // Makes IsPlayerStreamedIn(3, 7) answer 1 while IsPlayerStreamedIn(7, 3) stays 0.
    pool->GetAt(7)->Streaming().StreamInPlayer(kPlayer);
    // Vehicles 1..3 and actors 0..3, so that the ids of the rows name vehicle and actor 3 too.
    for (int i = 0; i < 3; ++i) game_->GetVehiclePool()->New(400 + i, {10.0f, 20.0f, 3.0f}, 0.0f, 1, 1, -1);
    for (int i = 0; i < 4; ++i) game_->GetActorPool()->Create(100, {}, 0.0f);
    pool->GetAt(7)->Streaming().StreamInActor(kPlayer);  // actor 3 for player 7
    alice->Streaming().StreamInActor(2);                 // actor 2 for player 3
    // Spectating a vehicle moves the spectator there, and his streaming pass would stream in the
    // vehicles around it: player 0 sees those of his world already (3 moves to another world).
    for (uint16_t v = 1; v <= 2; ++v) pool->GetAt(0)->Streaming().StreamInVehicle(v, false);
    // No map-marker packet may slip in between the natives' RPCs when a spectator is moved.
    game_->world.playerMarkerMode = 0;
    // Drops the traffic of the streaming and pool setup above, so the first row compares only its
    // own RPC.
    net_->sent.clear();

    // Team 0x104 is passed but the record carries team 4: only the low byte is kept. The weapon
    // and ammo pairs (24, 100), (0, 0), (0, 0) are given interleaved.
    const auto spawnArgs = [](cell id) {
        return std::vector<cell>{id,
                                 0x104,
                                 230,
                                 FloatToCell(1.0f),
                                 FloatToCell(2.0f),
                                 FloatToCell(3.0f),
                                 FloatToCell(45.0f),
                                 24,
                                 100,
                                 0,
                                 0,
                                 0,
                                 0};
    };
    // The wire layout is team byte, skin, custom skin, one zero byte, position, angle, then three
    // weapons followed by three ammo values. For example, the pairs above become weapons 24, 0, 0
    // and ammo 100, 0, 0.
    const auto record = [](uint8_t team, int32_t skin) {
        return Cat({U8(team), U32(skin), U32(0), U8(0), F32(1.0f), F32(2.0f), F32(3.0f), F32(45.0f), U32(24),
                    U32(0), U32(0), U32(100), U32(0), U32(0)});
    };
    // Team 4 from the low byte of 0x104, skin 230. The size assertion pins this layout to
    // SpawnInfo::kSize.
    const Bytes spawnRecord = record(4, 230);
    ASSERT_EQ(spawnRecord.size(), SpawnInfo::kSize);
    // A name the player already holds counts as taken, so renaming to "Carol" twice would fail.
    // Restoring "Alice" before each call lets every good id get result 1 and the broadcast.
    const auto renameBack = [&] {
        if (std::string(pool->GetName(kPlayer)) != "Alice") {
            ASSERT_EQ(pool->SetName(kPlayer, "Alice"), 1);
        }
        net_->sent.clear();
    };
    // GetPlayerTeam first answers 4, the team SetSpawnInfo stored. It answers 5 only after the
    // SetPlayerTeam row runs.
    const std::vector<NativeRow> rows = {
        {"SetSpawnInfo", spawnArgs, 1, 0, {{RPC_SpawnInfoSet, kPlayer, spawnRecord}}},
        {"SpawnPlayer",
         [](cell id) { return std::vector<cell>{id}; },
         1,
         0,
         {{RPC_SpawnRequest, kPlayer, U32(2)}}},
        {"ForceClassSelection",
         [](cell id) { return std::vector<cell>{id}; },
         1,
         0,
         {{RPC_ClassSelectionForce, kPlayer, {}}}},
        {"SetPlayerColor",
         [](cell id) {
             // 0xFF00FFAA does not fit a signed cell. The negative cell must still reach the wire
             // as the same 32 bits and come back unchanged from GetPlayerColor.
             return std::vector<cell>{id, static_cast<cell>(0xFF00FFAAu)};
         },
         1, 0, ToAll(RPC_PlayerColorSet, Cat({U16(kPlayer), U32(0xFF00FFAA)}))},
        {"GetPlayerColor",
         [](cell id) { return std::vector<cell>{id}; },
         static_cast<cell>(0xFF00FFAAu),
         0,
         {}},
        {"SetPlayerVirtualWorld",
         [](cell id) {
             // World 77 is what the GetPlayerVirtualWorld row reads back after this row.
             return std::vector<cell>{id, 77};
         },
         1,
         0,
         {{RPC_PlayerVirtualWorldSet, kPlayer, U32(77)}},
         [&] {
             // Puts the world back to 0 and drops that traffic before each call, so every good id
             // starts from the same state.
             game_->GetPlayerPool()->SetVirtualWorld(kPlayer, 0);
             net_->sent.clear();
         }},
        {"GetPlayerVirtualWorld", [](cell id) { return std::vector<cell>{id}; }, 77, 0, {}},
        {"GetPlayerTeam", [](cell id) { return std::vector<cell>{id}; }, 4, -1, {}},
        {"SetPlayerTeam",
         [](cell id) {
             // 0x305 goes out as team byte 5, again the low byte only. GetPlayerTeam then answers
             // 5.
             return std::vector<cell>{id, 0x305};
         },
         1, 0, ToAll(RPC_PlayerTeamSet, Cat({U16(kPlayer), U8(5)}))},
        {"GetPlayerTeam", [](cell id) { return std::vector<cell>{id}; }, 5, -1, {}},
        {"GetPlayerCustomSkin",
         [](cell id) { return std::vector<cell>{id}; },
         20005,
         0,
         {},
         [&] { game_->GetPlayerPool()->GetAt(kPlayer)->SetSkin(230, 20005); }},
        {"GetPlayerSkin", [](cell id) { return std::vector<cell>{id}; }, 230, 0, {}},
        // The player has spawn information: his streamers (player 7), then he himself, hear of it.
        {"SetPlayerSkin",
         [](cell id) {
             // With a spawn record present, the skin goes to player 7 (who streams player 3), then
             // to player 3, then as a fresh spawn record. That record carries team 5 from the
             // SetPlayerTeam row and skin 299.
             return std::vector<cell>{id, 299};
         },
         1,
         0,
         {{RPC_PlayerSkinSet, 7, Cat({U16(kPlayer), U32(299), U32(0)})},
          {RPC_PlayerSkinSet, kPlayer, Cat({U16(kPlayer), U32(299), U32(0)})},
          {RPC_SpawnInfoSet, kPlayer, record(5, 299)}}},
        {"GetPlayerSkin", [](cell id) { return std::vector<cell>{id}; }, 299, 0, {}},
        {"GetPlayerState", [](cell id) { return std::vector<cell>{id}; }, PLAYER_STATE_NONE, 0, {}},
        {"IsPlayerConnected", [](cell id) { return std::vector<cell>{id}; }, 1, 0, {}},
        {"GetPlayerName",
         [&](cell id) {
             // The answer 5 is the length of "Alice" written into the 32-cell buffer.
             return std::vector<cell>{id, name, 32};
         },
         5,
         0,
         {}},
        {"SetPlayerName",
         [&](cell id) {
             // The RPC ends in U8(1) after the name bytes.
             return std::vector<cell>{id, newName};
         },
         1, 0, ToAll(RPC_PlayerNameSet, Cat({U16(kPlayer), U8(5), Bytes{'C', 'a', 'r', 'o', 'l'}, U8(1)})),
         renameBack},
        {"GetPlayerVersion",
         [&](cell id) {
             // Player 3 has no version text, so the written length is 0.
             return std::vector<cell>{id, other, 32};
         },
         0,
         0,
         {}},
        {"gpci",
         [&](cell id) {
             // Like the version row, no serial for player 3 gives 0.
             return std::vector<cell>{id, other, 32};
         },
         0,
         0,
         {}},
        // The player is streamed in for 7; as the viewer, 3 has nobody streamed in.
        {"IsPlayerStreamedIn",
         [](cell id) {
             // Asks whether the swept player is streamed in for viewer 7.
             return std::vector<cell>{id, 7};
         },
         1,
         0,
         {}},
        {"IsPlayerStreamedIn",
         [](cell id) {
             // The reverse direction: viewer is the swept id, target 7. Player 3 streams nobody,
             // so the answer is 0.
             return std::vector<cell>{7, id};
         },
         0,
         0,
         {}},
        // Actor 3 is streamed in for 7 only, actor 2 for 3 only.
        {"IsActorStreamedIn",
         [](cell id) {
             // Actor id swept, viewer 7. Actor 3 exists only because four actors were created.
             return std::vector<cell>{id, 7};
         },
         1,
         0,
         {}},
        {"IsActorStreamedIn",
         [](cell id) {
             // Actor 2 with the swept id as the viewer.
             return std::vector<cell>{2, id};
         },
         1,
         0,
         {}},
        {"SetVehicleVirtualWorld",
         [](cell id) {
             // A negative world is stored as given, and the next row reads back -12.
             return std::vector<cell>{id, -12};
         },
         1,
         0,
         {}},
        {"GetVehicleVirtualWorld", [](cell id) { return std::vector<cell>{id}; }, -12, 0, {}},
        {"TogglePlayerSpectating",
         [](cell id) {
             // Spectating on sends a 32-bit 1 to the player alone.
             return std::vector<cell>{id, 1};
         },
         1,
         0,
         {{RPC_SpectatingToggle, kPlayer, U32(1)}}},
        // A spectator moved runs his streaming pass: the actors above are gone by now, so that
        // only the spectating messages go out.
        {"PlayerSpectateVehicle",
         [](cell id) {
             // Mode 0x102 goes out as byte 2, the low byte.
             return std::vector<cell>{id, 3, 0x102};
         },
         1,
         0,
         {{RPC_SpectateVehicle, kPlayer, Cat({U16(3), U8(2)})}},
         [&] {
             // Removes all actors before each call, so the spectator's streaming pass finds
             // nothing to stream out.
             for (uint16_t actor = 0; actor < 4; ++actor) game_->GetActorPool()->Destroy(actor);
             net_->sent.clear();
         }},
        {"PlayerSpectateVehicle",
         [](cell id) {
             // Here the sweep runs over the vehicle id: 65539 still names vehicle 3 in the RPC,
             // while vehicle 5, 1000 and the others fail with 0.
             return std::vector<cell>{0, id, 1};
         },
         1,
         0,
         {{RPC_SpectateVehicle, 0, Cat({U16(3), U8(1)})}}},
        {"PlayerSpectatePlayer",
         [](cell id) {
             // Target 7, mode 3, sent as a 16-bit id and a mode byte.
             return std::vector<cell>{id, 7, 3};
         },
         1,
         0,
         {{RPC_SpectatePlayer, kPlayer, Cat({U16(7), U8(3)})}}},
        {"PlayerSpectatePlayer",
         [](cell id) {
             // Player 0 watches the swept id, so wrapped ids must still put 3 into the RPC.
             return std::vector<cell>{0, id, 1};
         },
         1,
         0,
         {{RPC_SpectatePlayer, 0, Cat({U16(kPlayer), U8(1)})}}},
    };
    // The bad ids are: 5, which is not connected; 1000 and 65535, beyond any player; 65541, which
    // wraps to 5; and -1.
    RunNativeRows(script, *net_, rows, {kPlayer, 65536 + kPlayer, static_cast<cell>(0xFFFF0000u) + kPlayer},
                  {5, 1000, 65535, 65536 + 5, -1});
    // The buffer holds "Alice" because GetPlayerName runs before the rename row.
    EXPECT_EQ(m.Text(name), "Alice");
}

// Records start empty, with no leave to spawn, and a single SetSpawnInfo grants both.
TEST_F(PlayerSpawnNatives, SpawnNativesStoreTheRecordAndGiveLeaveToSpawn) {
    PlayerPool* pool = game_->GetPlayerPool();
    EXPECT_FALSE(pool->GetAt(kPlayer)->IsSpawnAllowed());
    EXPECT_FALSE(pool->GetAt(kPlayer)->HasSpawnInfo());
    // Team 255, skin 20001, weapon and ammo pairs (31, 500), (24, 7), (16, 1).
    EXPECT_EQ(script
                  .Call("SetSpawnInfo", {kPlayer, 255, 20001, FloatToCell(-5.5f), FloatToCell(0.0f),
                                         FloatToCell(9.0f), FloatToCell(359.0f), 31, 500, 24, 7, 16, 1})
                  .value,
              1);
    const Player* p = pool->GetAt(kPlayer);
    EXPECT_TRUE(p->IsSpawnAllowed());
    ASSERT_TRUE(p->HasSpawnInfo());
    const SpawnInfo& info = p->GetSpawnInfo();
    EXPECT_EQ(info.team, 255);
    EXPECT_EQ(info.skin, 20001);
    // A skin above 20000 is not split into a custom skin here.
    EXPECT_EQ(info.customSkin, 0);
    EXPECT_EQ(info.position.x, -5.5f);
    EXPECT_EQ(info.position.z, 9.0f);
    EXPECT_EQ(info.facingAngle, 359.0f);
    // The interleaved pairs are split: weapons take the first of each pair.
    EXPECT_EQ(info.weapons, (std::array<int32_t, 3>{31, 24, 16}));
    EXPECT_EQ(info.ammo, (std::array<int32_t, 3>{500, 7, 1}));
    EXPECT_EQ(script.Call("GetPlayerTeam", {kPlayer}).value, 255);
    EXPECT_EQ(script.Call("GetPlayerSkin", {kPlayer}).value, 20001);

    // SpawnPlayer alone gives leave too, and leaves the record alone.
    EXPECT_FALSE(pool->GetAt(7)->IsSpawnAllowed());
    // Player 7 has no record, yet SpawnPlayer still answers 1.
    EXPECT_EQ(script.Call("SpawnPlayer", {7}).value, 1);
    EXPECT_TRUE(pool->GetAt(7)->IsSpawnAllowed());
    EXPECT_FALSE(pool->GetAt(7)->HasSpawnInfo());
}

TEST_F(PlayerSpawnNatives, SpawnHandlerAcceptsTheSpawnTheNativesAllowed) {
    PlayerPool* pool = game_->GetPlayerPool();
    // Feeds the spawn RPC straight into the handler, with the player identified only by his
    // transport address.
    const auto spawned = [&](uint16_t id) {
        RpcCallParams params{nullptr, 0, test::FakeNetServer::AddressOf(id), nullptr};
        RpcPlayerSpawned(&params);
    };
    // A spawn record from class selection alone gives no leave: the client is thrown out.
    SpawnInfo classRecord;
    classRecord.skin = 7;
    pool->GetAt(0)->SetSpawnInfo(classRecord);
    // The handler disconnects a client that spawns without leave.
    spawned(0);
    EXPECT_FALSE(pool->IsConnected(0));

    EXPECT_EQ(script
                  .Call("SetSpawnInfo", {kPlayer, 1, 2, FloatToCell(5.0f), FloatToCell(6.0f),
                                         FloatToCell(7.0f), 0, 0, 0, 0, 0, 0, 0})
                  .value,
              1);
    // With leave, the spawn is accepted and the player is placed at the record's position, where y
    // is 6.
    spawned(kPlayer);
    ASSERT_TRUE(pool->IsConnected(kPlayer));
    EXPECT_EQ(pool->GetAt(kPlayer)->GetState(), PLAYER_STATE_SPAWNED);
    EXPECT_EQ(pool->GetAt(kPlayer)->GetPosition().y, 6.0f);

    // Player 7 keeps his class record: SpawnPlayer grants leave without overwriting it, so the
    // spawned skin is 7.
    pool->GetAt(7)->SetSpawnInfo(classRecord);
    EXPECT_EQ(script.Call("SpawnPlayer", {7}).value, 1);
    spawned(7);
    ASSERT_TRUE(pool->IsConnected(7));
    EXPECT_EQ(pool->GetAt(7)->GetState(), PLAYER_STATE_SPAWNED);
    EXPECT_EQ(pool->GetAt(7)->GetSpawnInfo().skin, 7);
}

// Without a spawn record, a skin change is stored silently while a team change is still broadcast.
TEST_F(PlayerSpawnNatives, TeamAndSkinBeforeAnySpawnInfoAreStoredQuietly) {
    Player* alice = game_->GetPlayerPool()->GetAt(kPlayer);
    // Contrast with the SetPlayerSkin row, where an existing record made three RPCs go out.
    EXPECT_EQ(script.Call("SetPlayerSkin", {kPlayer, 20001}).value, 1);
    EXPECT_TRUE(TakeRpcs().empty());
    EXPECT_EQ(script.Call("SetPlayerTeam", {kPlayer, 9}).value, 1);
    EXPECT_EQ(TakeRpcs(), ToAll(RPC_PlayerTeamSet, Cat({U16(kPlayer), U8(9)})));
    EXPECT_FALSE(alice->HasSpawnInfo());
    EXPECT_FALSE(alice->IsSpawnAllowed());
    // Without custom models a skin above 20000 is kept as given.
    EXPECT_EQ(alice->GetSpawnInfo().skin, 20001);
    EXPECT_EQ(alice->GetSpawnInfo().customSkin, 0);
    EXPECT_EQ(script.Call("GetPlayerSkin", {kPlayer}).value, 20001);
    EXPECT_EQ(script.Call("GetPlayerTeam", {kPlayer}).value, 9);
}

// Cases run in order on one player, so each rename starts from the name left by the case before.
TEST_F(PlayerSpawnNatives, SetPlayerNameKeepsNamesUniqueAndWellFormed) {
    ScriptMemory& m = script.mem;
    PlayerPool* pool = game_->GetPlayerPool();
    struct Case {
        cell text;
        cell result;
        const char* nameAfter;
    };
    const Case cases[] = {
        {m.Str(""), 0, "Alice"},
        {m.Str("bOB"), 0, "Alice"},    // player 7's name in another case
        {m.Str("ALICE"), 0, "Alice"},  // his own name counts as taken too
        {m.Str("Al ice"), -1, "Alice"},
        {m.Str("Al%ce"), -1, "Alice"},
        {m.Str(std::string(25, 'a')), -1, "Alice"},
        {m.Str(std::string(300, 'a')), -1, "Alice"},
        {-4, 0, "Alice"},  // no text at all
        {m.Packed("[V]_a.b=c(d)@$"), 1, "[V]_a.b=c(d)@$"},
        {m.Str(std::string(24, 'z')), 1, "zzzzzzzzzzzzzzzzzzzzzzzz"},
        {m.Str("x"), 1, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameAfter);
        // Captured before the call, because the log line names the old name.
        const std::string before = pool->GetName(kPlayer);
        EXPECT_EQ(script.Call("SetPlayerName", {kPlayer, c.text}).value, c.result);
        EXPECT_STREQ(pool->GetName(kPlayer), c.nameAfter);
        if (c.result != 1) {
            EXPECT_TRUE(TakeRpcs().empty());
            continue;
        }
        const std::string after = c.nameAfter;
        Bytes text(after.begin(), after.end());
        EXPECT_EQ(TakeRpcs(), ToAll(RPC_PlayerNameSet, Cat({U16(kPlayer), U8(after.size()), text, U8(1)})));
        // Each successful rename logs "[nick] old nick changed to new".
        EXPECT_TRUE(Logged("[nick] " + before + " nick changed to " + after));
    }
    // The old name is free again, the new one taken.
    EXPECT_FALSE(pool->IsNameInUse("Alice"));
    // "X" is in use because the name check ignores case and the last name set is "x".
    EXPECT_TRUE(pool->IsNameInUse("X"));

    // With chat logging off, the rename still succeeds but writes no log line.
    settings_.chatLogging = 0;
    EXPECT_EQ(script.Call("SetPlayerName", {kPlayer, m.Str("Quiet")}).value, 1);
    EXPECT_FALSE(Logged("[nick] x nick changed to Quiet"));
}

TEST_F(PlayerSpawnNatives, SpectatingMovesThePlayerAndRemembersWhatHeWatches) {
    Player* alice = game_->GetPlayerPool()->GetAt(kPlayer);
    // The pool is empty in this test, so the first vehicle gets id 1.
    const uint16_t vehicle = game_->GetVehiclePool()->New(411, {100.0f, -50.0f, 12.5f}, 0.0f, 0, 0, 0);
    ASSERT_EQ(vehicle, 1);
    EXPECT_EQ(alice->GetSpectateMode(), SPECTATE_MODE_NONE);
    EXPECT_EQ(alice->GetSpectateTarget(), -1);

    EXPECT_EQ(script.Call("PlayerSpectateVehicle", {kPlayer, vehicle, 1}).value, 1);
    EXPECT_EQ(alice->GetSpectateMode(), SPECTATE_MODE_VEHICLE);
    EXPECT_EQ(alice->GetSpectateTarget(), vehicle);
    EXPECT_EQ(alice->GetState(), PLAYER_STATE_SPECTATING);
    // Spectating a vehicle moves the player to its position and marks the position as set by the
    // server.
    EXPECT_EQ(alice->GetPosition().x, 100.0f);
    EXPECT_EQ(alice->GetPosition().z, 12.5f);
    EXPECT_TRUE(alice->IsServerPositionSet());

    Player* bob = game_->GetPlayerPool()->GetAt(7);
    // Bob's position is the place Alice moves to when she spectates him.
    bob->UpdatePosition(-3.0f, 4.0f, 5.0f, false);
    EXPECT_EQ(script.Call("PlayerSpectatePlayer", {kPlayer, 7, 1}).value, 1);
    EXPECT_EQ(alice->GetSpectateMode(), SPECTATE_MODE_PLAYER);
    EXPECT_EQ(alice->GetSpectateTarget(), 7);
    EXPECT_EQ(alice->GetPosition().x, -3.0f);

    // Turning spectating off clears both the mode and the target, back to -1.
    EXPECT_EQ(script.Call("TogglePlayerSpectating", {kPlayer, 0}).value, 1);
    EXPECT_EQ(alice->GetSpectateMode(), SPECTATE_MODE_NONE);
    EXPECT_EQ(alice->GetSpectateTarget(), -1);

    // A vehicle that is not there is nothing to watch.
    EXPECT_EQ(script.Call("PlayerSpectateVehicle", {kPlayer, 2, 1}).value, 0);
    EXPECT_EQ(script.Call("PlayerSpectateVehicle", {kPlayer, 0, 1}).value, 0);
    EXPECT_EQ(alice->GetSpectateMode(), SPECTATE_MODE_NONE);
}

TEST_F(PlayerSpawnNatives, SpectatorKickedByHisStateChangeGetsNoMoreMessages) {
    const uint16_t vehicle = game_->GetVehiclePool()->New(411, {1.0f, 2.0f, 3.0f}, 0.0f, 0, 0, 0);
    // Registers the public so the state change reaches the hook, which kicks the spectator
    // mid-call.
    scripts_.gameModePublics["OnPlayerStateChange"] = 1;
    scripts_.onRun = [&](ScriptCall& call) {
        if (call.name == "OnPlayerStateChange") game_->KickPlayer(kPlayer);
    };
    net_->sent.clear();
    // The native still answers 1, but the kicked player gets no SpectateVehicle RPC.
    EXPECT_EQ(script.Call("PlayerSpectateVehicle", {kPlayer, vehicle, 1}).value, 1);
    EXPECT_FALSE(game_->GetPlayerPool()->IsConnected(kPlayer));
    EXPECT_TRUE(net_->Rpcs(RPC_SpectateVehicle).empty());
    // Clears the hook so no later call kicks anybody.
    scripts_.onRun = nullptr;
}

TEST_F(PlayerSpawnNatives, TextsAreCutToTheScriptsArray) {
    ScriptMemory& m = script.mem;
    const cell out = m.Alloc(std::vector<cell>(32, -1));
    // 10 is the length of "SERIAL-ZED".
    EXPECT_EQ(script.Call("gpci", {0, out, 32}).value, 10);
    EXPECT_EQ(m.Text(out), "SERIAL-ZED");
    EXPECT_EQ(script.Call("GetPlayerVersion", {0, out, 32}).value, 5);
    EXPECT_EQ(m.Text(out), "0.3.7");
    // Size 4: three characters and the terminator; the cells after it are left alone.
    const cell small = m.Alloc(std::vector<cell>(6, -1));
    // Size 4 leaves room for three characters and the terminator, so 3 is returned.
    EXPECT_EQ(script.Call("GetPlayerName", {kPlayer, small, 4}).value, 3);
    EXPECT_EQ(m.Read(small, 6), (std::vector<cell>{'A', 'l', 'i', 0, -1, -1}));
    // A size of 0 or an array outside the script writes nothing.
    EXPECT_EQ(script.Call("GetPlayerName", {kPlayer, small, 0}).value, 0);
    // 24 cells from 8 bytes below the heap top do not fit inside the script, so nothing is
    // written.
    EXPECT_EQ(script.Call("GetPlayerName", {kPlayer, script.vm()->heap - 8, 24}).value, 0);
    EXPECT_EQ(script.Call("GetPlayerName", {kPlayer, -4, 24}).value, 0);
    // A 24-character name in an array of 24 cells arrives as 23 characters.
    ASSERT_EQ(game_->GetPlayerPool()->Connect(9, "ABCDEFGHIJKLMNOPQRSTUVWX", nullptr, nullptr, false), 1);
    const cell full = m.Alloc(std::vector<cell>(24, -1));
    // One cell goes to the terminator, so 24 cells hold only 23 characters.
    EXPECT_EQ(script.Call("GetPlayerName", {9, full, 24}).value, 23);
    EXPECT_EQ(m.Text(full), "ABCDEFGHIJKLMNOPQRSTUVW");
}

TEST_F(PlayerSpawnNatives, ClassesAreAppendedUntilTheTableIsFull) {
    // The head is the skin for AddPlayerClass, or team and skin for AddPlayerClassEx. The tail is
    // position, angle and three weapon and ammo pairs.
    const auto classArgs = [](std::vector<cell> head) {
        const std::vector<cell> tail = {FloatToCell(1.5f),
                                        FloatToCell(-2.0f),
                                        FloatToCell(3.25f),
                                        FloatToCell(90.0f),
                                        24,
                                        100,
                                        31,
                                        250,
                                        0,
                                        0};
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // The answer is the new class's index, 0 for the first.
    EXPECT_EQ(script.Call("AddPlayerClass", classArgs({20005})).value, 0);
    EXPECT_EQ(script.Call("AddPlayerClassEx", classArgs({0x105, 7})).value, 1);
    const SpawnInfo* first = game_->Classes().Get(0);
    ASSERT_NE(first, nullptr);
    // AddPlayerClass takes no team and stores 255.
    EXPECT_EQ(first->team, 255);
    EXPECT_EQ(first->skin, 20005);  // stored as given: classes map no custom skins
    EXPECT_EQ(first->customSkin, 0);
    EXPECT_EQ(first->position.x, 1.5f);
    EXPECT_EQ(first->position.y, -2.0f);
    EXPECT_EQ(first->position.z, 3.25f);
    EXPECT_EQ(first->facingAngle, 90.0f);
    // The pairs (24, 100), (31, 250), (0, 0) are split into weapons and ammo.
    EXPECT_EQ(first->weapons, (std::array<int32_t, 3>{24, 31, 0}));
    EXPECT_EQ(first->ammo, (std::array<int32_t, 3>{100, 250, 0}));
    EXPECT_EQ(game_->Classes().Get(1)->team, 5);  // the low byte of the team
    EXPECT_EQ(game_->Classes().Get(1)->skin, 7);

    // Indexes 2 to 318 fill the table to 319 classes.
    for (int i = 2; i < 319; ++i) ASSERT_EQ(script.Call("AddPlayerClass", classArgs({i})).value, i);
    // Once full, both forms answer 319 and add nothing.
    EXPECT_EQ(script.Call("AddPlayerClass", classArgs({1})).value, 319);
    EXPECT_EQ(script.Call("AddPlayerClassEx", classArgs({1, 1})).value, 319);
    EXPECT_EQ(game_->Classes().Count(), 319u);
    // Adding classes sends nothing to anybody.
    EXPECT_TRUE(TakeRpcs().empty());
}

TEST_F(PlayerSpawnNatives, PoolSizesAndVehicleStreaming) {
    // The highest connected id, 7, is the answer rather than the count of 3.
    EXPECT_EQ(script.Call("GetPlayerPoolSize", {}).value, 7);
    game_->GetPlayerPool()->Disconnect(7, DISCONNECT_QUIT);
    game_->GetPlayerPool()->Disconnect(kPlayer, DISCONNECT_QUIT);
    // Only player 0 left: the same answer as with nobody at all.
    EXPECT_EQ(script.Call("GetPlayerPoolSize", {}).value, 0);
    game_->GetPlayerPool()->Disconnect(0, DISCONNECT_QUIT);
    EXPECT_EQ(script.Call("GetPlayerPoolSize", {}).value, 0);
    // No vehicle has been created yet, which also answers 0.
    EXPECT_EQ(script.Call("GetVehiclePoolSize", {}).value, 0);
    // No vehicle exists, so none is streamed in for anybody.
    EXPECT_EQ(script.Call("IsVehicleStreamedIn", {1, 0}).value, 0);
    // Player 0 quit above.
    EXPECT_EQ(script.Call("IsPlayerConnected", {0}).value, 0);

    // Actor ids start at 0: one actor answers 0 like none; the highest id counts, not how many.
    EXPECT_EQ(script.Call("GetActorPoolSize", {}).value, 0);
    ActorPool* actors = game_->GetActorPool();
    ASSERT_EQ(actors->Create(1, {}, 0.0f), 0);
    EXPECT_EQ(script.Call("GetActorPoolSize", {}).value, 0);
    ASSERT_EQ(actors->Create(1, {}, 0.0f), 1);
    EXPECT_EQ(script.Call("GetActorPoolSize", {}).value, 1);
    // Vehicle ids start at 1.
    ASSERT_EQ(game_->GetVehiclePool()->New(400, {}, 0.0f, 0, 0, 0), 1);
    EXPECT_EQ(script.Call("GetVehiclePoolSize", {}).value, 1);
    // Models 399 and 612 are refused with 0xFFFF, while 400 and 411 were accepted in other tests.
    EXPECT_EQ(game_->GetVehiclePool()->New(399, {}, 0.0f, 0, 0, 0), 0xFFFF);
    EXPECT_EQ(game_->GetVehiclePool()->New(612, {}, 0.0f, 0, 0, 0), 0xFFFF);
}

TEST_F(PlayerSpawnNatives, NativesWithoutTheirPoolsFail) {
    // Without a game server (before start-up, after shutdown) there are no pools to ask.
    TheGameServer = nullptr;
    // Without a server, GetActorPoolSize answers -1 and the other natives answer 0.
    EXPECT_EQ(script.Call("GetActorPoolSize", {}).value, -1);
    EXPECT_EQ(script.Call("IsActorStreamedIn", {0, 0}).value, 0);
    EXPECT_EQ(script.Call("SetVehicleVirtualWorld", {1, 1}).value, 0);
    EXPECT_EQ(script.Call("GetVehicleVirtualWorld", {1}).value, 0);
    EXPECT_EQ(script.Call("SetPlayerName", {kPlayer, script.mem.Str("Zoe")}).value, 0);
    // Restores the global to the fixture's server for whatever runs after this test.
    TheGameServer = game_.get();
}

}  // namespace
}  // namespace velt::scripttest
