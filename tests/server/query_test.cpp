// The query port's answers as the main thread gives them: byte-exact replies for every opcode, the
// rate gates on the game server's clock, the player-list limit, the switches, and the remote
// console with its password check, output lines and throttled log lines; then what floods from
// made-up addresses leave to a browser, to an administrator and to a victim of spoofed requests.

#include <cstring>
#include <string>
#include <vector>

#include "common/LittleEndian.h"
#include "server/game/NetworkWarnings.h"
#include "server/protocol/QueryResponder.h"
#include "tests/server/game_server_fixture.h"

namespace velt::test {
namespace {

constexpr uint32_t kSender = 0x0900007Fu;  // 127.0.0.9, network order
using Bytes = std::vector<uint8_t>;

Bytes Header(char opcode) {
    Bytes h = {'V', 'E', 'L', 'T', 127, 0, 0, 1, 0x00, 0x20, uint8_t(opcode)};
    return h;
}
Bytes Cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
Bytes U16(uint16_t v) { return {uint8_t(v), uint8_t(v >> 8)}; }
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes RconRequest(const std::string& password, const std::string& command) {
    return Cat(Cat(Cat(Cat(Header('x'), U16(uint16_t(password.size()))), Text(password)),
                   U16(uint16_t(command.size()))),
               Text(command));
}

class QueryTest : public GameServerTest {
protected:
    void SetUp() override {
        GameServerTest::SetUp();
        console_->SetStringVariable("rcon_password", "Secret-1");
        Start();
        game_->SetClock([this] { return now_; });
        responder_ = protocol_.Queries();
        responder_->SetReplySink([this](const QueuedQuery& q, const uint8_t* data, size_t n) {
            EXPECT_EQ(q.binaryAddress, asker_);
            replies_.emplace_back(data, data + n);
        });
    }
    // Offers one datagram from the address (127.0.0.9 unless given) and returns the replies it got.
    std::vector<Bytes> Ask(const Bytes& datagram, uint32_t from = kSender) {
        replies_.clear();
        asker_ = from;
        QueuedQuery q;
        q.binaryAddress = from;
        q.port = 40000;
        q.length = uint16_t(datagram.size());
        std::memcpy(q.data, datagram.data(), datagram.size());
        responder_->Answer(q);
        return replies_;
    }
    static size_t Size(const std::vector<Bytes>& replies) {
        size_t n = 0;
        for (const Bytes& r : replies) n += r.size();
        return n;
    }
    Bytes AskOne(const Bytes& datagram) {
        std::vector<Bytes> got = Ask(datagram);
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? Bytes{} : got[0];
    }
    int CountLogged(const std::string& line) const {
        int n = 0;
        for (const std::string& l : LogLines()) n += l == line;
        return n;
    }

