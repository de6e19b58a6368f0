// The real server at a crowd: the release velt-server program, as an operator runs it (its main
// loop, its network thread, the real send path), with a gamemode whose callbacks do a little work
// each (bench/crowd_server.vasm), and N clients on loopback driven from this process. All clients
// connect at once, join, ask for the first class and spawn; then each walks a small circle round
// its home on a grid with about K others within the stream distance, reporting on foot at the
// on-foot rate, and says a numbered line every few seconds, which the gamemode lets through to
// every player.
//
// The server reports its main-loop passes through a plugin (bench/crowd_passes_plugin.cpp): the
// main thread's processor time per pass and the time each pass ended. Everything else is read
// from the outside: the processor time of each server thread and the server's memory (/proc), the
// datagrams the kernel dropped on its socket, and what the clients saw.
//
// Join: seconds from the first connect until every client had the game's start, had spawned, and
// had been told of every other player (the join's N(N-1) announcements delivered); the server's
// main and network threads' processor time over that span; its peak resident memory.
// Steady: over S seconds after a warm-up, the pass's processor time p50/p99/max, the time
// between the ends of two passes p99/max (the sleep, the pass and any wait for a processor), the
// chat round trip p50/p99 as the speaker sees his own line come back, each thread's share of a
// core, the relayed on-foot reports the clients received per second, the server's resident
// memory, and the kernel's drops.
//
//   bench_crowd_server [--n N] [--k K] [--seconds S] [--threads T] [--chat LINES]    (--help: the options)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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

using namespace velt;

extern char** environ;

namespace {

constexpr int kStartTimeoutSeconds = 30;
constexpr int kJoinTimeoutSeconds = 120;
constexpr int kStopTimeoutSeconds = 30;
constexpr double kWarmUpSeconds = 3.0;
// The server's defaults, which the configuration leaves alone.
constexpr float kStreamDistance = 200.0f;
constexpr uint32_t kOnFootRateMs = 30;

struct Options {
    int players = 1000;
    double neighbours = 10.0;
    double seconds = 10.0;
    int threads = 4;
    double linesPerSecond = 20.0;
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The server in the scratch directory with its gamemode and the pass plugin; its output goes
// nowhere (it logs to server_log.txt). -1 when it could not be started.
pid_t StartServer(const std::filesystem::path& dir, const Options& options, uint16_t port) {
    std::filesystem::create_directories(dir / "gamemodes");
    std::filesystem::create_directories(dir / "plugins");
    std::error_code error;
    std::filesystem::copy_file(VELT_CROWD_GAMEMODE, dir / "gamemodes/crowd.vmb", error);
    if (!error) std::filesystem::copy_file(VELT_CROWD_PLUGIN, dir / "plugins/crowd_passes.so", error);
    if (error) {
        std::fprintf(stderr, "bench_crowd_server: %s\n", error.message().c_str());
        return -1;
    }
    std::ofstream(dir / "server.cfg")
        << "rcon_password bench\nport " << port << "\nbind 127.0.0.1\nmaxplayers " << options.players
        << "\ngamemode0 crowd 1\nplugins crowd_passes.so\nannounce 0\noutput 0\n";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    char program[] = VELT_SERVER_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program, &actions, nullptr, argv, environ);
    std::filesystem::current_path(cwd);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        std::fprintf(stderr, "bench_crowd_server: cannot start %s\n", program);
        return -1;
    }
    bench::WatchChild(pid);
    for (int waited = 0; waited < kStartTimeoutSeconds * 100; ++waited) {
        if (ReadFile(dir / "server_log.txt").find("Started server on") != std::string::npos) return pid;
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "bench_crowd_server: the server did not start; its log:\n%s\n",
                 ReadFile(dir / "server_log.txt").c_str());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    bench::ForgetChild(pid);
    return -1;
}

