// What standing still costs: a release velt-server with the ready lobby gamemode on loopback, and
// N velt-npc bots of the idle npcmode (they join, spawn and stand; each sends its on-foot sync
// twice a second, which the server relays to every other bot, gathered up to 50 ms at a time). Per row: the CPU the bots take in all and each, their wake-ups (context switches) per
// second, and the server's; from the scheduler's own counts of every thread over the measured
// span, so that the figure is CPU time, not wall time, however loaded the machine is. The
// machine's load is printed with the table.
//
//   bench_idle_bots [--seconds S] [--n N] [--rounds R]    (--help: the options)
//
// A bot among ten costs under a millisecond of CPU a second, and which cores and caches the
// scheduler gives a run moves that by a fifth either way: the rows of 10 and 100 bots run R
// times (3), alternating, and the verdicts take their medians.
//
// Targets: 100 bots take at most half a core in all; a bot among 100 costs at most 1.5 times
// what a bot among 10 does; the server alone, idle, at most 1% of a core.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_args.h"
#include "bench/bench_scratch.h"
#include "bench/crowd_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kJoinTimeoutSeconds = 90;
constexpr int kSettleMs = 3000;  // joins, first pings and streaming done before the measurement
constexpr int kPortAttempts = 20;

// Targets.
constexpr double kMaxCoresForHundred = 0.5;
constexpr double kMaxPerBotGrowth = 1.5;
constexpr double kMaxIdleServerPercent = 1.0;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int CountLines(const std::string& text, const char* what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// CPU time (ns, from schedstat) and context switches of every thread of a process.
struct Usage {
    double cpuNs = 0;
    double switches = 0;
};

Usage ReadUsage(pid_t pid) {
    Usage u;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::istringstream sched(ReadFile(task.path() / "schedstat"));
        double ns = 0;
        sched >> ns;
        u.cpuNs += ns;
        std::istringstream status(ReadFile(task.path() / "status"));
        std::string line;
        while (std::getline(status, line))
            if (line.find("ctxt_switches:") != std::string::npos)
                u.switches += std::atof(line.c_str() + line.find(':') + 1);
    }
    return u;
}

pid_t Spawn(const std::vector<std::string>& args, const fs::path& dir) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The programs look for their scripts below their working directory.
    const fs::path here = fs::current_path();
    fs::current_path(dir);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    velt::bench::WatchChild(pid);
    fs::current_path(here);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    velt::bench::ForgetChild(pid);
}

bool Exited(pid_t pid) {
    if (waitpid(pid, nullptr, WNOHANG) != pid) return false;
    velt::bench::ForgetChild(pid);
    return true;
}

struct Row {
    int bots = 0;
    int joined = 0;
    bool ok = false;
    double botsCores = 0, perBotPercent = 0, botWakes = 0;
    double serverPercent = 0, serverWakes = 0;
};

// The server on a free port with maxnpc for the bots; its pid, or -1.
pid_t StartServer(const fs::path& dir, int bots, uint16_t& port) {
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
        port = velt::bench::FreeUdpPort();
        std::ofstream(dir / "server.cfg") << "rcon_password idle-bench\ngamemode0 lobby 1\nannounce 0\n"
                                          << "maxplayers " << std::max(bots, 10) << "\nmaxnpc " << bots
                                          << "\nport " << port << "\nbind 127.0.0.1\n";
        fs::remove(dir / "server_log.txt");
        const pid_t server = Spawn({VELT_SERVER_PROGRAM}, dir);
        if (server < 0) return -1;
        // Up once it logs its filterscripts (none): the port is held by then.
        for (int i = 0; i < 1000; ++i) {
            const std::string log = ReadFile(dir / "server_log.txt");
            if (log.find("Filterscripts") != std::string::npos) return server;
            if (Exited(server)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const bool taken = ReadFile(dir / "server_log.txt").find("Port in use?") != std::string::npos;
        Stop(server);
        if (!taken) return -1;
    }
    return -1;
}

Row RunRow(int bots, double seconds) {
    Row row;
    row.bots = bots;
    velt::bench::ScratchDir scratch("idle");
    if (!scratch.Made()) return row;
    const fs::path& dir = scratch.Path();
    fs::create_directories(dir / "gamemodes");
    fs::create_directories(dir / "npcmodes/recordings");
    fs::create_directories(dir / "scriptfiles");
    fs::copy_file(VELT_LOBBY_SCRIPT, dir / "gamemodes/lobby.vmb");
    fs::copy_file(VELT_IDLE_SCRIPT, dir / "npcmodes/idle.vmb");

    uint16_t port = 0;
    const pid_t server = StartServer(dir, bots, port);
    std::vector<pid_t> botPids;
    if (server > 0) {
        for (int i = 0; i < bots; ++i)
            botPids.push_back(Spawn({VELT_NPC_PROGRAM, "-h", "127.0.0.1", "-p", std::to_string(port), "-n",
                                     "Idle" + std::to_string(i), "-m", "idle"},
                                    dir));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kJoinTimeoutSeconds);
        while (std::chrono::steady_clock::now() < deadline) {
            row.joined = CountLines(ReadFile(dir / "server_log.txt"), "[npc:join]");
            if (row.joined >= bots) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));

        const Usage server0 = ReadUsage(server);
        std::vector<Usage> bots0;
        for (pid_t pid : botPids) bots0.push_back(ReadUsage(pid));
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double span = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Usage server1 = ReadUsage(server);
        double botNs = 0, botSwitches = 0;
        for (size_t i = 0; i < botPids.size(); ++i) {
            const Usage now = ReadUsage(botPids[i]);
            botNs += now.cpuNs - bots0[i].cpuNs;
            botSwitches += now.switches - bots0[i].switches;
        }
        row.ok = row.joined >= bots;
        row.botsCores = botNs / 1e9 / span;
        row.perBotPercent = bots > 0 ? 100.0 * row.botsCores / bots : 0;
        row.botWakes = bots > 0 ? botSwitches / span / bots : 0;
        row.serverPercent = 100.0 * (server1.cpuNs - server0.cpuNs) / 1e9 / span;
        row.serverWakes = (server1.switches - server0.switches) / span;
    }
    for (pid_t pid : botPids) Stop(pid);
    Stop(server);
    return row;
}

