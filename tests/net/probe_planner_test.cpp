// The ping planner's rules, each driven to one decision: when the next ping goes, and the resend
// delay it aims by. The channel tests pin what the rules add up to (bytes, lines' waits); these
// pin the rules, so that a change in one shows here by name.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "net/wire/ProbePlanner.h"

namespace velt {
namespace {

constexpr uint64_t kStart = 1000000;

// A player whose proven datagrams came one pass apart (which teaches the planner his pass) and
// whose one answer took roundTripUs; the last datagram at the returned time.
uint64_t Played(ProbePlanner& planner, uint64_t passUs, uint64_t roundTripUs) {
    uint64_t t = kStart;
    for (int i = 0; i < 20; ++i) planner.OnArrival(t += passUs, true, true, true);
    if (roundTripUs != 0) planner.OnAnswer(t - roundTripUs, 0, t, false);
    return t;
}

// While he sends, the fill pings go three quarters of (round trip - two of his passes) apart,
// within one pass of his (8 ms at the least) and 250 ms.
TEST(ProbePlanner, FillPingsKeepAShareOfTheRoundTripLessTwoPasses) {
    struct Case {
        const char* name;
        uint64_t passUs, roundTripUs, gapUs;
    };
    const Case cases[] = {
        {"40 ms round trip, 5 ms passes", 5000, 40000, 22500},
        {"no round trip known yet", 5000, 0, 50000},
        {"two passes fill the round trip: one pass", 15000, 40000, 15000},
        {"a short round trip: 8 ms", 5000, 12000, 8000},
        {"a long round trip: 250 ms", 5000, 500000, 250000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbePlanner planner;
        const uint64_t t = Played(planner, c.passUs, c.roundTripUs);
        planner.Sent(t);
        EXPECT_EQ(planner.NextPing() - t, c.gapUs);
    }
}

// With a share p of the pings answered, they go p * p / (2 - p) as far apart: six times as close
// at most, and only once a quarter of the window has gone and fewer than 15 in 16 came back.
TEST(ProbePlanner, FillPingsComeCloserWhereAnswersAreLost) {
    struct Case {
        const char* name;
        uint32_t sent, answered;
        uint64_t gapUs;
    };
    // 200 ms round trip and 5 ms passes: 142.5 ms apart on a clean link.
    const Case cases[] = {
        {"all answered", 32, 32, 142500},
        {"15 in 16 answered: clean", 32, 30, 142500},
        {"three quarters answered", 32, 24, 64125},
        {"half answered: a sixth", 32, 16, 23750},
        {"a quarter answered: still a sixth", 32, 8, 23750},
        {"too few sent to tell", 8, 0, 142500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbePlanner planner;
        uint64_t t = Played(planner, 5000, 200000);
        for (uint32_t i = 0; i < c.sent; ++i) {
            planner.OnArrival(t += 5000, true, true, true);
            planner.Sent(t);
            if (i < c.answered) planner.OnAnswer(t, 0, t + 200000, false);
        }
        EXPECT_EQ(planner.NextPing() - t, c.gapUs);
    }
}

// When the next ping goes after the one at t, as what came and who is about decide it.
TEST(ProbePlanner, NextPingFollowsWhatCameAndWhoIsAbout) {
    struct Case {
        const char* name;
        bool proven;     // his first datagram proved itself
        bool strangers;  // a stranger's datagrams reach the connection
        bool ping;       // a ping went at t
        uint64_t sinceFirstUs;
        bool answered;  // the ping's answer came a millisecond later
        bool asked;     // a datagram without an answer came a millisecond after the ping
        uint64_t gapUs;
    };
    const Case cases[] = {
        {"before its first proof: the first ping at once", false, false, false, 0, false, false, 0},
        {"before its first proof: the next after 250 ms", false, false, true, 10000, false, true, 250000},
        {"joining under a spray: every 5 ms on a short link", true, true, true, 10000, false, false, 5000},
        {"later under a spray: the fill gap", true, true, true, 3100000, false, false, 50000},
        {"just proven, no spray: the fill gap", true, false, true, 10000, false, false, 50000},
        {"his unanswered datagram, the ping answered: at once", true, false, true, 10000, true, true, 1000},
        {"his unanswered datagram, the ping not yet answered: 20 ms", true, false, true, 10000, false, true,
         20000},
        {"an unanswered datagram under a spray: no sooner than the fill pings", true, true, true, 3100000,
         false, true, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbePlanner planner;
        if (c.strangers) planner.OnStrangers(kStart + 60000000);
        planner.OnArrival(kStart, c.proven, true, true);
        const uint64_t t = kStart + c.sinceFirstUs;
        if (c.ping) planner.Sent(t);
        if (c.answered) planner.OnAnswer(t, 0, t + 1000, false);
        if (c.asked) planner.OnArrival(t + 1000, false, true, true);
        EXPECT_EQ(planner.NextPing() - t, c.gapUs);
    }
}

// His resend delay: before any copy was seen, three of his pings (10 ms at the least); then the
// median of his last eight gaps between copies, each taken as the whole number of delays it
// spans, gaps outside 20 ms to 5 s left out.
TEST(ProbePlanner, HisResendDelayIsTheMedianOfHisCopiesGaps) {
    struct Case {
        const char* name;
        uint64_t roundTripUs;
        std::vector<uint64_t> gapsUs;
        uint64_t delayUs;
    };
    const Case cases[] = {
        {"none seen, no round trip", 0, {}, 30000},
        {"none seen, 40 ms round trip", 40000, {}, 120000},
        {"steady", 40000, {120000, 121000, 119000}, 120000},
        {"a copy lost: two delays", 40000, {120000, 240000, 121000, 242000, 119000}, 120000},
        {"one held back and the next early", 40000, {120000, 150000, 90000, 120000, 121000}, 120000},
        {"too short and too long left out", 40000, {10000, 6000000}, 120000},
        {"the last eight only",
         40000,
         {50000, 50000, 50000, 50000, 50000, 50000, 50000, 50000, 70000, 70000, 70000, 70000, 70000},
         70000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProbePlanner planner;
        Played(planner, 5000, c.roundTripUs);
        for (const uint64_t gap : c.gapsUs) planner.OnResendGap(gap);
        EXPECT_EQ(planner.ResendGapUs(), c.delayUs);
    }
}

}  // namespace
}  // namespace velt
