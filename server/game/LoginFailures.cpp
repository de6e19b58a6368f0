/*
 * Keeps a flat array of sets × kWays entries, in which each address may sit in either of two sets
 * picked by salting the address with the choice. Lookups, Forget and Room scan both sets. Add
 * either finds the address's live entry or claims one through Room. Expiry is lazy: an entry past
 * its window stays in place until Live rejects it or Room reuses it.
 */
#include "server/game/LoginFailures.h"

#include "common/SaltedSet.h"

namespace velt {

LoginFailures::LoginFailures(size_t sets, uint32_t maxFailures, uint32_t windowMs, uint64_t salt)
    : entries_((sets != 0 ? sets : 1) * kWays), salt_(salt), maxFailures_(maxFailures), windowMs_(windowMs) {}

bool LoginFailures::Live(const Entry& e, uint32_t nowMs) const {
    // The signed difference survives clock wrap. With firstMs 4294967000 and nowMs 200, it reads
    // 496 ms.
    return e.count != 0 && int32_t(nowMs - e.firstMs) < int32_t(windowMs_);
}

size_t LoginFailures::FirstWay(uint32_t binaryAddress, uint32_t choice) const {
    // The choice fills the high bits, so the two sets of one address come from different keys.
    const uint64_t key = (uint64_t(choice) << 32) | binaryAddress;
    return SaltedSet(key, salt_, entries_.size() / kWays) * kWays;
}

size_t LoginFailures::IndexOf(uint32_t binaryAddress, uint32_t nowMs) const {
    for (uint32_t choice = 0; choice < kChoices; ++choice) {
        const size_t first = FirstWay(binaryAddress, choice);
        for (size_t i = first; i < first + kWays; ++i)
            if (Live(entries_[i], nowMs) && entries_[i].binaryAddress == binaryAddress) return i;
    }
    return entries_.size();
}

const LoginFailures::Entry* LoginFailures::Find(uint32_t binaryAddress, uint32_t nowMs) const {
    const size_t i = IndexOf(binaryAddress, nowMs);
    return i < entries_.size() ? &entries_[i] : nullptr;
}

LoginFailures::Entry* LoginFailures::Find(uint32_t binaryAddress, uint32_t nowMs) {
    const size_t i = IndexOf(binaryAddress, nowMs);
    return i < entries_.size() ? &entries_[i] : nullptr;
}

uint32_t LoginFailures::Count(uint32_t binaryAddress, uint32_t nowMs) const {
    const Entry* e = Find(binaryAddress, nowMs);
    return e != nullptr ? e->count : 0;
}

uint32_t LoginFailures::Return(uint32_t binaryAddress, uint32_t nowMs) {
    Entry* e = Find(binaryAddress, nowMs);
    if (e == nullptr) return 0;
    e->returned = true;
    return e->count;
}

uint32_t LoginFailures::LockedMs(uint32_t binaryAddress, uint32_t nowMs) const {
    const Entry* e = Find(binaryAddress, nowMs);
    if (e == nullptr || e->count < maxFailures_) return 0;
    // For example, with a window of 60000, firstMs 1000 and nowMs 21000, the lock lasts 40000.
    return windowMs_ - (nowMs - e->firstMs);
}

LoginFailures::Entry& LoginFailures::Room(uint32_t binaryAddress, uint32_t nowMs) {
    auto weight = [](const Entry& e) { return e.count + (e.returned ? 1u : 0u); };
    Entry* lightest = nullptr;
    for (uint32_t choice = 0; choice < kChoices; ++choice) {
        Entry* ways = &entries_[FirstWay(binaryAddress, choice)];
        for (uint32_t i = 0; i < kWays; ++i) {
            Entry& e = ways[i];
            // The first free or expired way is taken at once, before any live entry is weighed.
            if (!Live(e, nowMs)) return e;
            if (lightest == nullptr || weight(e) < weight(*lightest) ||
                (weight(e) == weight(*lightest) && int32_t(e.firstMs - lightest->firstMs) < 0))
                lightest = &e;
        }
    }
    return *lightest;
}

uint32_t LoginFailures::Add(uint32_t binaryAddress, uint32_t nowMs) {
    Entry* entry = Find(binaryAddress, nowMs);
    if (entry == nullptr) {
        entry = &Room(binaryAddress, nowMs);
        *entry = Entry{binaryAddress, nowMs, 0, false};
    }
    // With maxFailures 3, a count of 2 rises to 3 and returns the lock time. A count that is
    // already 3 is left as it is and returns 0.
    if (entry->count >= maxFailures_ || ++entry->count < maxFailures_) return 0;
    return LockedMs(binaryAddress, nowMs);
}

void LoginFailures::Forget(uint32_t binaryAddress) {
    for (uint32_t choice = 0; choice < kChoices; ++choice) {
        Entry* ways = &entries_[FirstWay(binaryAddress, choice)];
        for (uint32_t i = 0; i < kWays; ++i)
            if (ways[i].count != 0 && ways[i].binaryAddress == binaryAddress) ways[i] = Entry{};
    }
}

size_t LoginFailures::Size(uint32_t nowMs) const {
    size_t n = 0;
    for (const Entry& e : entries_) n += Live(e, nowMs);
    return n;
}

}  // namespace velt