void PrintRow(const Row& r) {
    if (!r.ok)
        std::printf("%6d %8d   run failed (server did not start or bots did not join)\n", r.bots, r.joined);
    else
        std::printf("%6d %8d %14.3f %14.3f %14.1f %14.2f %16.0f\n", r.bots, r.joined, r.botsCores,
                    r.perBotPercent, r.botWakes, r.serverPercent, r.serverWakes);
    std::fflush(stdout);
}

double LoadAverage() {
    double load = 0;
    std::istringstream(ReadFile("/proc/loadavg")) >> load;
    return load;
}

void Verdict(const char* target, const char* figure, bool measured, bool met) {
    std::printf("| %-46s | %-12s | %-7s |\n", target, figure,
                !measured ? "not run"
                : met     ? "met"
                          : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    // A bot among ten costs well under a millisecond of CPU a second: shorter rows measure the
    // scheduler's noise more than the bots.
    double seconds = 20;
    int only = -1, rounds = 3;
    velt::bench::ArgReader args(
        "bench_idle_bots",
        "Idle velt-npc bots (10, 40 and 100) against a release velt-server on loopback, and the server\n"
        "alone: CPU and wake-ups a second of the bots and of the server; the idle targets' verdicts.");
    args.Number("--seconds", "S", seconds, 0.01, 3600, "seconds measured per row");
    args.Integer("--n", "N", only, -1, 100,
                 "only the rows of N bots: 0 (the server alone), 10, 40 or 100\n(-1: all)");
    args.Integer("--rounds", "R", rounds, 1, 100, "rounds of the rows of 10 and 100 bots");
    if (const int status = args.Read(argc, argv); status != velt::bench::ArgReader::kRun) return status;
    if (only != -1 && only != 0 && only != 10 && only != 40 && only != 100)
        return args.Refuse("--n: no row of " + std::to_string(only) + " bots");
    signal(SIGPIPE, SIG_IGN);
    std::printf("idle bots: velt-npc (idle npcmode) and a release velt-server on loopback, %.0f s each row\n",
                seconds);
    std::printf("load before: %.1f on %u cores\n\n", LoadAverage(), std::thread::hardware_concurrency());
    std::printf("%6s %8s %14s %14s %14s %14s %16s\n", "bots", "joined", "bots' cores", "per bot %core",
                "bot wakes/s", "server %core", "server wakes/s");
    std::vector<int> order = {0, 40};
    for (int r = 0; r < rounds; ++r) {
        order.push_back(10);
        order.push_back(100);
    }
    std::vector<Row> rows;
    for (int n : order) {
        if (only >= 0 && n != only) continue;
        const Row r = RunRow(n, seconds);
        rows.push_back(r);
        PrintRow(r);
    }
    std::printf("load after: %.1f\n", LoadAverage());

    // The round of median per-bot cost for a bot count.
    std::vector<Row> medians;
    for (int n : {0, 10, 40, 100}) {
        std::vector<Row> of;
        for (const Row& r : rows)
            if (r.bots == n && r.ok) of.push_back(r);
        if (of.empty()) continue;
        std::sort(of.begin(), of.end(),
                  [](const Row& a, const Row& b) { return a.perBotPercent < b.perBotPercent; });
        medians.push_back(of[of.size() / 2]);
    }
    std::printf("\nmedians of the rounds:\n");
    for (const Row& r : medians) PrintRow(r);
    std::printf("\n");

    auto find = [&](int n) -> const Row* {
        for (const Row& r : medians)
            if (r.bots == n) return &r;
        return nullptr;
    };
    const Row* idle = find(0);
    const Row* ten = find(10);
    const Row* hundred = find(100);
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.3f core", hundred ? hundred->botsCores : 0.0);
    Verdict("100 idle bots in all <= 0.5 core", figure, hundred != nullptr,
            hundred && hundred->botsCores <= kMaxCoresForHundred);
    const double growth =
        ten && hundred && ten->perBotPercent > 0 ? hundred->perBotPercent / ten->perBotPercent : 0;
    std::snprintf(figure, sizeof figure, "%.2fx", growth);
    Verdict("per bot at 100 bots <= 1.5x per bot at 10", figure, ten && hundred, growth <= kMaxPerBotGrowth);
    std::snprintf(figure, sizeof figure, "%.2f %%", idle ? idle->serverPercent : 0.0);
    Verdict("idle server <= 1% of a core", figure, idle != nullptr,
            idle && idle->serverPercent <= kMaxIdleServerPercent);
    return 0;
}
