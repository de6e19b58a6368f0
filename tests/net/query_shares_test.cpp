// Each address's share of the public queries that may wait for the main thread, on a virtual clock:
// addresses at a browser's pace are always let through however many others ask, one that keeps
// asking faster than its share gets nothing until it slows down, a quiet server is generous, and
// more addresses than the table holds mint no fresh allowances.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/SaltedSet.h"
#include "net/peer/QueryShares.h"

namespace velt {
namespace {

constexpr uint64_t kSalt = 0x5EC2E7;
constexpr uint32_t kOthers = 4000;
using Kind = QueryShares::Kind;

uint32_t Other(uint32_t i) { return 0x0000000Au + i * 0x100u; }
constexpr uint32_t kAsker = 0x0300007Fu;

// kOthers addresses ask once a second each, spread over the second, from `fromMs` to `toMs`;
// the asker asks every `askerGapMs`. Counts what each side got through from `countFromMs` on.
struct Tally {
    uint32_t others = 0;
    uint32_t othersAsked = 0;
    uint32_t asker = 0;
    uint32_t askerAsked = 0;
};

Tally Crowd(QueryShares& shares, uint32_t fromMs, uint32_t toMs, uint32_t askerGapMs, uint32_t countFromMs) {
    Tally tally;
    for (uint32_t now = fromMs; now < toMs; ++now) {
        const bool counted = now >= countFromMs;
        for (uint32_t i = now % 1000; i < kOthers; i += 1000) {
            tally.others += shares.Admit(Other(i), Kind::Info, now) && counted;
            tally.othersAsked += counted;
        }
        if ((now - fromMs) % askerGapMs == 0) {
            tally.asker += shares.Admit(kAsker, Kind::Info, now) && counted;
            tally.askerAsked += counted;
        }
    }
    return tally;
}

TEST(QueryShares, AnAddressFasterThanItsShareGetsNothingUntilItSlowsDown) {
    QueryShares shares(kSalt);
    // Twice a second among four thousand addresses: over the floor of 1.2 a second. Its first
    // requests spend what it may ask at once, the rest get nothing.
    const Tally fast = Crowd(shares, 1000, 11000, 500, 4000);
    EXPECT_EQ(fast.asker, 0u) << "of " << fast.askerAsked;
    EXPECT_EQ(fast.others, fast.othersAsked);
    EXPECT_GE(shares.Senders(), kOthers);
    // Once a second: let through again within two seconds, and every time after.
    const Tally slow = Crowd(shares, 11000, 21000, 1000, 13000);
    EXPECT_EQ(slow.asker, slow.askerAsked);
    EXPECT_EQ(slow.others, slow.othersAsked);
}

TEST(QueryShares, AQuietServerLetsAFewAddressesAskOften) {
    QueryShares shares(kSalt);
    uint32_t in = 0;
    // Three addresses, fifty times a second each, every kind.
    for (uint32_t ms = 0; ms < 5000; ms += 20)
        for (uint32_t a = 0; a < 3; ++a)
            for (Kind kind : {Kind::Ping, Kind::Info, Kind::Rules, Kind::Lists})
                in += shares.Admit(Other(a), kind, 1000 + ms);
    EXPECT_EQ(in, 5000u / 20 * 3 * 4);
    // The kinds are apart: pings spent to the last do not cost the information.
    for (int i = 0; i < 20; ++i) shares.Admit(kAsker, Kind::Ping, 7000);
    EXPECT_FALSE(shares.Admit(kAsker, Kind::Ping, 7000));
    EXPECT_TRUE(shares.Admit(kAsker, Kind::Info, 7000));
}

TEST(QueryShares, MoreAddressesThanTheTableHoldsMintNoFreshAllowances) {
    QueryShares shares(kSalt);
    // A million made-up addresses in the same millisecond: each newcomer takes over what the one
    // it displaces has left, so all of them together get no more than the table holds.
    uint32_t in = 0;
    for (uint32_t i = 0; i < 1000000; ++i) in += shares.Admit(0x0000000Cu + i * 0x100u, Kind::Rules, 5000);
    EXPECT_LE(in, QueryShares::kSets * QueryShares::kWays * QueryShares::kBurst);
    EXPECT_GT(in, 0u);
}

// Among ten thousand made-up addresses some set of the table draws a couple of dozen of them by
// chance, as if aimed; a browser whose address falls into that set is still let through each time.
TEST(QueryShares, ABrowserKeepsHisPlaceInASetCrowdedByFlooders) {
    QueryShares shares(kSalt);
    const size_t browsersSet = SaltedSet(kAsker, kSalt, QueryShares::kSets);
    std::vector<uint32_t> flooders;
    for (uint32_t i = 0; flooders.size() < 24; ++i)
        if (SaltedSet(Other(i), kSalt, QueryShares::kSets) == browsersSet) flooders.push_back(Other(i));
    uint32_t answered = 0;
    // Each flooder twice a second, over the floor of the share (many ask: see Senders()); the
    // browser once a second, from the third second on.
    for (uint32_t now = 1000; now < 23000; now += 5) {
        for (uint32_t i = 0; i < kOthers; ++i)
            if ((now / 5) % 200 == i % 200) shares.Admit(0x0000000Bu + i * 0x100u, Kind::Ping, now);
        for (uint32_t f = 0; f < flooders.size(); ++f)
            if ((now / 5) % 100 == f) shares.Admit(flooders[f], Kind::Info, now);
        if (now >= 3000 && now % 1000 == 500) answered += shares.Admit(kAsker, Kind::Info, now);
    }
    EXPECT_EQ(answered, 20u);
}

}  // namespace
}  // namespace velt
