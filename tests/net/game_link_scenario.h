#pragma once
// What a player does over a GameLink (game_link_harness.h) for a while, and what a forger does
// in his name meanwhile, with what came of it: the scenarios of the proof's tests and of its
// benchmark (bench/proof_link.cpp).

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/net/game_link_harness.h"

namespace velt::gamelink {

// How his movement reports come.
enum class Reports : uint8_t {
    None,
    Steady,        // one every reportEveryMs
    StopAndStart,  // 30 a second, then 4 a second, switching every few seconds
    OnChange,      // only when something changed: at a random half of the 33 ms ticks
};

// The ways a player's movement reports come, each run on the links the tests and the benchmark try.
struct ReportPattern {
    const char* name;
    Reports reports;
    bool jittery;  // his passes come unevenly
};
inline constexpr ReportPattern kReportPatterns[] = {{"steady", Reports::Steady, false},
                                                    {"jittery passes", Reports::Steady, true},
                                                    {"stop and start", Reports::StopAndStart, false},
                                                    {"on change", Reports::OnChange, false}};

// Where the forger writes his message numbers.
enum class Aim : uint8_t {
    Random,  // anywhere: a comb over all 65536 numbers
    Window,  // within 64 either side of the player's next number
    Next,    // the player's next number, with the next ordering index of his stream
};

struct Load {
    uint32_t lineEveryMs = 0;  // 0: none
    Reports reports = Reports::None;
    uint32_t reportEveryMs = 33;
    // The server's game sends him this many reliable messages at the start (a spawn), and one
    // every burstEveryMs after (0: none).
    uint32_t burstAtStart = 0;
    uint32_t burstEveryMs = 0;
    // The forger: datagrams a second, messages each, what they carry, where they aim.
    double forgedPerSecond = 0;
    uint32_t forgedMessages = 1;
    uint8_t forgedId = kLineId;
    bool forgeAcks = false;
    Aim aim = Aim::Random;
};

struct Outcome {
    Percentiles lines, reports;
    uint32_t linesLost = 0;
    uint32_t reportsSent = 0, reportsTaken = 0, reportsRelayed = 0;
    uint32_t forged = 0;
    uint64_t forgedDatagrams = 0;
    uint32_t notices = 0;
    double bytesPerSecond = 0;
    // What the server resent him, and how long its burst at the start took to reach him.
    uint32_t resent = 0;
    uint32_t sentReliable = 0;
    double burstMs = 0;
    NetworkStatistics stats;
    // How many of his datagrams with messages for the game proved themselves of late, of 1024.
    uint32_t provenShare = 0;
};

inline Options Game(uint64_t passMs, double loss, bool old, uint32_t seed = 7) {
    Options o;
    o.passUs = passMs * 1000;
    o.loss = loss;
    o.old = old;
    o.seed = seed;
    return o;
}

// Plays the load for seconds after the link has settled (his client has measured its ping; ours
// has measured his), then lets what is on its way arrive, or be resent until it does.
inline Outcome Play(const Options& options, const Load& load, uint64_t seconds,
                    uint64_t settleUs = 11000000) {
    GameLink link(options);
    link.Run(settleUs);
    std::mt19937 rng(options.seed);
    std::vector<uint16_t> comb(65536);
    for (uint32_t i = 0; i < comb.size(); ++i) comb[i] = uint16_t(i);
    std::shuffle(comb.begin(), comb.end(), rng);
    const uint64_t begin = link.now;
    const uint64_t end = begin + seconds * 1000000;
    const uint64_t bytesBefore = link.bytesToClient;
    const NetworkStatistics before = link.server.GetStatistics(true);
    if (load.burstAtStart != 0) link.SendBurst(load.burstAtStart);
    uint64_t nextLine = begin + 50000, nextReport = begin, nextBurst = begin + load.burstEveryMs * 1000;
    uint64_t nextSwitch = begin + 3000000;
    bool fast = true;
    uint32_t reportsSent = 0;
    double forged = 0;
    size_t at = 0;
    while (link.now < end) {
        if (load.lineEveryMs != 0 && link.now >= nextLine) {
            link.SayLine();
            nextLine = link.now + load.lineEveryMs * 1000 + rng() % 1000;
        }
        if (load.reports != Reports::None && link.now >= nextReport) {
            const bool changed = load.reports != Reports::OnChange || rng() % 2 == 0;
            if (changed) {
                link.SendReport();
                ++reportsSent;
            }
            uint64_t every = load.reportEveryMs;
            if (load.reports == Reports::StopAndStart) {
                if (link.now >= nextSwitch) {
                    fast = !fast;
                    nextSwitch = link.now + 2000000 + rng() % 3000000;
                }
                every = fast ? 33 : 250;
            }
            nextReport += every * 1000;
        }
        if (load.burstEveryMs != 0 && link.now >= nextBurst) {
            link.SendBurst(1);
            nextBurst += load.burstEveryMs * 1000;
        }
        for (forged += load.forgedPerSecond * 0.0005; forged >= 1; forged -= 1) {
            uint16_t start = 0;
            int32_t index = -1;
            switch (load.aim) {
                case Aim::Random: start = comb[at++ % comb.size()]; break;
                case Aim::Window: start = uint16_t(link.client.NextNumber() + rng() % 128 - 64); break;
                case Aim::Next:
                    start = link.client.NextNumber();
                    index = load.forgedId == kReportId ? link.client.NextSequencedIndex(0)
                                                       : link.client.NextOrderedIndex(0);
                    break;
            }
            if (load.forgeAcks)
                link.ForgeAcks(start, 32);
            else if (load.forgedId == kReportId)
                link.Forge(start, load.forgedMessages, kReportId, RELIABILITY_UNRELIABLE_SEQUENCED, index);
            else
                link.Forge(start, load.forgedMessages, load.forgedId, RELIABILITY_RELIABLE_ORDERED, index);
        }
        link.Step(500);
    }
    Outcome r;
    r.bytesPerSecond = double(link.bytesToClient - bytesBefore) / double(seconds);
    link.Run(12000000);  // what is still on its way arrives, or is resent until it does
    const NetworkStatistics after = link.server.GetStatistics(true);
    r.lines = Summarize(link.lineTimesMs);
    r.reports = Summarize(link.reportTimesMs);
    r.linesLost = link.LinesOutstanding();
    r.reportsSent = reportsSent;
    r.reportsTaken = link.ReportsTaken();
    r.reportsRelayed = link.reportsRelayed;
    r.forged = link.forgedTaken;
    r.forgedDatagrams = link.forgedDatagrams;
    r.notices = link.closingNotices;
    r.resent = after.messagesResent - before.messagesResent;
    for (int i = 0; i < kStatisticsPriorities; ++i)
        r.sentReliable += after.reliableMessagesSent[i] - before.reliableMessagesSent[i];
    r.burstMs = link.BurstLeft() == 0 ? link.burstMs : -1;
    r.stats = after;
    r.provenShare = link.server.OwnProvenShare();
    return r;
}

}  // namespace velt::gamelink
