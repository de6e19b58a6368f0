// Administration, network statistics, world, math, console-variable and removed natives, called
// from a real script on a game server whose fake transport records every RPC, kick and ban and
// reports the counters the test gives it. One table of player-id natives with the payload bytes
// and the bad-id sweep; then kicks and bans (the ban file's one line), the statistics, the
// natives without a player id, the math and the console variables.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/util/Clock.h"
#include "net/wire/NetworkStatistics.h"
#include "server/shared/GameRpc.h"
#include "tests/script/natives_rows.h"
#include "tests/server/stats_fake_net.h"

namespace velt::scripttest {
namespace {

// Rows act on this id. kGoodIds also holds 65536 + 3, which the rows expect to reach the same
// player, so only the low 16 bits of an id pick the slot.
constexpr uint16_t kPlayer = 3;  // the player the rows act on; player 7 is connected too
constexpr uint16_t kNobody = 5;  // a slot nobody holds
const std::vector<cell> kGoodIds = {kPlayer, 65536 + kPlayer};
// Ids that must get each row's failure result and send nothing: one past the pool, the all-ones
// 16-bit value, a negative one, an empty slot, and that empty slot with the high bit set.
const std::vector<cell> kBadIds = {1000, 65535, -1, kNobody, 65536 + kNobody};

using test::StatsFakeNet;

// Rebuilds the base fixture's game server on StatsFakeNet, so a test can hand it per-player
// statistics and server totals before calling the natives.
class AdminNatives : public NativesServerTest {
protected:
    void SetUp() override {
        NativesServerTest::SetUp();
        // The global is cleared before the old server is destroyed, so it never points at a freed
        // server while the new one is built.
        TheGameServer = nullptr;
        game_.reset();
        game_ =
            std::make_unique<GameServer>(*console_, settings_, StatsFakeNet::Factory(), hosts_, protocol_);
        // Read right after the server is constructed: the factory has just made this transport,
        // and fake() relies on it being a StatsFakeNet.
        net_ = test::FakeNetServer::last;
        TheGameServer = game_.get();
        ASSERT_EQ(game_->StartFailed(), StartFailure::None);
        game_->Init(true);
        // Two players, so every broadcast has two receivers and ToAll can list them.
        Join(kPlayer, "Alice");
        Join(7, "Bob");
        // The join traffic is dropped, so each test sees only the RPCs its own calls produce.
        net_->sent.clear();
    }

    // The static_cast is valid only because SetUp built the server with StatsFakeNet::Factory.
    StatsFakeNet& fake() { return *static_cast<StatsFakeNet*>(net_); }
    std::vector<Rpc> TakeRpcs() { return scripttest::TakeRpcs(*net_); }
    // The expected list of a broadcast: one copy per connected player, 3 before 7. The vector
    // comparison also checks this order.
    static std::vector<Rpc> ToAll(uint8_t id, const Bytes& payload) {
        return {{id, kPlayer, payload}, {id, 7, payload}};
    }
    // A script error fails the test but does not stop it. The value is still returned, so later
    // checks report as well.
    cell Call(const char* native, std::vector<cell> args) {
        const Outcome out = script.Call(native, std::move(args));
        EXPECT_EQ(out.err, 0) << native;
        return out.value;
    }
    // The cell holds the float's bit pattern, so it is reinterpreted rather than converted.
    float CallFloat(const char* native, std::vector<cell> args) {
        return CellToFloat(Call(native, std::move(args)));
    }
    // rfind at position 0 is a prefix test: any recorded transport call starting with "Kick" or
    // "AddToBanList" counts.
    bool KickedOrBanned() const {
        for (const std::string& c : net_->calls)
            if (c.rfind("Kick", 0) == 0 || c.rfind("AddToBanList", 0) == 0) return true;
        return false;
    }

