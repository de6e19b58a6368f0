// The in-game remote console: the login word and password, what a login tells the scripts and the
// player, commands run with their log lines mirrored back, and packets that are not accepted; the
// guard against password guessers that it shares with the query port's remote console.

#include "server/protocol/InGameRcon.h"

#include <algorithm>

#include "server/game/RconLoginGuard.h"
#include "server/protocol/QueryResponder.h"
#include "tests/server/dispatch_fixture.h"

namespace velt::test {
namespace {

std::vector<uint8_t> RconPacket(const std::string& text, int64_t declared = -1) {
    uint32_t length = uint32_t(declared < 0 ? text.size() : uint64_t(declared));
    std::vector<uint8_t> out = {kRconCommandPacketId, uint8_t(length), uint8_t(length >> 8),
                                uint8_t(length >> 16), uint8_t(length >> 24)};
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

class RconTest : public ProtocolTest {
protected:
    void SetUp() override {
        ProtocolTest::SetUp();
        console_->SetStringVariable("rcon_password", "s3cret");
        scripts_.gameModePublics["OnRconLoginAttempt"] = 1;
        StartProtocol();
        Join(0, "Alice");
        Join(1, "Bob");
        net_->sent.clear();
        scripts_.Clear();
    }
    void Login(uint16_t slot) {
        SendPacket(slot, RconPacket("login s3cret"));
        ASSERT_TRUE(pool()->IsAdmin(slot));
        net_->sent.clear();
        scripts_.Clear();
    }
};

TEST_F(RconTest, LoginWordIsCaseFreeThePasswordIsNot) {
    const std::string ip = FakeNetServer::AddressOf(0).ToString(false);
    struct Case {
        const char* text;
        int outcome;  // 1 logged in, 0 refused, -1 nothing at all
    };
    const Case cases[] = {
        {"login", -1},       {"hello s3cret", -1}, {"loginx s3cret", -1},
        {"login S3cret", 0}, {"login s3cre", 0},   {"LOGIN s3cret", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        scripts_.Clear();
        net_->sent.clear();
        SendPacket(0, RconPacket(c.text));
        EXPECT_EQ(pool()->IsAdmin(0), c.outcome == 1);
        std::vector<std::string> messages = ClientMessagesTo(0);
        if (c.outcome < 0) {
            EXPECT_TRUE(Calls().empty());
            EXPECT_TRUE(messages.empty());
            continue;
        }
        std::string attempt = std::string(c.text).substr(6);
        EXPECT_EQ(CallsNamed("OnRconLoginAttempt"),
                  (std::vector<std::string>{"gm:OnRconLoginAttempt(" + ip + "," + attempt + "," +
                                            std::to_string(c.outcome) + ")"}));
        EXPECT_EQ(messages, (std::vector<std::string>{
                                c.outcome == 1
                                    ? "SERVER: You are logged in as admin."
                                    : "SERVER: Bad admin password. Repeated attempts will get you banned."}));
    }
    EXPECT_TRUE(Logged("RCON (In-Game): Player #0 (Alice) failed login."));
    EXPECT_TRUE(Logged("RCON (In-Game): Player #0 (Alice) has logged in."));
    EXPECT_FALSE(pool()->IsAdmin(1));
}

TEST_F(RconTest, GuessersAreBannedAfterAFewFailuresFromOneAddress) {
    const std::string ip = FakeNetServer::AddressOf(0).ToString(false);
    const std::string banned = "AddToBanList " + ip + " 0";
    auto guess = [&](uint16_t slot, int times) {
        for (int i = 0; i < times; ++i) SendPacket(slot, RconPacket("login guess" + std::to_string(i)));
    };
    auto isBanned = [&] {
        return std::find(net_->calls.begin(), net_->calls.end(), banned) != net_->calls.end();
    };

    // Failures further apart than the window never add up.
    guess(0, int(RconLoginGuard::kMaxFailures) - 1);
    now_ += RconLoginGuard::kWindowMs;
    guess(0, int(RconLoginGuard::kMaxFailures) - 1);
    EXPECT_FALSE(isBanned());
    EXPECT_FALSE(Kicked(0));

    // A good login clears the count; rights end with the connection, the count does not.
    SendPacket(0, RconPacket("login s3cret"));
    ASSERT_TRUE(pool()->IsAdmin(0));
    pool()->Disconnect(0, 1);
    Join(0, "Alice");
    guess(0, int(RconLoginGuard::kMaxFailures) - 1);
    pool()->Disconnect(0, 1);
    Join(0, "Alice");
    EXPECT_FALSE(isBanned());
    guess(0, 1);
    EXPECT_TRUE(isBanned());
    EXPECT_TRUE(Kicked(0));
    EXPECT_FALSE(pool()->IsConnected(0));
    EXPECT_TRUE(Logged("RCON (In-Game): Player #0 (Alice) banned after 5 failed logins."));
    EXPECT_NE(ReadFile("velt.ban").find(ip + " ["), std::string::npos);
    // The last answer still went out, and the scripts heard every attempt.
    EXPECT_EQ(ClientMessagesTo(0).back(),
              "SERVER: Bad admin password. Repeated attempts will get you banned.");
    EXPECT_EQ(CallsNamed("OnRconLoginAttempt").size(), 3 * (RconLoginGuard::kMaxFailures - 1) + 2);
    // Another player's count is his own.
    EXPECT_FALSE(Kicked(1));
}

TEST_F(RconTest, AdminCommandRunsWithItsOutputMirroredToHimAlone) {
    Login(0);
    SendPacket(0, RconPacket("echo hello %s world"));
    EXPECT_TRUE(Logged("RCON (In-Game): Player [Alice] sent command: echo hello %s world"));
    EXPECT_EQ(ClientMessagesTo(0), (std::vector<std::string>{"hello %s world"}));
    EXPECT_TRUE(ClientMessagesTo(1).empty());
    // The mirror ends with the command: later log lines stay in the log.
    net_->sent.clear();
    LogPrintf("after the command");
    EXPECT_TRUE(ClientMessagesTo(0).empty());

    // Commands act on the server: "kick" through the console reaches the game.
    SendPacket(0, Timestamped(RconPacket("kick 1")));
    EXPECT_FALSE(pool()->IsConnected(1));

    SendPacket(0, RconPacket(std::string(1, '\0')));
    EXPECT_EQ(ClientMessagesTo(0).back(), "You forgot the RCON command!");
}

TEST_F(RconTest, MalformedPacketsAreIgnored) {
    Login(0);
    const std::vector<uint8_t> cases[] = {
        RconPacket("", 0),
        RconPacket(std::string(257, 'e')),
        RconPacket("echo x", 7),  // one byte missing
        {kRconCommandPacketId, 3, 0},
        {kRconCommandPacketId},
    };
    for (const auto& packet : cases) SendPacket(0, packet);
    EXPECT_TRUE(ClientMessagesTo(0).empty());
    EXPECT_EQ(net_->freedPackets, int(std::size(cases)) + 1);
    // 256 bytes are accepted (the console then takes a line of at most 255).
    const std::string longest = "echo " + std::string(251, 'e');
    SendPacket(0, RconPacket(longest));
    EXPECT_TRUE(Logged("RCON (In-Game): Player [Alice] sent command: " + longest));
    EXPECT_EQ(ClientMessagesTo(0).size(), 1u);
}

TEST_F(RconTest, RightsLastAsLongAsTheSlotAndWorkInTheIntermission) {
    Login(0);
    game_->EndGameMode();
    SendPacket(0, RconPacket("echo between"));
    EXPECT_EQ(ClientMessagesTo(0), (std::vector<std::string>{"between"}));

    pool()->Disconnect(0, 1);
    Join(0, "Carol");
    EXPECT_FALSE(pool()->IsAdmin(0));
    net_->sent.clear();
    SendPacket(0, RconPacket("echo again"));
    EXPECT_TRUE(ClientMessagesTo(0).empty());
}

// ---- one guard for both routes -----------------------------------------------------------------

// A remote-console datagram to the query port with the password.
std::vector<uint8_t> RconDatagram(const std::string& password, const std::string& command) {
    std::vector<uint8_t> out = {'V', 'E', 'L', 'T', 127, 0, 0, 1, 0x00, 0x20, 'x'};
    for (const std::string* text : {&password, &command}) {
        out.push_back(uint8_t(text->size()));
        out.push_back(uint8_t(text->size() >> 8));
        out.insert(out.end(), text->begin(), text->end());
    }
    return out;
}

class SharedGuardTest : public RconTest {
protected:
    void SetUp() override {
        RconTest::SetUp();
        protocol_.Queries()->SetReplySink([this](const QueuedQuery&, const uint8_t* data, size_t n) {
            replies_.emplace_back(data, data + n);
        });
    }
    // The replies to one query datagram from the address.
    size_t Query(uint32_t binaryAddress, const std::string& password,
                 const std::string& command = "echo hi") {
        replies_.clear();
        const std::vector<uint8_t> datagram = RconDatagram(password, command);
        QueuedQuery q;
        q.binaryAddress = binaryAddress;
        q.port = 50000;
        q.length = uint16_t(datagram.size());
        std::memcpy(q.data, datagram.data(), datagram.size());
        protocol_.Queries()->Answer(q);
        return replies_.size();
    }
    bool Banned(const std::string& ip) const {
        return std::find(net_->calls.begin(), net_->calls.end(), "AddToBanList " + ip + " 0") !=
               net_->calls.end();
    }

    std::vector<std::vector<uint8_t>> replies_;
};

TEST_F(SharedGuardTest, GuessesThroughEitherRouteAddUpToABanThatClosesTheQueryConsole) {
    // A stranger's address guesses in the query port, then joins and guesses on in the game.
    const PlayerID carol = FakeNetServer::AddressOf(2);
    const std::string ip = carol.ToString(false);
    for (const char* guess : {"guess1", "guess2", "guess3"})
        EXPECT_EQ(Query(carol.binaryAddress, guess), 1u) << guess;
    Join(2, "Carol");
    SendPacket(2, RconPacket("login guess4"));
    EXPECT_FALSE(Banned(ip));
    // The fifth, in the game, bans the address, in the ban file too.
    SendPacket(2, RconPacket("login guess5"));
    EXPECT_TRUE(Banned(ip));
    EXPECT_TRUE(Logged("RCON (In-Game): Player #2 (Carol) banned after 5 failed logins."));
    EXPECT_NE(ReadFile("velt.ban").find(ip + " ["), std::string::npos);
    // From there on the right password gets no answer from that address, as any other does.
    EXPECT_EQ(Query(carol.binaryAddress, "s3cret"), 0u);
    EXPECT_EQ(Query(FakeNetServer::AddressOf(1).binaryAddress, "s3cret"), 1u);
}

TEST_F(SharedGuardTest, QueryGuessesFromAPlayersAddressLockItsConsoleButBanNobody) {
    // Five datagrams with Alice's address written on them prove nothing about who sent them.
    const PlayerID alice = FakeNetServer::AddressOf(0);
    const std::string aliceIp = alice.ToString(false);
    for (const char* guess : {"guess1", "guess2", "guess3", "guess4", "guess5"})
        EXPECT_EQ(Query(alice.binaryAddress, guess), 1u) << guess;
    EXPECT_FALSE(Banned(aliceIp));
    EXPECT_FALSE(Kicked(0));
    EXPECT_TRUE(Logged("RCON: " + aliceIp + " locked out after 5 failed logins (a player plays from it)."));
    // Its remote console stays shut for the window, whichever route.
    EXPECT_EQ(Query(alice.binaryAddress, "s3cret"), 0u);
    SendPacket(0, RconPacket("login s3cret"));
    EXPECT_FALSE(pool()->IsAdmin(0));
    // The same guesses from an address nobody plays from end in a ban.
    const uint32_t stranger = 0x0A00000Au;
    for (int i = 0; i < 5; ++i) Query(stranger, "guess");
    EXPECT_TRUE(Banned(PlayerID{stranger, 0}.ToString(false)));
}

TEST_F(SharedGuardTest, PastTheWindowsBansAGuesserIsLockedOutAndKickedInstead) {
    // Others used up the window's bans through the query port.
    for (uint32_t n = 0; n < RconLoginGuard::kMaxBansPerWindow; ++n) {
        now_ += 1000;  // within the checks each second allows
        for (uint32_t i = 0; i < RconLoginGuard::kMaxFailures; ++i) Query(0x0000000Au + (n << 8), "guess");
    }
    const std::string ip = FakeNetServer::AddressOf(0).ToString(false);
    for (uint32_t i = 0; i < RconLoginGuard::kMaxFailures; ++i) SendPacket(0, RconPacket("login guess"));
    EXPECT_TRUE(Kicked(0));
    EXPECT_FALSE(Banned(ip));
    EXPECT_TRUE(Logged("RCON (In-Game): Player #0 (Alice) kicked after 5 failed logins."));
    // Locked out: back in the game, the right password does not help until the window is over.
    Join(0, "Alice");
    SendPacket(0, RconPacket("login s3cret"));
    EXPECT_FALSE(pool()->IsAdmin(0));
    EXPECT_EQ(Query(FakeNetServer::AddressOf(0).binaryAddress, "s3cret"), 0u);
    now_ += RconLoginGuard::kWindowMs;
    Join(0, "Alice");
    SendPacket(0, RconPacket("login s3cret"));
    EXPECT_TRUE(pool()->IsAdmin(0));
}

TEST_F(SharedGuardTest, StrangersGuessAFewTimesASecondInAllWhileAnAdministratorKeepsHisConsole) {
    // Bob logged in from the game: his address is spared the limit on the query port too.
    SendPacket(1, RconPacket("login s3cret"));
    const uint32_t bob = FakeNetServer::AddressOf(1).binaryAddress;
    size_t answeredGuesses = 0;
    for (uint32_t i = 0; i < 200; ++i) {
        answeredGuesses += Query(0x0000000Au + (i << 8), "guess");
        if (i % 20 == 0) {
            EXPECT_EQ(Query(bob, "s3cret"), 1u) << i;
        }
    }
    EXPECT_EQ(answeredGuesses, RconLoginGuard::kQueryChecksPerSecond);
    // A second later, another second's worth.
    now_ += 1000;
    for (uint32_t i = 0; i < 200; ++i) answeredGuesses += Query(0x0000000Bu + (i << 8), "guess");
    EXPECT_EQ(answeredGuesses, 2 * RconLoginGuard::kQueryChecksPerSecond);
    game_->Process(0.005f);
    now_ += 10000;
    game_->Process(0.005f);
    EXPECT_TRUE(
        Logged("[query] 360 remote-console passwords not checked: locked out, or over 20 checks per second"));
}

TEST(RconLoginGuardTest, TheTableKeepsItsSizeAndTheNewestCounts) {
    RconLoginGuard guard;
    uint32_t now = 1000;
    for (uint32_t address = 1; address <= 10 * RconLoginGuard::kCapacity; ++address)
        EXPECT_EQ(guard.CountFailure(address, ++now), RconLoginGuard::Verdict::Counted);
    EXPECT_EQ(guard.Size(), RconLoginGuard::kCapacity);
    // The last address to fail is still counted, whatever came before it.
    const uint32_t last = 10 * RconLoginGuard::kCapacity;
    for (uint32_t i = 1; i < RconLoginGuard::kMaxFailures - 1; ++i)
        EXPECT_EQ(guard.CountFailure(last, now), RconLoginGuard::Verdict::Counted);
    EXPECT_EQ(guard.CountFailure(last, now), RconLoginGuard::Verdict::Ban);
    EXPECT_EQ(guard.Size(), RconLoginGuard::kCapacity - 1);
}

}  // namespace
}  // namespace velt::test
