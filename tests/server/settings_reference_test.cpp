// The settings reference against a started game server: every console variable it has registered
// (the start's own and the game server's) carries its meaning and appears in docs/settings.md.
// (tests/tools checks that the file is what velt-reference prints now.)

#include <fstream>
#include <sstream>

#include "tests/server/game_server_fixture.h"

namespace velt::test {
namespace {

TEST_F(GameServerTest, EverySettingOfARunningServerIsInTheSettingsReference) {
    std::ifstream in(VELT_DOCS_DIR "/settings.md", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string reference = text.str();
    ASSERT_FALSE(reference.empty()) << "no " VELT_DOCS_DIR "/settings.md";

    LockStartupVariables(*console_);
    RegisterDerivedServerVariables(*console_, settings_);
    Start();
    ASSERT_NE(console_->FindVariable("worldtime"), nullptr);
    for (const auto& [name, var] : console_->Variables()) {
        EXPECT_TRUE(var->meaning != nullptr && var->meaning[0] != '\0') << name << " has no meaning";
        EXPECT_NE(reference.find("| `" + name + "` |"), std::string::npos)
            << name << " is missing from docs/settings.md";
    }
}

}  // namespace
}  // namespace velt::test
