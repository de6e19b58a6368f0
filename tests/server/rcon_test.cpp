// The in-game remote console: the login word and password, what a login tells the scripts and the
// player, commands run with their log lines mirrored back, and packets that are not accepted. The
// limits on password guessers, in the game and on the query port's remote console: counted apart,
// expiring, never a ban or a kick, and never in the way of an administrator.

#include "server/protocol/InGameRcon.h"

#include <algorithm>
#include <filesystem>

#include "server/game/LoginFailures.h"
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

TEST_F(RconTest, FiveWrongLoginsLockTheLoginForTheRestOfTheMinuteAndNothingMore) {
    const std::string ip = FakeNetServer::AddressOf(0).ToString(false);
    auto guess = [&](uint16_t slot, int times) {
        for (int i = 0; i < times; ++i) SendPacket(slot, RconPacket("login guess" + std::to_string(i)));
    };
    const int below = int(RconLoginGuard::kMaxFailures) - 1;

    // Failures further apart than the window never add up.
    guess(0, below);
    now_ += RconLoginGuard::kWindowMs;
    guess(0, below);
    EXPECT_EQ(ClientMessagesTo(0).back(),
              "SERVER: Bad admin password. Repeated attempts will get you banned.");
    // The count follows the address: joining again gives a guesser no fresh tries.
    pool()->Disconnect(0, 1);
    Join(0, "Alice");
    net_->sent.clear();
    now_ += 3000;
    guess(0, 1);
    EXPECT_TRUE(
        Logged("RCON (In-Game): Player #0 (Alice) failed 5 logins within a minute: login locked for 57 "
               "seconds."));
    EXPECT_EQ(ClientMessagesTo(0),
              (std::vector<std::string>{
                  "SERVER: Bad admin password. Repeated attempts will get you banned.",
                  "SERVER: Too many bad admin passwords: your login is locked for 57 seconds."}));

    // It ends his guessing, and nothing more: still in the game, banned by nobody.
    EXPECT_TRUE(pool()->IsConnected(0));
    EXPECT_FALSE(Kicked(0));
    for (const std::string& call : net_->calls)
        EXPECT_EQ(call.rfind("AddToBanList", 0), std::string::npos) << call;
    EXPECT_FALSE(std::filesystem::exists("velt.ban"));
    for (const std::string& line : LogLines()) EXPECT_EQ(line.find("banned"), std::string::npos) << line;

    // Locked: the right password is not even compared, and the attempt is not logged again.
    const size_t logged = LogLines().size();
    net_->sent.clear();
    scripts_.Clear();
    now_ += 1000;
    SendPacket(0, RconPacket("login s3cret"));
    EXPECT_FALSE(pool()->IsAdmin(0));
    EXPECT_EQ(ClientMessagesTo(0),
              (std::vector<std::string>{"SERVER: Your admin login is locked for another 56 seconds."}));
    EXPECT_EQ(CallsNamed("OnRconLoginAttempt"),
              (std::vector<std::string>{"gm:OnRconLoginAttempt(" + ip + ",s3cret,0)"}));
    EXPECT_EQ(LogLines().size(), logged);
    // Another player's login is his own.
    SendPacket(1, RconPacket("login s3cret"));
    EXPECT_TRUE(pool()->IsAdmin(1));

    // Once the window is over the right password works.
    now_ += 56000;
    SendPacket(0, RconPacket("login s3cret"));
    EXPECT_TRUE(pool()->IsAdmin(0));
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

// ---- the query port's remote console -----------------------------------------------------------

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

constexpr uint32_t kStranger = 0x0A00000Au;  // 10.0.0.10: nobody plays from it
constexpr uint32_t kLoopback = 0x0100007Fu;

class QueryRconTest : public RconTest {
protected:
    void SetUp() override {
        RconTest::SetUp();
        protocol_.Queries()->SetReplySink([this](const QueuedQuery&, const uint8_t* data, size_t n) {
            replies_.emplace_back(data, data + n);
        });
    }
    // The replies to one query datagram from the address.
    size_t Query(uint32_t binaryAddress, const std::string& password, const std::string& command = "echo hi",
                 uint16_t port = 50000) {
        replies_.clear();
        const std::vector<uint8_t> datagram = RconDatagram(password, command);
        QueuedQuery q;
        q.binaryAddress = binaryAddress;
        q.port = port;
        q.length = uint16_t(datagram.size());
        std::memcpy(q.data, datagram.data(), datagram.size());
        protocol_.Queries()->Answer(q);
        return replies_.size();
    }
    // The texts of the last datagram's replies.
    std::vector<std::string> ReplyTexts() const {
        std::vector<std::string> out;
        for (const std::vector<uint8_t>& r : replies_)
            out.emplace_back(r.begin() + kQueryHeaderSize + 2, r.end());
        return out;
    }
    bool BannedAnyone() const {
        for (const std::string& call : net_->calls)
            if (call.rfind("AddToBanList", 0) == 0) return true;
        return false;
    }
    // Nothing in the log says anybody was banned, and nothing wrote the ban file.
    void ExpectNoBan() const {
        EXPECT_FALSE(BannedAnyone());
        EXPECT_FALSE(std::filesystem::exists("velt.ban"));
        for (const std::string& line : LogLines()) EXPECT_EQ(line.find("banned"), std::string::npos) << line;
    }

    std::vector<std::vector<uint8_t>> replies_;
};

TEST_F(QueryRconTest, WrongPasswordsLockOnlyThisPortForTheRestOfTheMinuteAndBanNobody) {
    // An address nobody plays from, and the server's own machine.
    for (uint32_t address : {kStranger, kLoopback}) {
        const std::string ip = PlayerID{address, 0}.ToString(false);
        SCOPED_TRACE(ip);
        const uint32_t first = now_;
        // From any port: the count is the address's.
        for (uint32_t i = 0; i < RconLoginGuard::kMaxFailures; ++i) {
            now_ = first + 100 * i;
            EXPECT_EQ(Query(address, "guess", "echo hi", uint16_t(50000 + i)), 1u) << i;
            EXPECT_EQ(ReplyTexts(), (std::vector<std::string>{"Invalid RCON password."}));
        }
        EXPECT_TRUE(
            Logged("RCON: " + ip +
                   " failed 5 logins within a minute: its remote console on the query port is locked for "
                   "60 seconds."));
        // Locked: nothing from it is compared or answered, the right password included.
        EXPECT_EQ(Query(address, "guess"), 0u);
        EXPECT_EQ(Query(address, "s3cret"), 0u);
        EXPECT_EQ(Query(address + 0x01000000u, "s3cret"), 1u) << "a neighbouring address";
        // Its minute over, the right password works again.
        now_ = first + RconLoginGuard::kWindowMs - 1;
        EXPECT_EQ(Query(address, "s3cret"), 0u);
        now_ = first + RconLoginGuard::kWindowMs;
        EXPECT_EQ(Query(address, "s3cret"), 1u);
        EXPECT_EQ(ReplyTexts(), (std::vector<std::string>{"hi"}));
        now_ += 1000;
    }
    ExpectNoBan();
}

TEST_F(QueryRconTest, QueryFailuresInAPlayersNameNeverTouchHisLoginInTheGame) {
    // Datagrams with Alice's address written on them, from her port and another: they prove
    // nothing about who sent them.
    const PlayerID alice = FakeNetServer::AddressOf(0);
    for (uint16_t port : {alice.port, uint16_t(40000)})
        for (uint32_t i = 0; i < RconLoginGuard::kMaxFailures; ++i)
            Query(alice.binaryAddress, "guess", "echo", port);
    EXPECT_EQ(Query(alice.binaryAddress, "s3cret"), 0u);
    // Her own login in the game works at once, and she stays.
    SendPacket(0, RconPacket("login s3cret"));
    EXPECT_TRUE(pool()->IsAdmin(0));
    EXPECT_FALSE(Kicked(0));
    ExpectNoBan();
    // Having logged in, her address is checked always, whatever else is sent in its name.
    EXPECT_EQ(Query(alice.binaryAddress, "s3cret"), 1u);
    for (uint32_t i = 0; i < 3 * RconLoginGuard::kMaxFailures; ++i) Query(alice.binaryAddress, "guess");
    EXPECT_EQ(Query(alice.binaryAddress, "s3cret"), 1u);

    // The other way round: a guesser locked in the game leaves the query port's count of his
    // address as it was.
    for (uint32_t i = 0; i < RconLoginGuard::kMaxFailures; ++i) SendPacket(1, RconPacket("login guess"));
    EXPECT_EQ(Query(FakeNetServer::AddressOf(1).binaryAddress, "guess"), 1u);
    EXPECT_EQ(ReplyTexts(), (std::vector<std::string>{"Invalid RCON password."}));
}

TEST_F(QueryRconTest, ACommandIsLoggedWithItsSenderAndNeverThePassword) {
    EXPECT_EQ(Query(kStranger, "s3cret", "echo hello", 51234), 1u);
    // The sender's output is the command's alone.
    EXPECT_EQ(ReplyTexts(), (std::vector<std::string>{"hello"}));
    EXPECT_TRUE(Logged("RCON (Query): [10.0.0.10:51234] sent command: echo hello"));
    for (const std::string& line : LogLines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    // A zero byte ends the line the console runs, in game as on the query port; the log says so.
    EXPECT_EQ(Query(kStranger, "s3cret", std::string("echo hi\0; exit", 14), 51234), 1u);
    EXPECT_EQ(ReplyTexts(), (std::vector<std::string>{"hi"}));
    EXPECT_TRUE(
        Logged("RCON (Query): [10.0.0.10:51234] sent command: echo hi [cut at a zero byte: 7 of 14 bytes "
               "taken]"));
    Login(0);
    SendPacket(0, RconPacket(std::string("echo hi\0; exit", 14)));
    EXPECT_TRUE(
        Logged("RCON (In-Game): Player [Alice] sent command: echo hi [cut at a zero byte: 7 of 14 bytes "
               "taken]"));
    EXPECT_EQ(ExitRequested.load(), 0);
}

// Made-up sender addresses, none twice.
uint32_t RandomAddress(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state;
}

TEST_F(QueryRconTest, AFloodOfMadeUpAddressesNeverDecidesWhetherANewAdministratorIsChecked) {
    uint32_t random = 12345;
    for (uint32_t perSecond : {200u, 2000u}) {
        SCOPED_TRACE(perSecond);
        // Ten right-password lines a second apart, each from an address that never logged in,
        // amid the flood's wrong ones (right after one of them).
        size_t answered = 0;
        for (int line = 0; line < 10; ++line) {
            const uint32_t start = now_;
            for (uint32_t i = 0; i < perSecond; ++i) {
                now_ = start + i * 1000 / perSecond;
                Query(RandomAddress(random), "guess");
                if (i != perSecond / 2) continue;
                const uint32_t admin = 0x0000010Au + (perSecond << 8) + (uint32_t(line) << 24);  // 10.x.y.z
                answered += Query(admin, "s3cret", "echo here") == 1 && ReplyTexts().back() == "here";
            }
            now_ = start + 1000;
        }
        EXPECT_EQ(answered, 10u);
    }
}

TEST_F(QueryRconTest, AddressesThatFailAndComeBackShareTwentyChecksASecond) {
    // A guesser with thirty addresses of his own: each one's first failure is checked...
    constexpr uint32_t kAddresses = 30;
    auto guesser = [](uint32_t i) { return 0x0000000Bu + (i << 8); };  // 11.x.y.0
    size_t answered = 0;
    for (uint32_t i = 0; i < kAddresses; ++i) answered += Query(guesser(i), "guess");
    EXPECT_EQ(answered, kAddresses);
    // ...but once they come back, they share one allowance.
    answered = 0;
    for (uint32_t i = 0; i < kAddresses; ++i) answered += Query(guesser(i), "guess");
    EXPECT_EQ(answered, RconLoginGuard::kQueryChecksPerSecond);
    // Meanwhile an address that logged in and one never seen before are checked.
    SendPacket(1, RconPacket("login s3cret"));
    EXPECT_EQ(Query(FakeNetServer::AddressOf(1).binaryAddress, "s3cret"), 1u);
    EXPECT_EQ(Query(kStranger, "s3cret"), 1u);
    // A second later, another second's worth.
    now_ += 1000;
    for (uint32_t i = 0; i < kAddresses; ++i) answered += Query(guesser(i), "guess");
    EXPECT_EQ(answered, 2 * RconLoginGuard::kQueryChecksPerSecond);
    game_->Process(0.005f);
    now_ += 10000;
    game_->Process(0.005f);
    EXPECT_TRUE(
        Logged("[query] 20 remote-console passwords not checked: locked out, or over 20 checks per second"));
}

// ---- the guard and its table -------------------------------------------------------------------

// A guesser with 10,000 addresses that receive (guessing needs the replies) tries each once a
// second for five minutes, beside a flood of wrong passwords from made-up addresses at 2,000 a
// second; an administrator on a new address logs in every ten seconds.
TEST(RconLoginGuardTest, AGuesserWithTenThousandAddressesIsHeldPerAddressAndInTotal) {
    constexpr uint32_t kAddresses = 10000;
    constexpr uint32_t kSeconds = 300;
    for (bool flood : {false, true}) {
        SCOPED_TRACE(flood ? "with a flood" : "alone");
        RconLoginGuard guard(0x5EED5EEDu);
        std::vector<uint32_t> checks(kAddresses);
        uint32_t random = 777;
        uint32_t adminsChecked = 0;
        uint32_t now = 1000;
        for (uint32_t ms = 0; ms < kSeconds * 1000; ++ms, ++now) {
            for (uint32_t k = 0; k < kAddresses / 1000; ++k) {
                const uint32_t i = (ms * (kAddresses / 1000) + k) % kAddresses;
                const uint32_t address = 0x0000000Cu + (i << 8);  // 12.x.y.0
                if (guard.MayCheckQuery(address, now) != RconLoginGuard::QueryCheck::Check) continue;
                ++checks[i];
                guard.QueryFailed(address, now);
            }
            for (uint32_t k = 0; flood && k < 2; ++k) {
                const uint32_t address = RandomAddress(random) | 0x80u;  // 128.0.0.0 and up
                if (guard.MayCheckQuery(address, now) == RconLoginGuard::QueryCheck::Check)
                    guard.QueryFailed(address, now);
            }
            if (ms % 10000 == 0) {
                const uint32_t admin = 0x0000000Du + (ms << 8);  // 13.x.y.0
                adminsChecked += guard.MayCheckQuery(admin, now) == RconLoginGuard::QueryCheck::Check;
                guard.Succeeded(admin, now);
            }
        }
        EXPECT_EQ(adminsChecked, kSeconds / 10);
        // Per address: five in a window, and a window is a minute.
        const uint32_t windows = kSeconds * 1000 / RconLoginGuard::kWindowMs;
        EXPECT_LE(*std::max_element(checks.begin(), checks.end()),
                  RconLoginGuard::kMaxFailures * (windows + 1));
        // In total: one first failure per address and window, and the shared allowance.
        uint64_t total = 0;
        for (uint32_t c : checks) total += c;
        const uint64_t bound =
            uint64_t(kAddresses) * windows + uint64_t(RconLoginGuard::kQueryChecksPerSecond) * kSeconds;
        EXPECT_LE(total, bound + bound / 100);
    }
}

TEST(LoginFailuresTest, ACountLastsItsWindowAndALockTheRestOfIt) {
    LoginFailures table(16, 3, 1000, 99);
    const uint32_t a = 1;
    EXPECT_EQ(table.Add(a, 100), 0u);
    EXPECT_EQ(table.Add(a, 400), 0u);
    EXPECT_EQ(table.Count(a, 400), 2u);
    EXPECT_EQ(table.Count(a, 1100), 0u) << "the window began at the first failure";
    EXPECT_EQ(table.Add(a, 1100), 0u);
    EXPECT_EQ(table.Add(a, 1200), 0u);
    EXPECT_EQ(table.Add(a, 1300), 800u) << "locked for the rest of the window";
    EXPECT_EQ(table.Add(a, 1400), 0u) << "a locked address is not counted on";
    EXPECT_EQ(table.LockedMs(a, 1400), 700u);
    EXPECT_EQ(table.LockedMs(a, 2100), 0u);
    EXPECT_EQ(table.Count(2, 1400), 0u);
    table.Forget(a);
    EXPECT_EQ(table.LockedMs(a, 1400), 0u);
}

TEST(LoginFailuresTest, TheTableKeepsItsSizeAndAFloodDisplacesOnlyItsOwnKind) {
    constexpr size_t kSets = 64;
    constexpr size_t kCapacity = kSets * LoginFailures::kWays;
    LoginFailures table(kSets, 5, 60000, 4242);
    uint32_t now = 1000;
    // Guessers that came back: one failed twice, one failed once and is back for another try.
    const uint32_t twice = 0xAAAA0001u, back = 0xAAAA0002u;
    table.Add(twice, now);
    table.Add(twice, now);
    table.Add(back, now);
    EXPECT_EQ(table.Return(back, now), 1u);
    // A flood of a hundred times the table's size, each address failing once.
    for (uint32_t address = 1; address <= 100 * kCapacity; ++address) table.Add(address, ++now);
    EXPECT_EQ(table.Size(now), kCapacity);
    EXPECT_EQ(table.Count(twice, now), 2u);
    EXPECT_EQ(table.Count(back, now), 1u);
    // The newest of the flood is counted, whatever came before it.
    EXPECT_EQ(table.Count(100 * kCapacity, now), 1u);
}

}  // namespace
}  // namespace velt::test