    uint32_t now_ = 1000;
    QueryResponder* responder_ = nullptr;
    std::vector<Bytes> replies_;
    uint32_t asker_ = kSender;
};

TEST_F(QueryTest, InformationCountsHumansCutsTextsAndSubtractsBots) {
    settings_.maxPlayers = 50;
    console_->SetStringVariable("password", "join");
    console_->SetStringVariable("hostname", std::string(60, 'h').c_str());
    console_->SetStringVariable("gamemodetext", "Racing");
    console_->SetStringVariable("language", "");
    Join(0, "Alice");
    Join(1, "Bob");
    Join(2, "Bot_1", true);
    Join(3, "Bot_2", true);
    Join(4, "Bot_3", true);
    const Bytes expected = Cat(Cat(Cat(Cat(Cat(Cat(Cat(Cat(Header('i'), {1}), U16(2)), U16(47)), U32(50)),
                                           Text(std::string(50, 'h'))),
                                       U32(6)),
                                   Text("Racing")),
                               U32(0));
    EXPECT_EQ(AskOne(Header('i')), expected);
    EXPECT_EQ(expected.size(), 28u + 50 + 6);
}

TEST_F(QueryTest, PlayerListsShowHumansInIdOrderWithScoreAndPing) {
    Join(3, "Carol");
    Join(1, "Bob");
    Join(2, "Bot_1", true);
    pool()->SetScore(1, 7);
    pool()->SetScore(3, -2);
    const Bytes clients = Cat(Cat(Cat(Cat(Cat(Cat(Header('c'), U16(2)), {3}), Text("Bob")), U32(7)), {5}),
                              Cat(Text("Carol"), U32(uint32_t(-2))));
    EXPECT_EQ(AskOne(Header('c')), clients);
    now_ += 25;
    // The fake transport reports a last ping of 42 for everybody.
    const Bytes detailed =
        Cat(Cat(Cat(Cat(Header('d'), U16(2)), {1, 3}), Text("Bob")),
            Cat(Cat(Cat(U32(7), U32(42)), Cat({3, 5}, Text("Carol"))), Cat(U32(uint32_t(-2)), U32(42))));
    EXPECT_EQ(AskOne(Header('d')), detailed);
}

TEST_F(QueryTest, ListsGoUnansweredAboveAHundredHumans) {
    for (uint16_t id = 0; id < 100; ++id) Join(id, ("P" + std::to_string(id) + "xx").c_str());
    EXPECT_EQ(Ask(Header('c')).size(), 1u);
    Join(100, "Straw");
    for (char op : {'c', 'd'}) {
        now_ += 25;
        EXPECT_TRUE(Ask(Header(op)).empty()) << op;
    }
}

TEST_F(QueryTest, PingEchoesExactlyFifteenBytesEvenWithQueriesOff) {
    settings_.query = 0;
    const Bytes ping = Cat(Header('p'), {9, 8, 7, 6});
    EXPECT_EQ(AskOne(ping), ping);
    for (const Bytes& wrong : {Cat(Header('p'), {9, 8, 7}), Cat(Header('p'), {9, 8, 7, 6, 5})}) {
        now_ += 1;
        EXPECT_TRUE(Ask(wrong).empty()) << wrong.size() << " bytes";
    }
    // Everything else needs "query".
    for (char op : {'i', 'r', 'c', 'd', 'x'}) EXPECT_TRUE(Ask(Header(op)).empty()) << op;
}

TEST_F(QueryTest, GatesDropRequestsThatComeTooSoonAndRecordOnlyAcceptedOnes) {
    struct Case {
        const char* what;
        char opcode;
        std::vector<uint32_t> gaps;  // ms before each request after the first
        std::vector<bool> answered;  // first request included
    };
    const Case cases[] = {
        {"rules 10 ms apart", 'r', {10}, {true, false}},
        {"rules 25 ms apart", 'r', {25}, {true, true}},
        // A dropped request records nothing: 20 + 20 ms after the accepted one passes.
        {"rules dropped, then 40 ms after the last accepted", 'r', {20, 20}, {true, false, true}},
        {"information in the same ms", 'i', {0, 2}, {true, false, true}},
        {"ping in the same ms", 'p', {0, 1}, {true, false, true}},
    };
    for (const Case& c : cases) {
        now_ += 1000;  // every gate is open again
        const Bytes request = c.opcode == 'p' ? Cat(Header('p'), {1, 2, 3, 4}) : Header(c.opcode);
        std::vector<bool> got = {!Ask(request).empty()};
        for (uint32_t gap : c.gaps) {
            now_ += gap;
            got.push_back(!Ask(request).empty());
        }
        EXPECT_EQ(got, c.answered) << c.what;
    }
}

TEST_F(QueryTest, ClientAndDetailedListsShareOneGateTheRemoteConsoleNone) {
    EXPECT_EQ(Ask(Header('c')).size(), 1u);
    now_ += 10;
    EXPECT_TRUE(Ask(Header('d')).empty());
    // Right after a player list, in the same ms as the next one: an administrator's lines are
    // answered every time, however often anybody polls the lists.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Ask(Header('c')).size(), 0u);
        EXPECT_EQ(Ask(RconRequest("Secret-1", "echo hi")).size(), 1u) << i;
    }
}

TEST_F(QueryTest, GatesAreEachSendersOwn) {
    const uint32_t other = 0x0A00007Fu;  // 127.0.0.10
    for (char op : {'i', 'r', 'c'}) {
        now_ += 1000;
        EXPECT_EQ(Ask(Header(op)).size(), 1u) << op;
        EXPECT_EQ(Ask(Header(op), other).size(), 1u) << op;
        EXPECT_TRUE(Ask(Header(op)).empty()) << op;
    }
}

TEST_F(QueryTest, WrongRemoteConsolePasswordGetsOneReplyAndAThrottledLogLine) {
    const Bytes invalid = Cat(Cat(Header('x'), U16(22)), Text("Invalid RCON password."));
    EXPECT_EQ(Ask(RconRequest("secret-1", "exit")), std::vector<Bytes>{invalid});
    EXPECT_EQ(ExitRequested.load(), 0);
    for (const char* guess : {"Secret-", "Secret-12", ""}) {
        now_ += 25;
        EXPECT_EQ(Ask(RconRequest(guess, "exit")), std::vector<Bytes>{invalid}) << guess;
    }
    EXPECT_EQ(CountLogged("BAD RCON ATTEMPT BY: 127.0.0.9"), 1);
    // The guesses held back are counted once the interval has passed.
    now_ += 10000;
    responder_->AnswerPending();
    EXPECT_EQ(CountLogged("BAD RCON ATTEMPT BY: 127.0.0.9 3 more times"), 1);
}

TEST_F(QueryTest, RightPasswordRunsTheCommandAndSendsEachOutputLine) {
    EXPECT_EQ(Ask(RconRequest("Secret-1", "echo hello there")),
              std::vector<Bytes>{Cat(Cat(Header('x'), U16(11)), Text("hello there"))});
    now_ += 25;
    const std::vector<Bytes> lines = Ask(RconRequest("Secret-1", "varlist"));
    ASSERT_GT(lines.size(), 2u);
    EXPECT_EQ(lines.front(), Cat(Cat(Header('x'), U16(18)), Text("Console Variables:")));
    EXPECT_EQ(lines.back(), Cat(Header('x'), U16(0)));
    // A command without output gets no reply; the line still runs.
    now_ += 25;
    EXPECT_TRUE(Ask(RconRequest("Secret-1", "hostname Renamed")).empty());
    EXPECT_STREQ(console_->GetStringVariable("hostname"), "Renamed");
    // Lines logged after the command are not sent anywhere.
    LogPrintf("after the command");
    EXPECT_TRUE(replies_.empty());
}

// A client that asks (one byte after the command) gets the line's outcome after its output: whether
// it did anything, whatever the output reads like. One that does not ask gets the output alone.
TEST_F(QueryTest, TheOutcomeFollowsTheOutputForAClientThatAsksForIt) {
    const auto asking = [](const std::string& command) {
        return Cat(RconRequest("Secret-1", command), Bytes{kRconAskOutcome});
    };
    const auto line = [](const std::string& text) {
        return Cat(Cat(Header('x'), U16(uint16_t(text.size()))), Text(text));
    };
    const auto outcome = [](uint8_t did) { return Cat(Cat(Header('x'), U16(0xFFFF)), Bytes{did}); };
    const struct {
        Bytes request;
        std::vector<Bytes> replies;
    } cases[] = {
        {asking("echo Usage:"), {line("Usage:"), outcome(kRconLineDone)}},
        {asking("say"), {line("Usage:"), line("  say <text>"), outcome(kRconLineRefused)}},
        {asking("hostname Renamed"), {outcome(kRconLineDone)}},
        {RconRequest("Secret-1", "say"), {line("Usage:"), line("  say <text>")}},
        // Anything else after the command asks for nothing.
        {Cat(RconRequest("Secret-1", "hostname"), Bytes{2}), {line("hostname = \"Renamed\"  (string)")}},
        {Cat(asking("hostname"), Bytes{kRconAskOutcome}), {line("hostname = \"Renamed\"  (string)")}},
        // A wrong password runs nothing, and has no outcome.
        {Cat(RconRequest("secret-1", "exit"), Bytes{kRconAskOutcome}), {line("Invalid RCON password.")}},
    };
    for (const auto& c : cases) {
        now_ += 25;
        EXPECT_EQ(Ask(c.request), c.replies);
    }
    EXPECT_EQ(ExitRequested.load(), 0);
}

TEST_F(QueryTest, MalformedOrSwitchedOffRemoteConsoleRequestsAreIgnored) {
    const Bytes full = RconRequest("Secret-1", "echo x");
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"12 bytes", Cat(Header('x'), {8})},
        {"password cut short", Bytes(full.begin(), full.begin() + 13 + 4)},
        {"no command length", Bytes(full.begin(), full.begin() + 13 + 8)},
        {"command cut short", Bytes(full.begin(), full.end() - 1)},
    };
    for (const auto& [what, datagram] : cases) {
        now_ += 25;
        EXPECT_TRUE(Ask(datagram).empty()) << what;
    }
    settings_.rcon = 0;
    now_ += 25;
    EXPECT_TRUE(Ask(full).empty());
    EXPECT_EQ(CountLogged("BAD RCON ATTEMPT BY: 127.0.0.9"), 0);
}