// Stops the server as an operator does; its plugin writes the passes as it is unloaded.
bool StopServer(pid_t pid) {
    kill(pid, SIGTERM);
    for (int waited = 0; waited < kStopTimeoutSeconds * 100; ++waited) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            bench::ForgetChild(pid);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    bench::ForgetChild(pid);
    return false;
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

// The passes that ended within [fromUs, toUs] of the monotonic clock: their processor times and
// the times between consecutive ends, in microseconds.
struct Passes {
    std::vector<double> processorUs, periodUs;
};

Passes ReadPasses(const std::filesystem::path& file, uint64_t fromUs, uint64_t toUs) {
    Passes passes;
    std::ifstream in(file);
    long long tickNs = 0, processorNs = 0;
    double lastTickUs = -1.0;
    while (in >> tickNs >> processorNs) {
        const double tickUs = double(tickNs) / 1000.0;
        if (tickUs >= double(fromUs) && tickUs <= double(toUs)) {
            passes.processorUs.push_back(double(processorNs) / 1000.0);
            if (lastTickUs >= 0.0) passes.periodUs.push_back(tickUs - lastTickUs);
        }
        lastTickUs = tickUs;
    }
    return passes;
}

int Run(const Options& options) {
    bench::ScratchDir scratch("crowd_server");
    if (!scratch.Made()) return 1;
    const std::filesystem::path& dir = scratch.Path();
    const uint16_t port = bench::FreeUdpPort();
    const pid_t server = StartServer(dir, options, port);
    if (server < 0) return 1;

    bench::CrowdPlan plan;
    plan.players = options.players;
    plan.play = true;
    plan.syncMs = kOnFootRateMs;
    plan.chatMs =
        options.linesPerSecond > 0 ? uint32_t(1000.0 * options.players / options.linesPerSecond) : 0;
    // Lattice points within the stream distance: pi R^2 / s^2, the player himself among them.
    plan.spacing = kStreamDistance * float(std::sqrt(M_PI / (options.neighbours + 1.0)));

    // ---- join ----
    const long long dropsAtStart = bench::SocketDrops(port);
    const auto cpuAtStart = bench::ThreadCpuSeconds(server);
    const uint64_t startUs = bench::NowUs();
    bench::Crowd crowd(plan, port, options.threads);
    double startedS = 0, spawnedS = 0, toldS = 0;
    const uint64_t deadline = startUs + kJoinTimeoutSeconds * 1000000ull;
    for (;;) {
        const uint64_t now = bench::NowUs();
        const double since = double(now - startUs) / 1e6;
        if (startedS == 0 && crowd.Admitted() >= options.players) startedS = since;
        if (spawnedS == 0 && crowd.Spawned() >= options.players) spawnedS = since;
        if (toldS == 0 && crowd.KnowAll() >= options.players) toldS = since;
        if ((spawnedS != 0 && toldS != 0) || now >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bench::ServerCpu joinCpu =
        bench::SplitServerCpu(server, cpuAtStart, bench::ThreadCpuSeconds(server));
    const bench::Memory joinMemory = bench::ReadMemory(server);
    const long long joinDrops = bench::SocketDrops(port) - dropsAtStart;
    const int admitted = crowd.Admitted(), spawned = crowd.Spawned(), told = crowd.KnowAll();

    // ---- steady ----
    std::this_thread::sleep_for(std::chrono::duration<double>(kWarmUpSeconds));
    const auto cpuBefore = bench::ThreadCpuSeconds(server);
    const uint64_t relaysBefore = crowd.Relays();
    const long long dropsBefore = bench::SocketDrops(port);
    const uint64_t fromUs = bench::NowUs();
    crowd.RecordRoundTrips(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    crowd.RecordRoundTrips(false);
    const uint64_t toUs = bench::NowUs();
    const double window = double(toUs - fromUs) / 1e6;
    const bench::ServerCpu cpu = bench::SplitServerCpu(server, cpuBefore, bench::ThreadCpuSeconds(server));
    const double relaysPerSecond = double(crowd.Relays() - relaysBefore) / window;
    const long long dropsAtEnd = bench::SocketDrops(port);
    const bench::Memory memory = bench::ReadMemory(server);
    crowd.Stop();
    const int restarts = crowd.Restarts();
    std::vector<double> roundTrips;
    for (float ms : crowd.ChatRoundTrips()) roundTrips.push_back(ms);
    const bool stopped = StopServer(server);
    const Passes passes = ReadPasses(dir / "passes.txt", fromUs, toUs);

    std::printf(
        "join: all %d clients connect at once; seconds until every one had the game's start, had spawned\n"
        "and had been told of every other player; server CPU and peak memory until then\n",
        options.players);
    std::printf("%6s %10s %10s %11s %11s %10s %12s %13s %9s\n", "N", "started s", "spawned s", "told all s",
                "main CPU s", "net CPU s", "peak RSS MB", "kernel drops", "restarts");
    auto seconds = [](double s, int reached, int wanted) { return reached >= wanted ? s : -1.0; };
    std::printf("%6d %10.2f %10.2f %11.2f %11.2f %10.2f %12.1f %13lld %9d\n", options.players,
                seconds(startedS, admitted, options.players), seconds(spawnedS, spawned, options.players),
                seconds(toldS, told, options.players), joinCpu.main, joinCpu.network, joinMemory.peakMb,
                joinDrops, restarts);
    std::printf(
        "\nsteady: %g s after a %g s warm-up; %.0f relayed reports/s reached the clients, %zu chat lines "
        "came back\n",
        options.seconds, kWarmUpSeconds, relaysPerSecond, roundTrips.size());
    std::printf("%11s %11s %11s %12s %12s %11s %11s %7s %7s %8s %8s %13s\n", "pass p50 us", "pass p99 us",
                "pass max us", "loop p99 ms", "loop max ms", "chat p50 ms", "chat p99 ms", "main %", "net %",
                "other %", "RSS MB", "kernel drops");
    const double loopP99 = Percentile(passes.periodUs, 0.99) / 1000.0;
    const double loopMax = Percentile(passes.periodUs, 1.0) / 1000.0;
    std::printf("%11.1f %11.1f %11.1f %12.2f %12.2f %11.2f %11.2f %7.1f %7.1f %8.1f %8.1f %13lld\n",
                Percentile(passes.processorUs, 0.5), Percentile(passes.processorUs, 0.99),
                Percentile(passes.processorUs, 1.0), loopP99, loopMax, Percentile(roundTrips, 0.5),
                Percentile(roundTrips, 0.99), cpu.main / window * 100.0, cpu.network / window * 100.0,
                cpu.others / window * 100.0, memory.residentMb, dropsAtEnd - dropsBefore);

    // A figure that hides a failure is worse than none.
    bool ok = true;
    auto fail = [&ok](const char* why) {
        std::printf("FAILED: %s\n", why);
        ok = false;
    };
    if (admitted < options.players || spawned < options.players || told < options.players)
        fail("not every client joined, spawned and was told of every other player in time");
    if (restarts != 0) fail("clients had to connect again");
    if (passes.processorUs.empty()) fail("the server reported no passes");
    if (!stopped) fail("the server did not stop on SIGTERM");
    // The server's log says what went wrong. A run that failed still ends with status 0, like the
    // other benchmarks' failed verdicts: run-benchmarks.sh stops at the first program that fails.
    if (!ok) {
        std::printf("(the server's directory is kept: %s)\n", dir.c_str());
        scratch.Keep();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bench::ArgReader args(
        "bench_crowd_server",
        "The release velt-server with a working gamemode at a crowd of clients on loopback\n"
        "driven from here: join time, main-loop passes, each server thread's CPU, memory and\n"
        "the chat round trip.");
    args.Integer("--n", "N", options.players, 2, 1000, "clients");
    args.Number("--k", "K", options.neighbours, 0, 1000, "others within the stream distance of each client");
    args.Number("--seconds", "S", options.seconds, 0.01, 3600, "seconds measured after a 3 s warm-up");
    args.Integer("--threads", "T", options.threads, 1, 64, "threads driving the clients");
    args.Number("--chat", "LINES", options.linesPerSecond, 0, 100000,
                "chat lines a second from all clients together (0: none)");
    if (const int status = args.Read(argc, argv); status != bench::ArgReader::kRun) return status;
    bench::RaiseFileLimit();
    // Other programs' load shows in every wall-clock figure below.
    double load[3] = {};
    getloadavg(load, 3);
    std::printf(
        "crowd server: the release velt-server with a working gamemode, %d clients on loopback on %d "
        "threads;\n"
        "on foot every %u ms, about %g others within the stream distance, %g chat lines/s in all;\n"
        "machine load %.1f %.1f %.1f on %ld processors\n\n",
        options.players, options.threads, kOnFootRateMs, options.neighbours, options.linesPerSecond, load[0],
        load[1], load[2], sysconf(_SC_NPROCESSORS_ONLN));
    std::fflush(stdout);
    return Run(options);
}