    NativeScript script{"natives_admin", ScriptKind::GameMode, -1, nullptr};
};

TEST_F(AdminNatives, PlayerNativesOnGoodAndBadIds) {
    ScriptMemory& m = script.mem;
    // 32 cells of -1, so a check can tell written cells from untouched ones.
    const cell text = m.Alloc(std::vector<cell>(32, -1));
    game_->GetPlayerPool()->SetAdmin(kPlayer, true);
    // Player 7 streams in Alice, which is why the fighting-style row expects its RPC to reach 7 as
    // well as Alice.
    game_->GetPlayerPool()->GetAt(7)->Streaming().StreamInPlayer(kPlayer);
    net_->sent.clear();

    NetworkStatistics s;
    // NetStats_MessagesSent sums the entries: 1 + 9 = 10.
    s.messagesSent[0] = 1;
    s.messagesSent[3] = 9;
    s.totalBitsSent = 801;  // 101 bytes, rounded up
    s.messageTotalBitsResent = 200;
    // NetStats_MessagesReceived adds the good, invalid and duplicate counts: 5 + 1 + 2 = 8.
    s.messagesReceived = 5;
    s.invalidMessagesReceived = 1;
    s.duplicateMessagesReceived = 2;
    s.bitsReceived = 1000;
    s.bitsReceivedBad = 9;  // 127 bytes together
    s.messagesLastSecond = 7;
    fake().stats[kPlayer] = s;
    // Makes NetStats_ConnectionStatus report CM_CONNECTED for good ids.
    fake().SystemOf(kPlayer).connectMode.store(CM_CONNECTED);
    const auto id = [](cell v) { return std::vector<cell>{v}; };
    const auto idText = [&](cell v) { return std::vector<cell>{v, text, 32}; };
    // expected is copied into the returned check because that check runs from the row after textIs
    // has returned; m and text live for the whole test.
    const auto textIs = [&](const std::string& expected) {
        return [&, expected] { EXPECT_EQ(m.Text(text), expected); };
    };
    Player* alice = game_->GetPlayerPool()->GetAt(kPlayer);

    const std::vector<NativeRow> rows = {
        {"IsPlayerAdmin", id, 1, 0, {}},
        {"GetPlayerIp", idText, 9, -1, {}, {}, textIs("127.0.0.5")},
        {"GetPlayerPing", id, 42, -1, {}},
        {"NetStats_MessagesSent", id, 10, 0, {}},
        {"NetStats_BytesSent", id, 101, 0, {}},
        {"NetStats_MessagesReceived", id, 8, 0, {}},
        {"NetStats_BytesReceived", id, 127, 0, {}},
        {"NetStats_MessagesRecvPerSecond", id, 7, 0, {}},
        {"NetStats_PacketLossPercent", id, FloatToCell(200.0f * 100.0f / 801.0f), FloatToCell(0.0f), {}},
        {"NetStats_ConnectionStatus", id, CM_CONNECTED, -1, {}},
        {"NetStats_GetIpPort", idText, 15, 0, {}, {}, textIs("127.0.0.5:20003")},
        {"SetPlayerWeather",
         [](cell v) {
             // 300 mod 256 = 44, so weather 300 is sent as byte 44.
             return std::vector<cell>{v, 300};
         },
         1,
         0,
         {{RPC_WeatherSet, kPlayer, U8(44)}}},
        {"SetPlayerWantedLevel",
         [](cell v) {
             // 0x106 keeps its low byte 6, which GetPlayerWantedLevel then reads back.
             return std::vector<cell>{v, 0x106};
         },
         1,
         0,
         {{RPC_WantedLevelSet, kPlayer, U8(6)}}},
        {"GetPlayerWantedLevel", id, 6, 0, {}},
        // Any other id still counts as done, but nothing is sent for it.
        {"SetPlayerFightingStyle",
         [](cell v) {
             // 0x10F is sent as style 15. The payload names Alice as the subject and goes first to
             // player 7, who streams her in, then to her.
             return std::vector<cell>{v, 0x10F};
         },
         1,
         1,
         {{RPC_FightingStyleSet, 7, Cat({U16(kPlayer), U8(15)})},
          {RPC_FightingStyleSet, kPlayer, Cat({U16(kPlayer), U8(15)})}},
         [&] { alice->SetFightingStyle(4); }},
        {"GetPlayerFightingStyle", id, 15, 4, {}},
        {"CreateExplosionForPlayer",
         [](cell v) {
             // The explosion type 7 travels as a 32-bit value between the floats.
             return std::vector<cell>{v, FloatToCell(1.0f), FloatToCell(2.0f), FloatToCell(3.0f),
                                      7, FloatToCell(5.0f)};
         },
         1,
         1,
         {{RPC_ExplosionCreate, kPlayer, Cat({F32(1.0f), F32(2.0f), F32(3.0f), U32(7), F32(5.0f)})}}},
    };
    // Every row is run with each good id and each bad id.
    RunNativeRows(script, *net_, rows, kGoodIds, kBadIds);
    // None of these natives may kick or ban anyone, whatever the id.
    EXPECT_FALSE(KickedOrBanned());
}

TEST_F(AdminNatives, KickAndBanCloseTheConnectionAndBanWritesOneLine) {
    ScriptMemory& m = script.mem;
    // Any id is kicked or not without complaint; only a player's own slot goes.
    for (cell bad : kBadIds) EXPECT_EQ(Call("Kick", {bad}), 1);
    // Unlike Kick, Ban and BanEx report 0 for a slot nobody holds.
    for (cell bad : kBadIds) {
        EXPECT_EQ(Call("Ban", {bad}), 0);
        EXPECT_EQ(Call("BanEx", {bad, m.Str("x")}), 0);
    }
    EXPECT_FALSE(KickedOrBanned());
    // Refused bans must not even create the ban file.
    EXPECT_FALSE(std::filesystem::exists("velt.ban"));

    EXPECT_EQ(Call("Kick", {7}), 1);
    EXPECT_FALSE(game_->GetPlayerPool()->IsConnected(7));
    // The transport is told to kick the player's address and port.
    EXPECT_EQ(net_->calls.back(), "Kick 127.0.0.9:20007");

    // A reason with line breaks and tabs stays on its own line, and a long one within the length
    // the ban file's reader reads back.
    EXPECT_EQ(Call("BanEx", {65536 + kPlayer, m.Str("spam\r\n* [x] y - z\t" + std::string(400, 'r'))}), 1);
    // The wrapped id 65536 + 3 bans Alice herself.
    EXPECT_FALSE(game_->GetPlayerPool()->IsConnected(kPlayer));
    // A ban adds the address with time 0 to the transport's list, then kicks.
    const std::vector<std::string> expectedCalls = {"AddToBanList 127.0.0.5 0", "Kick 127.0.0.5:20003"};
    EXPECT_EQ(std::vector<std::string>(net_->calls.end() - 2, net_->calls.end()), expectedCalls);
    game_->Bans().Flush();  // the line is written on the ban file's own thread
    // Read in binary mode, so a stray carriage return would show up in the line.
    std::ifstream in("velt.ban", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // One line proves the reason's \r\n did not split the entry.
    ASSERT_EQ(lines.size(), 1u);
    // The 400-character reason is cut so the whole line is exactly kBanLineMax.
    EXPECT_EQ(lines[0].size(), kBanLineMax);
    EXPECT_EQ(lines[0].rfind("127.0.0.5 [", 0), 0u);
    // \r, \n and \t each become one space: "spam\r\n* ..." gives "spam  * ...", and "z\t" gives "z
    // ".
    EXPECT_NE(lines[0].find("] Alice - spam  * [x] y - z rrr"), std::string::npos) << lines[0];

    Join(kPlayer, "Alice");
    // Ban without a reason writes "INGAME BAN".
    EXPECT_EQ(Call("Ban", {kPlayer}), 1);
    game_->Bans().Flush();
    // The file is reopened, and the second line holds the new ban; the first is left as written.
    std::ifstream again("velt.ban", std::ios::binary);
    std::string first, second;
    std::getline(again, first);
    std::getline(again, second);
    EXPECT_NE(second.find("] Alice - INGAME BAN"), std::string::npos) << second;
}

TEST_F(AdminNatives, AddressBlocksNeedAPattern) {
    ScriptMemory& m = script.mem;
    // The pattern and the time reach the transport unchanged.
    EXPECT_EQ(Call("BlockIpAddress", {m.Str("10.0.*.*"), 60000}), 1);
    EXPECT_EQ(Call("UnBlockIpAddress", {m.Str("10.0.*.*")}), 1);
    // An empty pattern is refused with 0 and never reaches the transport.
    EXPECT_EQ(Call("BlockIpAddress", {m.Str(""), 0}), 0);
    EXPECT_EQ(Call("UnBlockIpAddress", {m.Str("")}), 0);
    const std::vector<std::string> expected = {"AddToBanList 10.0.*.* 60000", "RemoveFromBanList 10.0.*.*"};
    EXPECT_EQ(std::vector<std::string>(net_->calls.end() - 2, net_->calls.end()), expected);
    // Address blocks live only in the transport's list, not in the ban file.
    EXPECT_FALSE(std::filesystem::exists("velt.ban"));
    EXPECT_EQ(Call("GetServerTickRate", {}), static_cast<cell>(game_->GetTickRate()));
}

TEST_F(AdminNatives, StatisticsTextsAndTimes) {
    ScriptMemory& m = script.mem;
    // 4097 cells leaves room for the longest statistics text plus its terminator.
    const cell text = m.Alloc(std::vector<cell>(4097, -1));
    NetworkStatistics s;
    // The connection started 5 seconds ago.
    s.connectionStartTime = GetTimeMs() - 5000;
    fake().stats[kPlayer] = s;
    ConnectedSystem& record = fake().SystemOf(kPlayer);
    record.isActive.store(1);
    record.connectMode.store(CM_CONNECTED);

    const cell connected = Call("NetStats_GetConnectedTime", {kPlayer});
    EXPECT_GE(connected, 5000);
    // The upper bound is wide, so a slow test run still passes.
    EXPECT_LT(connected, 65000);
    // Nothing sent yet: nothing lost either, not the 0 / 0 of the quotient.
    EXPECT_EQ(CallFloat("NetStats_PacketLossPercent", {kPlayer}), 0.0f);

    EXPECT_EQ(Call("GetPlayerNetworkStats", {kPlayer, text, 4097}), 1);
    const std::string own = m.Text(text);
    EXPECT_EQ(own.rfind("Network Active: 1\nNetwork State: 8\n", 0), 0u) << own;
    EXPECT_GT(own.size(), 40u);
    // No address and no totals: the two zero lines alone; with totals, they follow.
    EXPECT_EQ(Call("GetPlayerNetworkStats", {kNobody, text, 4097}), 1);
    EXPECT_EQ(m.Text(text), "Network Active: 0\nNetwork State: 0\n");
    // With server totals present, even an unknown id such as 1000 gets the total lines after the
    // zero lines.
    fake().totals = NetworkStatistics{};
    EXPECT_EQ(Call("GetPlayerNetworkStats", {1000, text, 4097}), 1);
    EXPECT_GT(m.Text(text).size(), std::strlen("Network Active: 0\nNetwork State: 0\n"));
    // The script's size bounds what is written.
    EXPECT_EQ(Call("GetPlayerNetworkStats", {kNobody, text, 8}), 1);
    EXPECT_EQ(m.Text(text), "Network");

    const cell small = m.Alloc(std::vector<cell>(4, -1));
    // Without totals, GetNetworkStats returns 0 and leaves all 4 cells at -1.
    fake().totals.reset();
    EXPECT_EQ(Call("GetNetworkStats", {small, 4}), 0);
    EXPECT_EQ(m.Read(small, 4), std::vector<cell>(4, -1));
    fake().totals = NetworkStatistics{};
    EXPECT_EQ(Call("GetNetworkStats", {text, 4097}), 1);
    // With totals, the text opens with the server's tick rate.
    EXPECT_EQ(m.Text(text).rfind("Server Ticks: " + std::to_string(game_->GetTickRate()) + "\n", 0), 0u);
    EXPECT_TRUE(net_->sent.empty());
}

// A size that leaves no room writes nothing, and the result says so: 1 would tell the script a
// text was written that is not there.
TEST_F(AdminNatives, StatisticsTextsWithoutRoomReportNothingWritten) {
    ScriptMemory& m = script.mem;
    // Four cells of -1 reveal any write.
    const cell text = m.Alloc(std::vector<cell>(4, -1));
    fake().totals = NetworkStatistics{};
    // Zero, negative and the most negative size all write nothing and return 0, for both natives
    // and for held or empty slots.
    for (const cell size : {0, -1, INT32_MIN}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(Call("GetNetworkStats", {text, size}), 0);
        EXPECT_EQ(Call("GetPlayerNetworkStats", {kPlayer, text, size}), 0);
        EXPECT_EQ(Call("GetPlayerNetworkStats", {kNobody, text, size}), 0);
        EXPECT_EQ(m.Read(text, 4), std::vector<cell>(4, -1));
    }
    // One cell is room for the terminator: the text cut to nothing, which is still written.
    EXPECT_EQ(Call("GetNetworkStats", {text, 1}), 1);
    // The terminator goes in the first cell; the second keeps its -1.
    EXPECT_EQ(m.Read(text, 2), (std::vector<cell>{0, -1}));
}

TEST_F(AdminNatives, WorldNativesWithoutAPlayer) {
    EXPECT_EQ(Call("SetWeather", {300}), 1);
    // Weather 300 is sent to both players as 44.
    EXPECT_EQ(TakeRpcs(), ToAll(RPC_WeatherSet, U8(44)));
    // The same value is kept as text in the console variable and as a number in the world
    // settings.
    EXPECT_STREQ(console_->GetStringVariable("weather"), "44");
    EXPECT_EQ(game_->world.weather, 44);

    EXPECT_EQ(Call("SetGravity", {FloatToCell(0.01f)}), 1);
    // Gravity is broadcast as a 32-bit float.
    EXPECT_EQ(TakeRpcs(), ToAll(RPC_GravitySet, F32(0.01f)));
    EXPECT_EQ(game_->world.gravity, 0.01f);

    EXPECT_EQ(Call("CreateExplosion",
                   {FloatToCell(1.0f), FloatToCell(2.0f), FloatToCell(3.0f), 12, FloatToCell(9.5f)}),
              1);
    EXPECT_EQ(TakeRpcs(),
              ToAll(RPC_ExplosionCreate, Cat({F32(1.0f), F32(2.0f), F32(3.0f), U32(12), F32(9.5f)})));

    EXPECT_EQ(Call("EnableVehicleFriendlyFire", {}), 1);
    EXPECT_EQ(game_->world.vehicleFriendlyFire, 1);

    // Only the game's styles; the low byte counts, taken signed.
    for (cell style : {8, 0, 3, 17, -4, 0x108})
        EXPECT_EQ(Call("SetPlayerFightingStyle", {kPlayer, style}), 0) << style;
    // 0x210 has low byte 16, the last style accepted, so Get returns 16 below.
    for (cell style : {4, 5, 6, 7, 15, 16, 0x210})
        EXPECT_EQ(Call("SetPlayerFightingStyle", {kPlayer, style}), 1) << style;
    EXPECT_EQ(Call("GetPlayerFightingStyle", {kPlayer}), 16);
    net_->sent.clear();
    // An empty slot still returns 1 and sends nothing.
    EXPECT_EQ(Call("SetPlayerFightingStyle", {kNobody, 15}), 1);
    EXPECT_TRUE(net_->sent.empty());

    // A player who leaves and another who joins on the slot starts unwanted.
    EXPECT_EQ(Call("SetPlayerWantedLevel", {7, 4}), 1);
    // After the slot is released, the wanted level reads 0 until someone rejoins, and the newcomer
    // starts at 0 too.
    game_->GetPlayerPool()->Disconnect(7, 0);
    game_->GetPlayerPool()->ReleaseRetired();
    EXPECT_EQ(Call("GetPlayerWantedLevel", {7}), 0);
    Join(7, "Bob");
    EXPECT_EQ(Call("GetPlayerWantedLevel", {7}), 0);
}

TEST_F(AdminNatives, MathInDegrees) {
    const struct {
        const char* native;
        std::vector<float> args;
        float result;
    } cases[] = {
        {"asin", {1.0f}, 90.0f},
        {"asin", {-0.5f}, -30.0f},
        {"acos", {1.0f}, 0.0f},
        {"acos", {0.5f}, 60.0f},
        {"atan", {1.0f}, 45.0f},
        {"atan2", {1.0f, 0.0f}, 90.0f},
        {"atan2", {0.0f, -1.0f}, 180.0f},
        {"atan2", {-1.0f, -1.0f}, -135.0f},
        {"VectorSize", {3.0f, 4.0f, 12.0f}, 13.0f},
        {"VectorSize", {0.0f, 0.0f, 0.0f}, 0.0f},
    };
    for (const auto& c : cases) {
        std::vector<cell> args;
        for (float a : c.args) args.push_back(FloatToCell(a));
        // Results are compared in degrees within 1e-4.
        EXPECT_NEAR(CallFloat(c.native, args), c.result, 1e-4f) << c.native << " " << c.args[0];
    }
    // Arguments outside [-1, 1] give NaN instead of being clamped.
    EXPECT_TRUE(std::isnan(CallFloat("acos", {FloatToCell(2.0f)})));
    EXPECT_TRUE(std::isnan(CallFloat("asin", {FloatToCell(-1.5f)})));
}

TEST_F(AdminNatives, ConsoleVariablesByTypeUnderBothNames) {
    ScriptMemory& m = script.mem;
    console_->SetStringVariable("hostname", "Velt test host");
    console_->SetIntVariable("maxplayers", 37);
    console_->SetBoolVariable("announce", true);
    const cell out = m.Alloc(std::vector<cell>(64, -1));
    for (const char* native : {"GetConsoleVarAsString", "GetServerVarAsString"}) {
        // Returns the copied length: "Velt test host" is 14 characters.
        EXPECT_EQ(Call(native, {m.Str("hostname"), out, 64}), 14);
        EXPECT_EQ(m.Text(out), "Velt test host");
        // Size 5 copies 4 characters plus the terminator and returns 4.
        EXPECT_EQ(Call(native, {m.Str("hostname"), out, 5}), 4);
        EXPECT_EQ(m.Text(out), "Velt");
        // A variable of another type, an unknown name and an empty name all give 0 and an empty
        // text.
        for (const char* other : {"maxplayers", "no_such_var", ""}) {
            EXPECT_EQ(Call(native, {m.Str(other), out, 64}), 0) << other;
            EXPECT_EQ(m.Text(out), "") << other;
        }
    }
    for (const char* native : {"GetConsoleVarAsInt", "GetServerVarAsInt"}) {
        // Only an int variable is read as int; string and bool variables give 0.
        EXPECT_EQ(Call(native, {m.Str("maxplayers")}), 37);
        for (const char* other : {"hostname", "announce", "no_such_var", ""})
            EXPECT_EQ(Call(native, {m.Str(other)}), 0) << other;
    }
    for (const char* native : {"GetConsoleVarAsBool", "GetServerVarAsBool"}) {
        // Only a bool variable is read as bool.
        EXPECT_EQ(Call(native, {m.Str("announce")}), 1);
        for (const char* other : {"hostname", "maxplayers", "no_such_var", ""})
            EXPECT_EQ(Call(native, {m.Str(other)}), 0) << other;
    }
}

TEST_F(AdminNatives, RemovedNativesOnlyLog) {
    // Each removed native still returns 1, only logs a line and sends nothing.
    EXPECT_EQ(Call("EnableTirePopping", {1}), 1);
    EXPECT_EQ(Call("SetDisabledWeapons", {}), 1);
    EXPECT_EQ(Call("EnableZoneNames", {1}), 1);
    EXPECT_TRUE(Logged("EnableTirePopping() function is removed."));
    EXPECT_TRUE(
        Logged("[warning] SetDisabledWeapons() : function is deprecated. Check weapon in OnPlayerUpdate."));
    EXPECT_TRUE(Logged("[warning] EnableZoneNames() is removed since 0.3"));
    EXPECT_TRUE(net_->sent.empty());
}

}  // namespace
}  // namespace velt::scripttest