TEST_F(QueryTest, LoggedQueriesShowOncePerSenderAndOpcodeInEachInterval) {
    settings_.logQueries = 1;
    for (int i = 0; i < 5; ++i) {
        now_ += 3;
        Ask(Header('i'));
    }
    Ask(Header('z'));
    // An opcode byte of 0 is shown as any byte from the network is, and cuts nothing after it.
    Ask(Header('\0'));
    Ask(Header('\0'));
    EXPECT_EQ(CountLogged("[query:i] from 127.0.0.9"), 1);
    EXPECT_EQ(CountLogged("[query:z] from 127.0.0.9"), 1);
    EXPECT_EQ(CountLogged("[query:\\x00] from 127.0.0.9"), 1);
    now_ += 10000;
    responder_->AnswerPending();
    EXPECT_EQ(CountLogged("[query:i] from 127.0.0.9 4 more times"), 1);
    EXPECT_EQ(CountLogged("[query:\\x00] from 127.0.0.9 1 more times"), 1);
}

TEST_F(QueryTest, TheTransportSortsQueriesOnlyWhileTheGameRuns) {
    QueryInbox& inbox = responder_->Inbox();
    EXPECT_TRUE(inbox.GameRunning());
    game_->EndGameMode();
    EXPECT_FALSE(inbox.GameRunning());
    game_->RestartGameMode();
    EXPECT_TRUE(inbox.GameRunning());
}

