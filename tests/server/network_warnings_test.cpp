// The ceilings on lines that peers make the server log: so many per interval, then a count logged
// when the interval ends; the transport's lines go under them too, and lines about players and
// about guessers that reached a limit have ceilings of their own.

#include "server/game/NetworkWarnings.h"
#include "server/game/PlayerShots.h"

#include <string>
#include <vector>

#include "tests/server/game_server_fixture.h"

namespace velt::test {
namespace {

TEST(LineCeilingTest, AdmitsSoManyPerIntervalAndCountsTheRest) {
    struct Step {
        uint32_t atMs;
        bool admitted;
        uint32_t ended;  // handed out by Admit, or by TakeEnded where taken
        bool take = false;
    };
    // Three lines per 100 ms.
    const Step steps[] = {
        {1000, true, 0},
        {1010, true, 0},
        {1099, true, 0},
        {1099, false, 0},
        {1099, false, 0},
        // Nothing has ended yet; then the interval's two held-back lines come out once.
        {1099, false, 0, true},
        {1100, false, 2, true},
        {1100, false, 0, true},
        // A new interval begins with the next line, not at the end of the last one.
        {5000, true, 0},
        {5001, true, 0},
        {5002, true, 0},
        {5003, false, 0},
        // An interval that a line ends hands its count to that line.
        {5100, true, 1},
        {5300, true, 0},
        // Clocks wrap.
        {0x80001000u, true, 0},
        {0xFFFFFFF0u, true, 0},
        {0xFFFFFFF0u, true, 0},
        {0xFFFFFFF1u, true, 0},
        {0x10, false, 0},
        {0x60, true, 1},
    };
    LineCeiling ceiling(3, 100);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.atMs);
        if (step.take) {
            EXPECT_EQ(ceiling.TakeEnded(step.atMs), step.ended);
            continue;
        }
        uint32_t ended = 99;
        EXPECT_EQ(ceiling.Admit(step.atMs, ended), step.admitted);
        EXPECT_EQ(ended, step.ended);
    }
}

class NetworkWarningsTest : public GameServerTest {};

TEST_F(NetworkWarningsTest, TheTransportsLinesShareTheCeilingWithTheGames) {
    uint32_t now = 1000;
    Start();
    game_->SetClock([&now] { return now; });
    ASSERT_NE(net_->logHook, nullptr);
    for (int i = 0; i < 100; ++i) net_->logHook("[warning] transport line %d", i);
    LogNetworkWarning("[warning] game line");
    int logged = 0;
    for (const std::string& line : LogLines()) logged += line.rfind("[warning] transport line ", 0) == 0;
    EXPECT_EQ(logged, int(kNetworkWarningLines));
    EXPECT_FALSE(Logged("[warning] game line"));
    // The count comes with the first pass after the interval, however quiet the network is then.
    now += kNetworkWarningIntervalMs;
    game_->Process(0.005f);
    EXPECT_TRUE(Logged("[warning] 51 network warnings not logged: more than 50 in 10 seconds"));
    // A fresh interval has the whole ceiling again.
    LogNetworkWarning("[warning] game line");
    EXPECT_TRUE(Logged("[warning] game line"));
}

// Junk from strangers (sixty wrong remote-console passwords from fresh addresses) uses up the shared
// ceiling; what follows about a connected player (his connection's hole-limit warning, a shot of his
// at himself) and about a guesser that reached his limit is still logged, each under a ceiling of
// its own that counts what it holds back.
TEST_F(NetworkWarningsTest, StrangersJunkLeavesRoomForPlayersAndGuessers) {
    uint32_t now = 1000;
    Start();
    game_->SetClock([&now] { return now; });
    Join(0, "Shooter");
    for (int i = 0; i < 60; ++i) LogNetworkWarning("BAD RCON ATTEMPT BY: 10.0.0.%d", i);
    EXPECT_FALSE(Logged("BAD RCON ATTEMPT BY: 10.0.0.55"));

    const std::string hole =
        "[warning] client exceeded 'messageholelimit' (2) 127.0.0.5:4000 (3001) Limit: 3000";
    ASSERT_NE(net_->connectionLogHook, nullptr);
    net_->connectionLogHook("%s", hole.c_str());
    BulletSyncRecord self;
    self.weaponId = 24;
    self.hitType = BULLET_HIT_PLAYER;
    self.hitId = 0;
    EXPECT_EQ(ValidateShot(*game_, *player(0), self), 0);
    const std::string locked = "RCON: 10.0.9.9 locked out after 5 failed logins.";
    LogGuesserWarning("%s", locked.c_str());
    EXPECT_TRUE(Logged(hole));
    EXPECT_TRUE(Logged("[warning] Invalid shot data for player(0). Player shoots self."));
    EXPECT_TRUE(Logged(locked));

    // Each ceiling is as high as the shared one, and counts for itself.
    for (int i = 0; i < 60; ++i) {
        net_->connectionLogHook("[warning] player line %d", i);
        LogGuesserWarning("[warning] guesser line %d", i);
    }
    EXPECT_FALSE(Logged("[warning] player line 55"));
    now += kNetworkWarningIntervalMs;
    game_->Process(0.005f);
    EXPECT_TRUE(Logged("[warning] 10 network warnings not logged: more than 50 in 10 seconds"));
    EXPECT_TRUE(Logged("[warning] 12 warnings about players not logged: more than 50 in 10 seconds"));
    EXPECT_TRUE(
        Logged("[warning] 11 warnings about password guessers not logged: more than 50 in 10 seconds"));
}

}  // namespace
}  // namespace velt::test
