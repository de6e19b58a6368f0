// A crowd joining over real sockets: the server (the real game server with stand-in scripts, its
// own process, its main loop and network thread as the program runs them) on loopback, and N
// clients in this process, all connecting at once and answering the connection with the join
// request. A player has joined when the server logs his join line. Per row: the time until all N
// have joined and until every client has been told of every other player (the join's N(N-1)
// announcements delivered), the datagrams the kernel dropped on the server's socket meanwhile,
// the processor time of the server's main and network threads over that span, and the server's
// peak resident memory.
//
//   bench_crowd_join [--n N] [--threads T]    (--help: the options)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_scratch.h"
#include "bench/crowd_client.h"
#include "bench/crowd_process.h"
#include "net/peer/NetworkFactory.h"
#include "server/game/GameServer.h"
#include "server/game/ServerStartup.h"
#include "server/hosts/ScriptServicesStandIn.h"
#include "server/protocol/ServerProtocol.h"

using namespace velt;

namespace {

constexpr int kJoinTimeoutSeconds = 60;

int CountJoins(const std::filesystem::path& log) {
    std::ifstream in(log);
    std::string line;
    int joins = 0;
    while (std::getline(in, line))
        if (line.find("[join] ") != std::string::npos) ++joins;
    return joins;
}

[[noreturn]] void RunServerChild(const std::filesystem::path& dir) {
    std::filesystem::current_path(dir);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
        dup2(devnull, 1);
        dup2(devnull, 2);
    }
    StandInScripts scripts;
    StandInScriptHostFactory hosts(scripts);
    ServerProtocol protocol;
    const NetServerFactory net{CreateNetServer, DestroyNetServer};
    _exit(RunServer(net, hosts, protocol, [&scripts] { scripts.Clear(); }));
}

struct Row {
    int joined = 0, toldAll = 0, restarts = 0;
    double seconds = 0.0, toldSeconds = 0.0;
    bench::ServerCpu cpu;
    double peakMb = 0.0;
    long long drops = 0;
};

Row RunRow(int players, int threads) {
    Row row;
    bench::ScratchDir scratch("join");
    if (!scratch.Made()) return row;
    const std::filesystem::path& dir = scratch.Path();
    std::filesystem::create_directories(dir / "gamemodes");
    std::ofstream(dir / "gamemodes/a.vmb") << "x";
    const uint16_t port = bench::FreeUdpPort();
    std::ofstream(dir / "server.cfg") << "rcon_password bench\nmaxplayers " << players << "\nport " << port
                                      << "\nbind 127.0.0.1\ngamemode0 a 1\nannounce 0\n";

    const pid_t server = fork();
    if (server == 0) RunServerChild(dir);
    // kill(-1, ...) below would reach every process this user may signal.
    if (server < 0) return row;
    bench::WatchChild(server);
    for (int i = 0; i < 500 && bench::SocketDrops(port) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const long long dropsBefore = bench::SocketDrops(port);
    const auto cpuBefore = bench::ThreadCpuSeconds(server);

    bench::CrowdPlan plan;
    plan.players = players;
    const auto start = std::chrono::steady_clock::now();
    auto since = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    bench::Crowd crowd(plan, port, threads);
    const auto deadline = start + std::chrono::seconds(kJoinTimeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (row.joined < players) {
            row.joined = CountJoins(dir / "server_log.txt");
            if (row.joined >= players) row.seconds = since();
        }
        row.toldAll = crowd.KnowAll();
        if (row.toldAll >= players) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    row.toldSeconds = since();
    if (row.joined < players) row.seconds = row.toldSeconds;
    row.cpu = bench::SplitServerCpu(server, cpuBefore, bench::ThreadCpuSeconds(server));
    row.drops = bench::SocketDrops(port) - dropsBefore;
    row.peakMb = bench::ReadMemory(server).peakMb;
    crowd.Stop();
    row.restarts = crowd.Restarts();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    bench::ForgetChild(server);
    // The server's log says what became of a client that never got in.
    if (row.toldAll < players) {
        std::printf("(the server's log is kept in %s)\n", dir.c_str());
        scratch.Keep();
    }
    return row;
}

}  // namespace

int main(int argc, char** argv) {
    int only = 0, threads = 4;
    bench::ArgReader args(
        "bench_crowd_join",
        "A crowd of 100, 500 and 1000 clients joining at once over loopback, the server in a\n"
        "process of its own: join time, kernel drops, the server's CPU time and memory.");
    args.Integer("--n", "N", only, 0, 1000, "only a crowd of N clients (0: 100, 500 and 1000)");
    args.Integer("--threads", "T", threads, 1, 64, "threads driving the clients");
    if (const int status = args.Read(argc, argv); status != bench::ArgReader::kRun) return status;
    bench::RaiseFileLimit();
    std::printf(
        "crowd join: N clients on loopback connect at once and send the join request; \"joined\" when\n"
        "the server has logged every join, \"told all\" when every client was told of every other one;\n"
        "server CPU from the start until all were told\n\n");
    std::printf("%6s %7s %8s %9s %12s %12s %11s %13s %9s\n", "N", "joined", "join s", "told all s",
                "main CPU s", "net CPU s", "peak RSS MB", "kernel drops", "restarts");
    std::vector<int> rows = {100, 500, 1000};
    if (only > 0) rows = {only};
    for (int n : rows) {
        const Row r = RunRow(n, threads);
        std::printf("%6d %7d %8.2f %9.2f %12.2f %12.2f %11.1f %13lld %9d%s\n", n, r.joined, r.seconds,
                    r.toldSeconds, r.cpu.main, r.cpu.network, r.peakMb, r.drops, r.restarts,
                    r.toldAll < n ? "  (not every client was told of every other)" : "");
        std::fflush(stdout);
    }
    return 0;
}