TEST_F(QueryTest, QueuedDatagramsAreAnsweredOnTheNextPass) {
    const Bytes ping = Cat(Header('p'), {1, 2, 3, 4});
    ASSERT_TRUE(responder_->Inbox().Offer(kSender, 40000, ping.data(), uint32_t(ping.size()), -1));
    replies_.clear();
    game_->Process(0.005f);
    EXPECT_EQ(replies_, std::vector<Bytes>{ping});
}

// ---- floods from made-up addresses -------------------------------------------------------------

class QueryFloodTest : public QueryTest {
protected:
    static constexpr uint32_t kBrowser = 0x0300007Fu;  // 127.0.0.3
    static constexpr uint32_t kPassMs = 5;

    void JoinHundred() {
        for (uint16_t id = 0; id < 100; ++id) Join(id, ("P" + std::to_string(id) + "xx").c_str());
    }
    // `seconds` of a flood of `perSecond` requests, each from an address never seen before, in the
    // main loop's passes; the browser's request goes out among them every 200 ms. Returns how many
    // of the browser's requests were answered; the flood's reply bytes go to floodBytes.
    int Flood(char opcode, uint32_t perSecond, uint32_t seconds, const Bytes& browser, size_t& floodBytes) {
        const uint32_t perPass = perSecond * kPassMs / 1000;
        int answered = 0;
        for (uint32_t pass = 0; pass < seconds * 1000 / kPassMs; ++pass) {
            now_ += kPassMs;
            for (uint32_t i = 0; i < perPass; ++i) {
                floodBytes += Size(Ask(Header(opcode), 0x0000000Au + spoofed_++ * 0x100u));
                if (i == perPass / 2 && pass % (200 / kPassMs) == 0)
                    answered += !Ask(browser, kBrowser).empty();
            }
        }
        return answered;
    }

    uint32_t spoofed_ = 0;
};

