#include "net/peer/QueryShares.h"

#include "common/SaltedSet.h"

#include <algorithm>

namespace velt {

namespace {

// Beyond this every level is full whatever the share: it only keeps the arithmetic small.
constexpr uint32_t kLongestRefillMs = 60000;

}  // namespace

QueryShares::Kind QueryShares::KindOf(uint8_t opcode) {
    switch (opcode) {
        case 'i': return Kind::Info;
        case 'r': return Kind::Rules;
        case 'c':
        case 'd': return Kind::Lists;
        default: return Kind::Ping;
    }
}

QueryShares::QueryShares(uint64_t salt) : senders_(size_t(kSets) * kWays), salt_(salt) {}

uint32_t QueryShares::Senders() const { return std::max({seenThisSecond_, seenLastSecond_, 1u}); }

uint32_t QueryShares::ShareMilliPerSecond() const {
    return std::max(kFloorMilliPerSecond, kSharedPerSecond * 1000u / Senders());
}

void QueryShares::Refill(Sender& sender, uint32_t nowMs) const {
    const int32_t elapsed = int32_t(nowMs - sender.lastMs);
    if (elapsed <= 0) return;
    // What a refill leaves below one unit is lost: a few percent at most of the share of an
    // address that asks many times a second, which is over its share anyway once many ask.
    const uint64_t add = uint64_t(std::min(uint32_t(elapsed), kLongestRefillMs)) * ShareMilliPerSecond() *
                         uint64_t(kUnit) / 1000000u;
    for (int16_t& level : sender.level)
        level = int16_t(std::min<int64_t>(kFull, int64_t(level) + int64_t(add)));
}

void QueryShares::CountSender(bool seenThisSecond, uint32_t nowMs) {
    const uint32_t second = nowMs / 1000u;
    if (second != second_) {
        seenLastSecond_ = second == second_ + 1 ? seenThisSecond_ : 0;
        seenThisSecond_ = 0;
        second_ = second;
    }
    if (!seenThisSecond) ++seenThisSecond_;
}

QueryShares::Sender& QueryShares::Arrive(uint32_t binaryAddress, uint32_t nowMs) {
    const size_t set = SaltedSet(binaryAddress, salt_, kSets);
    Sender* const ways = &senders_[set * kWays];
    Sender* victim = &ways[0];
    for (uint32_t i = 0; i < kWays; ++i) {
        Sender& s = ways[i];
        if (s.binaryAddress == binaryAddress) {
            CountSender(s.lastMs / 1000u == nowMs / 1000u, nowMs);
            Refill(s, nowMs);
            s.lastMs = nowMs;
            return s;
        }
        if (nowMs - s.lastMs > nowMs - victim->lastMs) victim = &s;
    }
    // The newcomer takes the levels of the address seen longest ago, as they are now: full once
    // that one has been quiet for a few seconds, still spent while the set is crowded.
    Refill(*victim, nowMs);
    victim->binaryAddress = binaryAddress;
    victim->lastMs = nowMs;
    CountSender(false, nowMs);
    return *victim;
}

bool QueryShares::Admit(uint32_t binaryAddress, Kind kind, uint32_t nowMs) {
    int16_t& level = Arrive(binaryAddress, nowMs).level[size_t(kind)];
    if (level >= kUnit) {
        level = int16_t(level - kUnit);
        return true;
    }
    level = 0;
    return false;
}

}  // namespace velt
