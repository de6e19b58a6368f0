// The id bookkeeping every world pool shares: the lowest free id of the pool's range, and the
// highest id in use that the pools' loops run to, kept step by step and checked against a plain
// set of ids.

#include "server/world/IdSlots.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>

namespace velt {
namespace {

// What the pools answered before they shared the type: the lowest id of first..count-1 not in the
// set, and the highest id above 0 in it.
template <size_t kCount, size_t kFirst>
void ExpectSameAsSet(const IdSlots<kCount, kFirst>& slots, const std::set<uint16_t>& used) {
    std::optional<uint16_t> lowest;
    for (uint16_t id = kFirst; id < kCount && !lowest; ++id)
        if (used.count(id) == 0) lowest = id;
    EXPECT_EQ(slots.FirstFree(), lowest);
    const uint16_t highest = used.empty() || *used.rbegin() == 0 ? 0 : *used.rbegin();
    EXPECT_EQ(slots.Highest(), highest);
    EXPECT_EQ(slots.Count(), used.size());
}

TEST(IdSlots, TakesAndReleasesLikeASetOfIds) {
    IdSlots<16, 1> fromOne;
    IdSlots<16> fromZero;
    std::set<uint16_t> usedFromOne, usedFromZero;
    std::mt19937 rng(7);
    for (int step = 0; step < 4000; ++step) {
        // Mostly the next free id, as the pools take them; any used id may go.
        const uint16_t pick = uint16_t(rng() % 16);
        if (rng() % 2 == 0) {
            if (const auto id = fromOne.FirstFree()) fromOne.Take(*id), usedFromOne.insert(*id);
            if (const auto id = fromZero.FirstFree()) fromZero.Take(*id), usedFromZero.insert(*id);
        } else {
            if (fromOne.IsUsed(pick)) fromOne.Release(pick), usedFromOne.erase(pick);
            if (fromZero.IsUsed(pick)) fromZero.Release(pick), usedFromZero.erase(pick);
        }
        ExpectSameAsSet(fromOne, usedFromOne);
        ExpectSameAsSet(fromZero, usedFromZero);
        if (HasFailure()) return;
    }
}

TEST(IdSlots, EdgesOfTheRange) {
    IdSlots<4, 1> slots;
    EXPECT_FALSE(slots.IsUsed(0));
    EXPECT_FALSE(slots.IsUsed(4));
    EXPECT_FALSE(slots.IsUsed(0xFFFF));
    for (uint16_t id = 1; id < 4; ++id) {
        ASSERT_EQ(slots.FirstFree(), id);
        slots.Take(id);
    }
    EXPECT_EQ(slots.FirstFree(), std::nullopt);
    EXPECT_EQ(slots.Highest(), 3);

    // An id that another table holds is passed over.
    slots.Release(1);
    slots.Release(2);
    EXPECT_EQ(slots.FirstFree([](uint16_t id) { return id == 1; }), 2);
    EXPECT_EQ(slots.FirstFree([](uint16_t) { return true; }), std::nullopt);

    slots.ReleaseAll();
    EXPECT_EQ(slots.Highest(), 0);
    EXPECT_EQ(slots.Count(), 0u);
    EXPECT_EQ(slots.FirstFree(), 1);

    // Id 0 alone in use reads as no highest id, as the pools' upper index always has.
    IdSlots<4> zero;
    zero.Take(0);
    EXPECT_EQ(zero.Highest(), 0);
    zero.Take(2);
    zero.Release(2);
    EXPECT_EQ(zero.Highest(), 0);
    zero.Release(0);
    EXPECT_EQ(zero.FirstFree(), 0);
}

}  // namespace
}  // namespace velt