TEST_F(QueryFloodTest, BrowsersAndAdministratorsAreAnsweredWhileOthersFlood) {
    JoinHundred();
    struct Case {
        const char* what;
        char flood;
        uint32_t perSecond;
        Bytes browser;
    };
    const Case cases[] = {
        {"information during an information flood", 'i', 3000, Header('i')},
        {"information during a detailed-list flood far over the ceiling", 'd', 3000, Header('i')},
        {"client list during a client-list flood", 'c', 200, Header('c')},
        {"remote console during a client-list flood", 'c', 3000, RconRequest("Secret-1", "echo hi")},
    };
    constexpr uint32_t kSeconds = 2;
    for (const Case& c : cases) {
        size_t floodBytes = 0;
        const int answered = Flood(c.flood, c.perSecond, kSeconds, c.browser, floodBytes);
        EXPECT_GE(answered, 9) << c.what;
        EXPECT_LE(answered, 10) << c.what;
        // Whatever the flood asks, all replies together stay under the ceiling.
        EXPECT_LE(floodBytes, size_t(QueryBudget::kTotalBytesPerSecond) * (kSeconds + 1)) << c.what;
        now_ += 60000;  // the next case starts with the ceiling full
    }
}

// What reaches the main thread is chosen by the network thread before it waits in the inbox: ten
// thousand made-up addresses asking six times a second each look like ten thousand browsers,
// except for how often they ask. A browser's request, once a second from an address of its own,
// goes out among them as the transport would hand it over, and the main loop drains the inbox
// every 5 ms, as with "sleep 5".
TEST_F(QueryFloodTest, ABrowserIsAnsweredAmongTenThousandFloodingAddresses) {
    constexpr uint32_t kSources = 10000;
    constexpr uint32_t kTries = 20;
    const Bytes ping = Cat(Header('p'), {1, 2, 3, 4});
    struct Case {
        char opcode;
        uint32_t perSecond;
    };
    const Case cases[] = {{'i', 3000}, {'i', 20000}, {'i', 60000}, {'r', 60000}, {'p', 60000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.opcode) + " at " + std::to_string(c.perSecond) + " a second");
        const Bytes request = c.opcode == 'p' ? ping : Header(c.opcode);
        uint32_t browserAnswers = 0;
        size_t floodBytes = 0;
        responder_->SetReplySink([&](const QueuedQuery& q, const uint8_t*, size_t n) {
            if (q.binaryAddress == kBrowser)
                ++browserAnswers;
            else
                floodBytes += n;
        });
        QueryInbox& inbox = responder_->Inbox();
        auto offer = [&](uint32_t from) {
            inbox.Offer(from, 40000, request.data(), uint32_t(request.size()), -1, now_);
        };
        const uint32_t perPass = c.perSecond * kPassMs / 1000;
        uint32_t source = 0;
        // Two seconds of flood first, then one try a second.
        const uint32_t passes = (2 + kTries) * 1000 / kPassMs;
        for (uint32_t pass = 0; pass < passes; ++pass) {
            now_ += kPassMs;
            const bool browserAsks = pass >= 2000 / kPassMs && pass % (1000 / kPassMs) == 0;
            for (uint32_t i = 0; i < perPass; ++i) {
                offer(0x0000000Bu + (source++ % kSources) * 0x100u);
                if (browserAsks && i == perPass / 2) offer(kBrowser);
            }
            responder_->AnswerPending();
        }
        EXPECT_GE(browserAnswers, 18u);
        EXPECT_LE(floodBytes, size_t(QueryBudget::kTotalBytesPerSecond) * (passes * kPassMs / 1000 + 1));
        now_ += 60000;  // every share and the ceiling full again for the next case
    }
    // The operator hears how many were dropped for their share.
    responder_->AnswerPending();
    bool reported = false;
    for (const std::string& l : LogLines())
        reported = reported || (l.rfind("[query] ", 0) == 0 &&
                                l.find("more often than their share") != std::string::npos);
    EXPECT_TRUE(reported);
}

