// "gravity", "weather" and "worldtime" lines of server.cfg run before the game server exists: their
// values wait in the console variables and the game server starts with them.

#include "tests/server/game_server_fixture.h"

namespace velt::test {
namespace {

TEST_F(GameServerTest, GravityAndWeatherLinesBeforeTheStartReachTheWorld) {
    console_->Execute("gravity 0.02");
    console_->Execute("weather 9");
    EXPECT_STREQ(console_->GetStringVariable("gravity"), "0.020000");
    EXPECT_STREQ(console_->GetStringVariable("weather"), "9");
    Start();
    EXPECT_FLOAT_EQ(game_->world.gravity, 0.02f);
    EXPECT_EQ(game_->world.weather, 9);
    // The start only: the next gamemode begins with the defaults again.
    game_->EndGameMode();
    game_->RestartGameMode();
    EXPECT_FLOAT_EQ(game_->world.gravity, 0.008f);
    EXPECT_EQ(game_->world.weather, 1);
}

// What a server.cfg line of these does not say as a number still starts the world as read, but
// with a note naming the line; the same values typed once the game runs get the same note. And
// "worldtime", the game server's own rule, is taken from server.cfg as the console takes it.
TEST_F(GameServerTest, ServerCfgWorldLinesGetTheNotesAndWorldtimeIsTaken) {
    WriteFile("server.cfg", "gravity 0,008\nweather rainy\nworldtime 07:00\n");
    ASSERT_TRUE(console_->ExecFile("server"));
    Start();
    EXPECT_TRUE(Logged("Line 1 of 'server.cfg': gravity 0,008 is not a number; it is set to 0.000000."));
    EXPECT_TRUE(Logged("Line 2 of 'server.cfg': weather rainy is not a whole number; it is set to 0."));
    for (const std::string& line : LogLines()) EXPECT_EQ(line.find("worldtime"), std::string::npos) << line;
    EXPECT_FLOAT_EQ(game_->world.gravity, 0.0f);
    EXPECT_EQ(game_->world.weather, 0);
    // The text only, as a console line writes it: the world's hour is the start's.
    EXPECT_STREQ(console_->GetStringVariable("worldtime"), "07:00");
    EXPECT_EQ(game_->world.worldTimeHour, 12);

    console_->Execute("gravity abc");
    console_->Execute("weather 7x");
    EXPECT_TRUE(Logged("gravity abc is not a number; it is set to 0.000000."));
    EXPECT_TRUE(Logged("weather 7x is not a whole number; it is set to 7."));
    EXPECT_EQ(game_->world.weather, 7);
}

TEST_F(GameServerTest, WithoutSuchLinesTheWorldStartsWithItsDefaults) {
    Start();
    // Not the weather variable's default text "10".
    EXPECT_EQ(game_->world.weather, 1);
    EXPECT_FLOAT_EQ(game_->world.gravity, 0.008f);
}

TEST_F(GameServerTest, OnceTheGameRunsTheLinesActAtOnce) {
    Start();
    console_->Execute("weather 4");
    EXPECT_EQ(game_->world.weather, 4);
    EXPECT_STREQ(console_->GetStringVariable("weather"), "4");
}

}  // namespace
}  // namespace velt::test
