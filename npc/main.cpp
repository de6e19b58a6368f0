// velt-npc: the bot program the server starts for a script. It connects back to the server as a
// client, joins under its bot name, runs its npcmode script and ends when its connection ends.
// Every failure ends the process with status 1 (see npc/NpcExit.h) after one line on standard
// error that says why; a command line it cannot use also brings the usage.

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "npc/NpcCommandLine.h"
#include "npc/NpcLog.h"
#include "npc/net/netgame/NetGame.h"

namespace {

// How long a bot told to stop waits for the server to take its goodbye: without one, the server
// keeps the bot's slot until the connection times out.
constexpr uint32_t kGoodbyeMs = 1500;

std::atomic<int> g_stopRequested{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void RequestStop(int) { g_stopRequested.store(1); }

// Any signal whose default action would end the bot on the spot leaves its slot taken on the
// server until the connection times out, and the next bot is refused meanwhile. So the ones that
// mean "end" (a closed terminal sends HUP) end it the way TERM does, after its goodbye; the ones
// the server answers (a log rotation that signals every process of the server's name, say) mean
// nothing to a bot, which keeps no log and no ban list.
void InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : {SIGUSR1, SIGUSR2}) sigaction(signal, &ignore, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velt;
    InstallSignalHandlers();
    NpcLog("----- NPC Starting -----");

    char line[kNpcCommandLineMax + 1];
    JoinNpcArguments(argc, argv, line, sizeof line);
    NpcCommandLine options;
    ParseNpcCommandLine(line, options);
    TakeNpcPassword(options);
    if (const std::string problem = NpcCommandLineProblem(options); !problem.empty()) {
        NpcFailureLine("%s", problem.c_str());
        std::fprintf(stderr, "%s\n", kNpcUsage);
        return 1;
    }

    NetGame* game = new NetGame();
    game->Start(options.host, NpcPortFromText(options.port), options.name, options.password, options.mode);

    while (g_stopRequested.load() == 0) {
        game->Process();
        game->WaitForNextFrame();
        if (game->State() == NpcConnectionState::InGame && !game->Client()->IsConnected()) break;
    }
    // Told to stop: the disconnection notice goes out (and is acknowledged, or the wait runs out)
    // before the game is torn down.
    if (g_stopRequested.load() != 0 && game->Client() != nullptr) game->Client()->Disconnect(kGoodbyeMs, 0);

    delete game;
    NpcLog("----- NPC: End -----");
    return 0;
}
