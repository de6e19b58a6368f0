#include "net/wire/DatagramProof.h"

#include <algorithm>
#include <cstdlib>

#include "common/LittleEndian.h"
#include "net/crypto/SecretWords.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/NetworkTypes.h"

namespace velt {

namespace {

// The rings start this small: most connections keep a few dozen tokens alive.
constexpr uint32_t kFirstRing = 16;
constexpr uint32_t kFirstCarried = 64;
// The carried numbers of every live ping fit while a server sends a player a few thousand
// reliable messages within a token's lifetime (1000 objects at a spawn are about 2000); past
// that the oldest pings' numbers go, and his acknowledgements serve for them.
constexpr uint64_t kMaxCarried = 16384;

}  // namespace

namespace {

bool IsWhole(const InternalPacket& p, uint32_t bits, uint8_t id) {
    return p.bitLength == bits && p.splitCount == 0 && p.data != nullptr && p.data[0] == id &&
           (p.reliability == RELIABILITY_UNRELIABLE || p.reliability == RELIABILITY_UNRELIABLE_SEQUENCED);
}

}  // namespace

bool DatagramProof::IsAnswer(const InternalPacket& p) { return IsWhole(p, kAnswerBits, ID_INTERNAL_PONG); }

bool DatagramProof::IsPing(const InternalPacket& p) { return IsWhole(p, kPingBits, ID_INTERNAL_PING); }

void DatagramProof::Expire(uint64_t time) {
    // The newest ping outlives the rest (kNewestLifetimeUs); the others go once their answer can
    // no longer be on its way.
    while (count_ > 1) {
        const Ping& oldest = pings_[head_];
        if (oldest.sentUs + lifetimeUs_ >= time) break;
        head_ = (head_ + 1) & (uint32_t(pings_.size()) - 1);
        --count_;
    }
    if (count_ == 1 && pings_[head_].sentUs + kNewestLifetimeUs < time) {
        head_ = (head_ + 1) & (uint32_t(pings_.size()) - 1);
        count_ = 0;
    }
}

void DatagramProof::Grow() {
    const uint32_t size = pings_.empty() ? kFirstRing : uint32_t(pings_.size()) * 2;
    std::vector<Ping> pings(size);
    std::vector<uint32_t> tokens(size);
    for (uint32_t i = 0; i < count_; ++i) {
        const uint32_t from = (head_ + i) & (uint32_t(pings_.size()) - 1);
        pings[i] = pings_[from];
        tokens[i] = tokens_[from];
    }
    pings_.swap(pings);
    tokens_.swap(tokens);
    head_ = 0;
}

bool DatagramProof::CanIssue(uint64_t time) {
    Expire(time);
    return count_ < kMaxAlive;
}

void DatagramProof::KeepCarried(std::span<const MessageNumberType> carried, Ping& ping) {
    ping.carriedFrom = carriedWritten_;
    ping.carriedCount = uint32_t(carried.size());
    if (carried.empty()) return;
    // Room for every live ping's numbers, as far as the cap allows.
    const uint64_t oldest = count_ > 1 ? pings_[head_].carriedFrom : carriedWritten_;
    const uint64_t needed = carriedWritten_ + carried.size() - oldest;
    if (needed > carried_.size() && carried_.size() < kMaxCarried) {
        uint64_t size = carried_.empty() ? kFirstCarried : carried_.size();
        while (size < needed && size < kMaxCarried) size *= 2;
        std::vector<MessageNumberType> grown(size);
        const uint64_t keep = std::min<uint64_t>(carried_.size(), carriedWritten_);
        for (uint64_t at = carriedWritten_ - keep; at < carriedWritten_; ++at)
            grown[at & (size - 1)] = carried_[at & (carried_.size() - 1)];
        carried_.swap(grown);
    }
    for (const MessageNumberType number : carried)
        carried_[carriedWritten_++ & (carried_.size() - 1)] = number;
}

uint32_t DatagramProof::Issue(uint64_t time, uint64_t aimedAtUs, std::span<const MessageNumberType> carried) {
    Expire(time);
    if (count_ == pings_.size() && pings_.size() < kMaxAlive) Grow();
    if (count_ == pings_.size()) {
        // The caller asks CanIssue first; should it not, the oldest token goes.
        head_ = (head_ + 1) & (uint32_t(pings_.size()) - 1);
        --count_;
    }
    const uint32_t slot = (head_ + count_) & (uint32_t(pings_.size()) - 1);
    ++count_;
    Ping& p = pings_[slot];
    p = Ping{};
    p.sentUs = time;
    p.aimedAtUs = aimedAtUs;
    KeepCarried(carried, p);
    tokens_[slot] = NextSecretWord();
    return tokens_[slot];
}

std::span<const MessageNumberType> DatagramProof::TakeCarried(Ping& p) {
    const uint32_t count = p.carriedCount;
    p.carriedCount = 0;
    // Written over meanwhile: lost (a ping that old is past its answer on most links anyway).
    if (count == 0 || carried_.empty() || p.carriedFrom + carried_.size() < carriedWritten_) return {};
    const uint64_t size = carried_.size();
    const uint64_t from = p.carriedFrom & (size - 1);
    // A span that wraps round the ring is handed over as a copy.
    if (from + count <= size) return {carried_.data() + from, count};
    scratch_.assign(carried_.begin() + std::ptrdiff_t(from), carried_.end());
    scratch_.insert(scratch_.end(), carried_.begin(), carried_.begin() + std::ptrdiff_t(from + count - size));
    return scratch_;
}

int32_t DatagramProof::Find(uint32_t token, uint64_t time) const {
    for (uint32_t age = 0; age < count_; ++age) {
        const uint32_t i = Slot(age);
        if (tokens_[i] != token) continue;
        const Ping& p = pings_[i];
        const uint64_t life = age == 0 ? kNewestLifetimeUs : lifetimeUs_;
        return time >= p.sentUs && time - p.sentUs <= life ? int32_t(i) : -1;
    }
    return -1;
}

bool DatagramProof::Prove(std::span<InternalPacket* const> messages, uint64_t time) {
    answered_.clear();
    echoed_ = false;
    uint32_t looked = 0;
    for (const InternalPacket* m : messages) {
        if (!IsAnswer(*m)) continue;
        const bool proves = answered_.empty();
        if (proves && ++looked > kAnswersLooked) break;
        const int32_t i = Find(ReadU32(m->data + 1), time);
        if (i < 0) continue;
        Ping& p = pings_[uint32_t(i)];
        // The clock is checked for the answer that proves the datagram; the rest are his anyway.
        if (proves && !ClockFits(ReadU32(m->data + 5), time)) continue;
        // A ping answered again under another number: an echo (a datagram the network delivered
        // twice repeats its numbers).
        if (!p.answered) {
            p.answerNumber = m->messageNumber;
            p.answeredUs = time;
        } else if (m->messageNumber != p.answerNumber)
            echoed_ = true;
        if (answered_.empty()) provingSentUs_ = p.sentUs;
        p.answered = true;
        if (answered_.empty() || answered_.back() != &p) answered_.push_back(&p);
    }
    return !answered_.empty();
}

bool DatagramProof::ClockFits(uint32_t remoteMs, uint64_t time) {
    if (clockUnusable_) return true;
    const int32_t offset = int32_t(remoteMs - uint32_t(time / 1000));
    const int32_t stray = int32_t(uint32_t(offset) - uint32_t(clockOffsetMs_));
    const bool agrees = std::abs(int64_t(stray)) <= kClockToleranceMs;
    if (clockAgreements_ < kClockAgreementsNeeded) {
        // Still learning: the token alone decides.
        if (clockAgreements_ == 0 || !agrees) {
            clockOffsetMs_ = offset;
            clockAgreements_ = 1;
        } else {
            ++clockAgreements_;
        }
        return true;
    }
    if (agrees) {
        clockStrikes_ = 0;
        // Follows a clock that runs a little fast or slow.
        clockOffsetMs_ = int32_t(uint32_t(clockOffsetMs_) + uint32_t(stray / 8));
        return true;
    }
    // A good token with a clock elsewhere: a lucky guess, or a client whose clock jumped. A few
    // in a row are no guess; a client whose clock keeps doing it has none worth checking.
    if (++clockStrikes_ < kClockStrikesToRelearn) return false;
    clockStrikes_ = 0;
    clockOffsetMs_ = offset;
    clockAgreements_ = 1;
    if (++clockRelearnt_ >= kClockRelearnsToIgnore) clockUnusable_ = true;
    return true;
}

bool DatagramProof::IsRepeatedAnswer(const InternalPacket& p) const {
    if (!IsAnswer(p)) return false;
    for (uint32_t age = 0; age < count_; ++age) {
        const uint32_t i = Slot(age);
        if (tokens_[i] == ReadU32(p.data + 1))
            return pings_[i].answered && pings_[i].answerNumber != p.messageNumber;
    }
    return false;
}

DatagramProof::Measured DatagramProof::Measure(uint32_t token, uint32_t& sentMs, uint32_t& answeredMs,
                                               uint64_t time) {
    const int32_t i = Find(token, time);
    if (i < 0) return Measured::UnknownToken;
    Ping& p = pings_[uint32_t(i)];
    if (p.measured) return Measured::Again;
    p.measured = true;
    sentMs = uint32_t(p.sentUs / 1000);
    answeredMs = uint32_t((p.answeredUs != 0 ? p.answeredUs : time) / 1000);
    return Measured::First;
}

void DatagramProof::Prefetch() const {
    __builtin_prefetch(this);
    if (count_ == 0) return;
    const uint32_t newest = Slot(0);
    __builtin_prefetch(&tokens_[newest]);
    __builtin_prefetch(&pings_[newest]);
}

void DatagramProof::Clear() {
    // A connection that was sent much leaves large rings; the next one grows its own.
    std::vector<Ping>().swap(pings_);
    std::vector<uint32_t>().swap(tokens_);
    std::vector<MessageNumberType>().swap(carried_);
    head_ = 0;
    count_ = 0;
    lifetimeUs_ = kMinLifetimeUs;
    carriedWritten_ = 0;
    echoed_ = false;
    provingSentUs_ = 0;
    clockOffsetMs_ = 0;
    clockAgreements_ = 0;
    clockStrikes_ = 0;
    clockRelearnt_ = 0;
    clockUnusable_ = false;
}

}  // namespace velt