// Sixty thousand wrong passwords a second from ten thousand made-up addresses (one in a thousand
// with the administrator's own address written on it), handed over as the transport would, the
// main loop draining every 5 ms: they fill the remote console's queue at every pass. The lines of
// an administrator are answered all the same, on the address he logged in from before as on one
// that never did; once the password changes, only the new one is.
TEST_F(QueryFloodTest, AdministratorsAreAnsweredAmongSixtyThousandWrongPasswordsASecond) {
    constexpr uint32_t kSources = 10000;
    constexpr uint32_t kPerSecond = 60000;
    constexpr uint32_t kTries = 10;
    constexpr uint32_t kAdmin = 0x4600007Fu;  // 127.0.0.70
    const Bytes wrong = RconRequest("wrong", "echo flood");
    const std::string said = "mine";
    const Bytes echo = Cat(Cat(Header('x'), U16(uint16_t(said.size()))), Text(said));
    asker_ = kAdmin;
    ASSERT_EQ(Ask(RconRequest("Secret-1", "echo " + said), kAdmin), std::vector<Bytes>{echo});
    uint32_t answered = 0;
    responder_->SetReplySink([&](const QueuedQuery&, const uint8_t* data, size_t n) {
        answered += Bytes(data, data + n) == echo;
    });
    QueryInbox& inbox = responder_->Inbox();
    auto offer = [&](const Bytes& datagram, uint32_t from) {
        inbox.Offer(from, 40000, datagram.data(), uint32_t(datagram.size()), -1, now_);
    };
    struct Case {
        const char* what;
        const char* inForce;
        std::string sent;
        bool fromNewAddresses;
        uint32_t answered;
    };
    const Case cases[] = {
        {"his address logged in before", "Secret-1", "Secret-1", false, kTries},
        {"a new address for each line", "Secret-1", "Secret-1", true, kTries},
        {"the password before its change", "Secret-2", "Secret-1", false, 0},
        {"the new password", "Secret-2", "Secret-2", false, kTries},
    };
    const uint32_t perPass = kPerSecond * kPassMs / 1000;
    uint32_t source = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console_->SetStringVariable("rcon_password", c.inForce);
        const Bytes line = RconRequest(c.sent, "echo " + said);
        answered = 0;
        // A second of flood first, then one line a second.
        for (uint32_t pass = 0; pass < (1 + kTries) * 1000 / kPassMs; ++pass) {
            now_ += kPassMs;
            const uint32_t second = pass * kPassMs / 1000;
            const bool adminAsks = second >= 1 && pass % (1000 / kPassMs) == 0;
            for (uint32_t i = 0; i < perPass; ++i, ++source) {
                offer(wrong, source % 1000 == 0 ? kAdmin : 0x0000000Bu + (source % kSources) * 0x100u);
                if (adminAsks && i == perPass / 2)
                    offer(line, c.fromNewAddresses ? 0x0000FA7Fu + second * 0x1000000u : kAdmin);
            }
            responder_->AnswerPending();
        }
        EXPECT_EQ(answered, c.answered);
        EXPECT_GT(inbox.Dropped(), 0u);  // the wrong ones did fill their queue
    }
}

TEST_F(QueryFloodTest, ASpoofedVictimReceivesNoMoreThanItsAllowance) {
    JoinHundred();
    constexpr uint32_t kVictim = 0x0400007Fu;  // 127.0.0.4
    constexpr uint32_t kSeconds = 3;
    size_t received = 0;
    for (uint32_t ms = 0; ms < kSeconds * 1000; ++ms) {
        now_ += 1;
        received += Size(Ask(Header('d'), kVictim));
    }
    // A second's allowance at the start, then what refills.
    EXPECT_LE(received, size_t(QueryBudget::kAddressBytesPerSecond) * (kSeconds + 1));
    EXPECT_GE(received, size_t(QueryBudget::kAddressBytesPerSecond) * kSeconds);
}

TEST_F(QueryFloodTest, AFloodOfSendersLogsNoMoreThanTheCeilingThenTheCount) {
    settings_.logQueries = 1;
    // Each address asks once: every one of them would log its line.
    constexpr uint32_t kSenders = 1000;
    for (uint32_t i = 0; i < kSenders; ++i) Ask(Header('i'), 0x0000000Bu + i * 0x100u);
    int logged = 0;
    for (const std::string& l : LogLines()) logged += l.rfind("[query:i] from ", 0) == 0;
    EXPECT_EQ(logged, int(kNetworkWarningLines));
    now_ += kNetworkWarningIntervalMs;
    game_->Process(0.005f);
    EXPECT_TRUE(Logged("[warning] " + std::to_string(kSenders - kNetworkWarningLines) +
                       " network warnings not logged: more than 50 in 10 seconds"));
}

}  // namespace
}  // namespace velt::test
