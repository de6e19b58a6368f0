// The server's proof of who sent a datagram, measured in virtual time against the same link to a
// server that takes every datagram as its sender's (as before the proof): a client that sends as
// the game's does, on the links and with the movement and chat patterns players have, heavy
// sending by the gamemode, and forgers who write the player's address on datagrams.
//
//   bench_proof_link [--group movement|lines|heavy|forger|lottery|all] [--seconds N] [--pass MS] [--seed N]
//                    [--forged N] [--per-run N]
//
// Prints one row per case, before and with the proof. Virtual time: the figures do not depend on
// the machine or its load, only on the seeds.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_args.h"
#include "tests/net/game_link_scenario.h"

using namespace velt;
using namespace velt::gamelink;

namespace {

// The client passes of the rows (--pass narrows them to one).
std::vector<uint64_t> g_passes = {5, 15, 30};

// A link profile: one-way delay in milliseconds and the fractions of datagrams lost and reordered;
// the name is only the row's label.
struct Link {
    const char* name;
    uint64_t delayMs;
    double loss;
    double reorder;
};

// Movement and Lines play every one of these nine links, so each added entry adds a full set of
// rows to both groups.
constexpr Link kLinks[] = {
    {"20ms", 20, 0, 0},       {"20ms 5%", 20, 0.05, 0},      {"20ms 20%", 20, 0.2, 0},
    {"80ms 5%", 80, 0.05, 0}, {"150ms", 150, 0, 0},          {"250ms", 250, 0, 0},
    {"350ms", 350, 0, 0},     {"20ms reorder", 20, 0, 0.05}, {"20ms reorder 5%", 20, 0.05, 0.05},
};

// Starts from the game's options for this pass, loss, server kind and seed, then fills in the rest
// of the link: delay is converted to microseconds (20 ms gives 20000) and reorder and jittery
// passes are copied as given. old chooses the server that takes every datagram as its sender's.
Options Make(const Link& l, uint64_t passMs, bool old, uint32_t seed, bool jittery = false) {
    Options o = Game(passMs, l.loss, old, seed);
    o.delayUs = l.delayMs * 1000;
    o.reorder = l.reorder;
    o.jitteryPasses = jittery;
    return o;
}

// Column widths 34, 5 and 44 must match the ones Row prints with, or the table's columns drift
// apart.
void Header() {
    std::printf("%-34s %5s | %-44s | %-44s\n", "case", "pass", "before the proof (forgers: quiet)",
                "with the proof");
    std::printf("%-34s %5s | %-44s | %-44s\n", "", "", "line p50/p99 lost  norelay/sent  resent  B/s",
                "line p50/p99 lost  norelay/sent  resent  B/s");
}

void Row(const char* name, uint64_t pass, const Outcome& a, const Outcome& b) {
    auto cell = [](const Outcome& o) {
        // Two static buffers, alternated by which ^= 1, so that cell(a) and cell(b) in one printf
        // each get their own buffer; with a single buffer the second call would overwrite the text
        // of the first.
        static char buffer[2][128];
        static int which = 0;
        char* out = buffer[which ^= 1];
        // Columns in order: line latency p50/p99, lines lost, reports not relayed (sent minus
        // relayed) over reports sent, resends, and bytes per second.
        std::snprintf(out, 128, "%5.0f/%5.0f %3u %5u/%-5u %6u %6.0f", o.lines.p50, o.lines.p99, o.linesLost,
                      o.reportsSent - o.reportsRelayed, o.reportsSent, o.resent, o.bytesPerSecond);
        return out;
    };
    std::printf("%-34s %5llu | %-44s | %-44s", name, (unsigned long long)pass, cell(a), cell(b));
    // Only the second run can carry forgers, so the forged counts are taken from b: datagrams that
    // ran anything in the player's name, out of all forged datagrams.
    if (b.forgedDatagrams != 0)
        std::printf("  forged ran %u of %llu", b.forged, (unsigned long long)b.forgedDatagrams);
    if (b.stats.datagramsMadeUp != 0) std::printf("  made up %u", b.stats.datagramsMadeUp);
    std::printf("\n");
    // Flushed after each row so that a long group shows its results as each case finishes.
    std::fflush(stdout);
}

void Movement(uint64_t seconds, uint32_t seed) {
    std::printf("\n== movement and lines: a report every 33 ms (or as named), a line every 300 ms\n");
    Header();
    // Nine links times every report pattern times every client pass, with two full plays per
    // combination.
    for (const Link& l : kLinks)
        for (const ReportPattern& p : kReportPatterns)
            for (uint64_t pass : g_passes) {
                Load load;
                load.lineEveryMs = 300;
                load.reports = p.reports;
                // Both plays use the same link and seed and differ only in old, so any difference
                // between the two columns comes from the proof.
                const Outcome a = Play(Make(l, pass, true, seed, p.jittery), load, seconds);
                const Outcome b = Play(Make(l, pass, false, seed, p.jittery), load, seconds);
                const std::string name = std::string(l.name) + ", " + p.name;
                Row(name.c_str(), pass, a, b);
            }
}

void Lines(uint64_t seconds, uint32_t seed) {
    std::printf("\n== a player who only chats (a line every 300 ms), and one silent for 2 s between lines\n");
    Header();
    for (const Link& l : kLinks)
        for (uint32_t every : {300u, 2000u})
            for (uint64_t pass : g_passes) {
                Load load;
                load.lineEveryMs = every;
                const Outcome a = Play(Make(l, pass, true, seed), load, seconds);
                const Outcome b = Play(Make(l, pass, false, seed), load, seconds);
                // The interval picks the label: 300 ms is a chatting player, 2000 ms a player who
                // is silent between lines.
                const std::string name = std::string(l.name) + (every == 300 ? ", chat" : ", silent");
                Row(name.c_str(), pass, a, b);
            }
}

void Heavy(uint64_t seconds, uint32_t seed) {
    std::printf("\n== heavy sending: spawn = 1000 messages at once, burst = 200, stream = one every 10 ms\n");
    std::printf("%-34s %5s | %-30s | %-30s\n", "case", "pass", "before: resent/sent burst ms",
                "with: resent/sent burst ms");
    // atStart is the number of messages queued at once when play begins, and everyMs is the period
    // of a steady stream, where 0 means no stream.
    struct Case {
        const char* name;
        uint64_t delayMs;
        uint32_t atStart;
        uint32_t everyMs;
    };
    const Case cases[] = {{"spawn, 100ms", 100, 1000, 0}, {"spawn, 150ms", 150, 1000, 0},
                          {"spawn, 250ms", 250, 1000, 0}, {"burst, 150ms", 150, 200, 0},
                          {"burst, 250ms", 250, 200, 0},  {"stream, 250ms", 250, 0, 10}};
    for (const Case& c : cases)
        for (uint64_t pass : g_passes) {
            Load load;
            load.reports = Reports::Steady;
            load.burstAtStart = c.atStart;
            load.burstEveryMs = c.everyMs;
            // Heavy sending is measured on a lossless, unreordered link, so the delay is the only
            // property that changes between cases.
            const Link l{c.name, c.delayMs, 0, 0};
            const Outcome a = Play(Make(l, pass, true, seed), load, seconds);
            const Outcome b = Play(Make(l, pass, false, seed), load, seconds);
            // Prints resends over reliable messages sent, the time the burst took in ms, and
            // reports not relayed over reports sent, once for each server.
            std::printf("%-34s %5llu | %6u/%-6u %8.0f %4u/%-4u | %6u/%-6u %8.0f %4u/%-4u\n", c.name,
                        (unsigned long long)pass, a.resent, a.sentReliable, a.burstMs,
                        a.reportsSent - a.reportsRelayed, a.reportsSent, b.resent, b.sentReliable, b.burstMs,
                        b.reportsSent - b.reportsRelayed, b.reportsSent);
            std::fflush(stdout);
        }
}

// A forger's aim, rate and kind of message, against a player who moves and chats.
struct ForgerCase {
    // aim, rate per second and id give the forger's kind, rate and message id; name is the row's
    // label.
    const char* name;
    Aim aim;
    double perSecond;
    uint8_t id;
};

// The forger's rate, message id and aim, added on top of a player who reports steadily and sends a
// line every 300 ms.
Load ForgerLoad(const ForgerCase& c) {
    Load load;
    load.lineEveryMs = 300;
    load.reports = Reports::Steady;
    load.forgedPerSecond = c.perSecond;
    load.forgedId = c.id;
    load.aim = c.aim;
    return load;
}

void Forgers(uint64_t seconds, uint32_t seed) {
    std::printf(
        "\n== forgers: lines or reports in his name while he moves and chats, beside his quiet run\n");
    Header();
    const ForgerCase cases[] = {
        {"random lines 3/s", Aim::Random, 3, kLineId},
        {"random lines 100/s", Aim::Random, 100, kLineId},
        {"random lines 60000/s", Aim::Random, 60000, kLineId},
        {"window lines 0.5/s", Aim::Window, 0.5, kLineId},
        {"window lines 3/s", Aim::Window, 3, kLineId},
        {"window lines 100/s", Aim::Window, 100, kLineId},
        {"window reports 3/s", Aim::Window, 3, kReportId},
        {"window reports 100/s", Aim::Window, 100, kReportId},
        {"next lines 1.5/s", Aim::Next, 1.5, kLineId},
        {"next reports 1.5/s", Aim::Next, 1.5, kReportId},
    };
    // Both plays here use the proof. a is the same player with the forger silenced, so the left
    // column is his quiet baseline, not the server without the proof.
    for (uint64_t pass : g_passes)
        for (const double loss : {0.05, 0.2})
            for (const ForgerCase& c : cases) {
                const Load load = ForgerLoad(c);
                const Link l{"", 20, loss, 0};
                Load quiet = load;
                quiet.forgedPerSecond = 0;
                const Outcome a = Play(Make(l, pass, false, seed), quiet, seconds);
                const Outcome b = Play(Make(l, pass, false, seed), load, seconds);
                // The loss is compared against the same literals the loop iterates, so the exact
                // comparison always picks one of the two labels.
                const std::string name = std::string(c.name) + (loss == 0.05 ? ", 5%" : ", 20%");
                Row(name.c_str(), pass, a, b);
            }
}

// Blind forgers over many runs of a player who moves and chats: how many of their datagrams ran
// anything in his name. Each run is a fresh connection with the forger from its start, so that each
// has his first datagrams before any of them has shown itself made up.
void Lottery(uint64_t forged, uint64_t perRun, uint32_t seed, uint32_t only) {
    std::printf("\n== the lottery: blind forgers, %llu forged datagrams a case in runs of %llu\n",
                (unsigned long long)forged, (unsigned long long)perRun);
    std::printf("%-34s %5s | %12s %12s %8s %10s\n", "case", "pass", "forged", "ran", "runs", "made up");
    const ForgerCase cases[] = {
        {"random lines 3/s", Aim::Random, 3, kLineId},
        {"random lines 100/s", Aim::Random, 100, kLineId},
        {"random reports 100/s", Aim::Random, 100, kReportId},
        {"window lines 3/s", Aim::Window, 3, kLineId},
        {"window lines 100/s", Aim::Window, 100, kLineId},
        {"window reports 3/s", Aim::Window, 3, kReportId},
        {"window reports 100/s", Aim::Window, 100, kReportId},
        {"random lines 60000/s", Aim::Random, 60000, kLineId},
    };
    for (uint64_t pass : g_passes)
        for (const double loss : {0.05, 0.2})
            for (const ForgerCase& c : cases) {
                // only is a 1-based index into cases and 0 keeps every case; main limits --case to
                // 0..8, the count of cases here.
                if (only != 0 && &c != &cases[only - 1]) continue;
                uint64_t sent = 0, ran = 0, runs = 0, madeUp = 0;
                // Virtual seconds per run, chosen so that each run forges about perRun datagrams:
                // 4000 at 3/s gives 1333 s, while 4000 at 60000/s rounds down to 0 and is raised
                // to 1 s.
                const uint64_t seconds = std::max<uint64_t>(1, uint64_t(double(perRun) / c.perSecond));
                // Fresh runs are added until the total of forged datagrams reaches --forged; each
                // run is played with seed + runs, so no two runs repeat the same link and forger.
                while (sent < forged) {
                    const Load load = ForgerLoad(c);
                    const Link l{"", 20, loss, 0};
                    const Outcome o =
                        Play(Make(l, pass, false, seed + uint32_t(runs)), load, seconds, 3000000);
                    sent += o.forgedDatagrams;
                    ran += o.forged;
                    madeUp += o.stats.datagramsMadeUp;
                    ++runs;
                }
                const std::string name = std::string(c.name) + (loss == 0.05 ? ", 5%" : ", 20%");
                std::printf("%-34s %5llu | %12llu %12llu %8llu %10llu\n", name.c_str(),
                            (unsigned long long)pass, (unsigned long long)sent, (unsigned long long)ran,
                            (unsigned long long)runs, (unsigned long long)madeUp);
                std::fflush(stdout);
            }
}

}  // namespace

