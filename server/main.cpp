// velt-server: the dedicated game server. It takes no arguments; every setting comes from
// "server.cfg" in the working directory.

#include <cstdio>
#include <cstring>

#include "net/peer/NetworkFactory.h"
#include "server/console/ConsoleVariables.h"
#include "server/game/GameServer.h"
#include "server/game/ServerStartup.h"
#include "server/hosts/VmScriptHostFactory.h"
#include "server/protocol/ServerProtocol.h"

namespace {

constexpr int kUsageStatus = 2;

void PrintUsage(std::FILE* to) {
    std::fputs(
        "usage: velt-server\n"
        "       velt-server --version\n"
        "\n"
        "The VELT dedicated server takes no arguments. It runs in the working directory and reads\n"
        "its settings from server.cfg there (one \"name value\" line per setting); gamemodes from\n"
        "gamemodes/, filterscripts from filterscripts/, plugins from plugins/, the ban list from\n"
        "velt.ban; scripts keep their files in scriptfiles/. It logs to server_log.txt, and says\n"
        "why on standard error when it refuses to start (exit status 1).\n"
        "\n"
        "Signals:\n"
        "  INT, TERM, QUIT  shut down in order (a script that holds it 5 s is stopped)\n"
        "  HUP, USR1        reopen server_log.txt (after a log rotation)\n"
        "  USR2             reload the ban list from velt.ban\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    // Starting the live server for "--help" would take the game port and write the log of an
    // operator who only asked a question.
    if (argc > 1) {
        if (std::strcmp(argv[1], "--version") == 0 && argc == 2) {
            std::printf("velt-server %s\n", velt::kServerVersion);
            return 0;
        }
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        if (!help) std::fprintf(stderr, "velt-server: unknown argument '%s'\n", argv[1]);
        PrintUsage(help ? stdout : stderr);
        return kUsageStatus;
    }
    velt::VmScriptHostFactory hosts;
    velt::ServerProtocol protocol;
    const velt::NetServerFactory net{velt::CreateNetServer, velt::DestroyNetServer};
    return velt::RunServer(net, hosts, protocol);
}
