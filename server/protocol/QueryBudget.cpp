#include "server/protocol/QueryBudget.h"

#include "common/SaltedSet.h"

namespace velt {

namespace {

// Per gate: a request is dropped when it comes this many ms or less after the sender's last one.
constexpr int32_t kGateWindowMs[size_t(QueryBudget::Gate::kCount)] = {
    0,   // ping: within the same ms
    1,   // information: less than 2 ms
    24,  // rules
    24,  // client and detailed lists
};

// A returning sender silent this long is no longer kept in preference to newcomers.
constexpr int32_t kReturningKeptMs = 30000;

}  // namespace

QueryBudget::QueryBudget(uint64_t salt) : senders_(size_t(kSets) * kWays), salt_(salt) {}

size_t QueryBudget::SetOf(uint32_t binaryAddress) const { return SaltedSet(binaryAddress, salt_, kSets); }

QueryBudget::Sender& QueryBudget::Arrive(uint32_t binaryAddress, uint32_t nowMs) {
    Sender* const ways = &senders_[SetOf(binaryAddress) * kWays];
    for (uint32_t i = 0; i < kWays; ++i) {
        Sender& s = ways[i];
        if (s.used && s.binaryAddress == binaryAddress) {
            s.returning = true;
            s.lastMs = nowMs;
            return s;
        }
    }
    // A newcomer takes a free way, else the oldest that is not a returning sender still coming,
    // else the oldest of all.
    auto kept = [nowMs](const Sender& s) {
        return s.returning && int32_t(nowMs - s.lastMs) < kReturningKeptMs;
    };
    auto age = [nowMs](const Sender& s) { return int32_t(nowMs - s.lastMs); };
    Sender* victim = nullptr;
    for (uint32_t i = 0; i < kWays && victim == nullptr; ++i)
        if (!ways[i].used) victim = &ways[i];
    for (int pass = 0; pass < 2 && victim == nullptr; ++pass) {
        for (uint32_t i = 0; i < kWays; ++i) {
            Sender& s = ways[i];
            if (pass == 0 && kept(s)) continue;
            if (victim == nullptr || age(s) > age(*victim)) victim = &s;
        }
    }
    const RateBucket bytes = victim->bytes;
    *victim = Sender{};
    victim->binaryAddress = binaryAddress;
    victim->lastMs = nowMs;
    victim->used = true;
    victim->bytes = bytes;
    return *victim;
}

bool QueryBudget::PassGate(Sender& sender, Gate gate, uint32_t nowMs) {
    return sender.gates[size_t(gate)].Pass(nowMs, kGateWindowMs[size_t(gate)]);
}

bool QueryBudget::Spend(Sender& sender, size_t bytes, uint32_t nowMs) {
    if (bytes > sender.bytes.Level(kAddressBytesPerSecond, nowMs)) {
        ++overAddress_;
        return false;
    }
    const size_t reserved = sender.returning ? 0 : kTotalBytesPerSecond / 2;
    if (bytes + reserved > total_.Level(kTotalBytesPerSecond, nowMs)) {
        ++overTotal_;
        return false;
    }
    sender.bytes.Spend(uint32_t(bytes));
    total_.Spend(uint32_t(bytes));
    return true;
}

}  // namespace velt