int main(int argc, char** argv) {
    std::string group = "all";
    uint64_t seconds = 30;
    uint32_t seed = 7;
    uint64_t pass = 0;
    bench::ArgReader args(
        "bench_proof_link",
        "The proof of who sent a datagram, in virtual time, beside a server that takes every "
        "datagram as its sender's: lines, movement reports relayed, resends and bytes per case.");
    // Lottery totals: forged datagrams per case, and forged datagrams per run (each run is a fresh
    // connection).
    uint64_t forged = 1000000, perRun = 4000;
    args.Word("--group", group, {"movement", "lines", "heavy", "forger", "lottery", "all"},
              "which cases to run (lottery is not part of all: it runs for hours)");
    args.Integer("--forged", "N", forged, 1, 100000000, "lottery: forged datagrams a case");
    args.Integer("--per-run", "N", perRun, 1, 100000000,
                 "lottery: forged datagrams a run (a fresh connection)");
    uint32_t lotteryCase = 0;
    args.Integer("--case", "N", lotteryCase, 0, 8,
                 "lottery: only its Nth case, so that the cases can run side by side (0: all)");
    args.Integer("--seconds", "S", seconds, 1, 100000, "virtual seconds each case is played");
    args.Integer("--pass", "MS", pass, 0, 30,
                 "only the rows of a client pass of MS ms: 5, 15 or 30 (0: all)");
    args.Integer("--seed", "N", seed, 0, 1000000, "seed of the links, the client and the forger");
    // Anything other than kRun, such as help output or a rejected option, ends the program with
    // the status Read returned.
    if (const int status = args.Read(argc, argv); status != bench::ArgReader::kRun) return status;
    // Integer accepts the whole range 0..30, but only these values match a row of g_passes.
    if (pass != 0 && pass != 5 && pass != 15 && pass != 30) return args.Refuse("--pass: 5, 15 or 30");
    // A nonzero --pass leaves only that client pass in every group's loops.
    if (pass != 0) g_passes = {pass};
    if (group == "movement" || group == "all") Movement(seconds, seed);
    if (group == "lines" || group == "all") Lines(seconds, seed);
    if (group == "heavy" || group == "all") Heavy(seconds, seed);
    if (group == "forger" || group == "all") Forgers(seconds, seed);
    // Runs only when named outright and never under all, since its runs last for hours.
    if (group == "lottery") Lottery(forged, perRun, seed, lotteryCase);
    return 0;
}
