#include "net/wire/DatagramProof.h"

#include <cstdlib>

#include "common/LittleEndian.h"
#include "net/crypto/SecretWords.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/NetworkTypes.h"

namespace velt {

uint32_t DatagramProof::Issue(uint64_t time, uint64_t aimedAtUs) {
    Ping& p = pings_[next_];
    last_ = next_;
    next_ = (next_ + 1) % kKept;
    p.token = NextSecretWord();
    tokens_[last_] = p.token;
    p.sentUs = time;
    p.aimedAtUs = aimedAtUs;
    p.used = true;
    p.answered = false;
    p.measured = false;
    p.carried.clear();
    ++issued_;
    return p.token;
}

void DatagramProof::Carry(MessageNumberType number) {
    if (last_ < kKept) pings_[last_].carried.push_back(number);
}

bool DatagramProof::IsAnswer(const InternalPacket& p) {
    return p.bitLength == 72 && p.splitCount == 0 && p.data != nullptr && p.data[0] == ID_INTERNAL_PONG &&
           (p.reliability == RELIABILITY_UNRELIABLE || p.reliability == RELIABILITY_UNRELIABLE_SEQUENCED);
}

int32_t DatagramProof::IndexOf(uint32_t token) const {
    for (uint32_t back = 1; back <= kKept; ++back) {
        const uint32_t i = (next_ + kKept - back) % kKept;
        if (tokens_[i] == token && pings_[i].used) return int32_t(i);
    }
    return -1;
}

DatagramProof::Ping* DatagramProof::Find(uint32_t token, uint64_t time) {
    const int32_t i = IndexOf(token);
    if (i < 0) return nullptr;
    Ping& p = pings_[uint32_t(i)];
    return time >= p.sentUs && time - p.sentUs <= kLifetimeUs ? &p : nullptr;
}

bool DatagramProof::Prove(std::span<InternalPacket* const> messages, uint64_t time) {
    answered_.clear();
    echoed_ = false;
    uint32_t looked = 0;
    for (const InternalPacket* m : messages) {
        if (!IsAnswer(*m)) continue;
        const bool proves = answered_.empty();
        if (proves && ++looked > kAnswersLooked) break;
        Ping* p = Find(ReadU32(m->data + 1), time);
        if (p == nullptr) continue;
        // The clock is checked for the answer that proves the datagram; the rest are his anyway.
        if (proves && !ClockFits(ReadU32(m->data + 5), time)) continue;
        // A ping answered again under another number: an echo (a datagram the network delivered
        // twice repeats its numbers).
        if (!p->answered) {
            p->answerNumber = m->messageNumber;
        } else {
            if (m->messageNumber != p->answerNumber) echoed_ = true;
            // The first answer acknowledged what the ping's datagram carried.
            p->carried.clear();
        }
        if (answered_.empty()) provingSentUs_ = p->sentUs;
        p->answered = true;
        if (answered_.empty() || answered_.back() != p) answered_.push_back(p);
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
    const int32_t i = IndexOf(ReadU32(p.data + 1));
    return i >= 0 && pings_[uint32_t(i)].answered && pings_[uint32_t(i)].answerNumber != p.messageNumber;
}

bool DatagramProof::SentAt(uint32_t token, uint32_t& sentMs) const {
    const int32_t i = IndexOf(token);
    if (i < 0) return false;
    sentMs = uint32_t(pings_[uint32_t(i)].sentUs / 1000);
    return true;
}

bool DatagramProof::Measure(uint32_t token, uint32_t& sentMs) {
    const int32_t i = IndexOf(token);
    if (i < 0 || pings_[uint32_t(i)].measured) return false;
    Ping& p = pings_[uint32_t(i)];
    p.measured = true;
    sentMs = uint32_t(p.sentUs / 1000);
    return true;
}

void DatagramProof::Prefetch() const {
    __builtin_prefetch(this);
    const uint32_t newest = (next_ + kKept - 1) % kKept;
    __builtin_prefetch(&tokens_[newest]);
    __builtin_prefetch(&pings_[newest]);
}

void DatagramProof::Clear() {
    for (Ping& p : pings_) {
        p.used = false;
        p.answered = false;
        p.measured = false;
        p.carried.clear();
    }
    tokens_.fill(0);
    next_ = 0;
    echoed_ = false;
    last_ = kKept;
    issued_ = 0;
    clockOffsetMs_ = 0;
    clockAgreements_ = 0;
    clockStrikes_ = 0;
    clockRelearnt_ = 0;
    clockUnusable_ = false;
}

}  // namespace velt
