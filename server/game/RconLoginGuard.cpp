#include "server/game/RconLoginGuard.h"

namespace velt {

namespace {

bool WindowOver(uint32_t firstMs, uint32_t nowMs) {
    return int32_t(nowMs - firstMs) >= int32_t(RconLoginGuard::kWindowMs);
}

}  // namespace

size_t RconLoginGuard::IndexOf(uint32_t binaryAddress) const {
    size_t i = 0;
    while (i < kCapacity && (failures_[i].count == 0 || failures_[i].binaryAddress != binaryAddress)) ++i;
    return i;
}

RconLoginGuard::Failures* RconLoginGuard::Find(uint32_t binaryAddress) {
    const size_t i = IndexOf(binaryAddress);
    return i < kCapacity ? &failures_[i] : nullptr;
}

const RconLoginGuard::Failures* RconLoginGuard::Find(uint32_t binaryAddress) const {
    const size_t i = IndexOf(binaryAddress);
    return i < kCapacity ? &failures_[i] : nullptr;
}

RconLoginGuard::Failures& RconLoginGuard::Take(uint32_t nowMs) {
    Failures* oldest = &failures_[0];
    for (Failures& f : failures_) {
        if (f.count == 0 || WindowOver(f.firstMs, nowMs)) return f;
        if (int32_t(nowMs - f.firstMs) > int32_t(nowMs - oldest->firstMs)) oldest = &f;
    }
    return *oldest;
}

bool RconLoginGuard::BanAllowed(uint32_t nowMs) {
    if (bansInWindow_ == 0 || WindowOver(bansWindowStartMs_, nowMs)) {
        bansWindowStartMs_ = nowMs;
        bansInWindow_ = 0;
    }
    if (bansInWindow_ >= kMaxBansPerWindow) return false;
    ++bansInWindow_;
    return true;
}

RconLoginGuard::Verdict RconLoginGuard::CountFailure(uint32_t binaryAddress, uint32_t nowMs, bool mayBan) {
    Failures* f = Find(binaryAddress);
    if (f == nullptr || WindowOver(f->firstMs, nowMs)) {
        if (f == nullptr) f = &Take(nowMs);
        *f = Failures{binaryAddress, nowMs, 0};
    }
    if (f->count >= kMaxFailures) return Verdict::LockedOut;
    if (++f->count < kMaxFailures) return Verdict::Counted;
    if (!mayBan || !BanAllowed(nowMs)) return Verdict::LockedOut;
    *f = Failures{};
    return Verdict::Ban;
}

bool RconLoginGuard::IsLockedOut(uint32_t binaryAddress, uint32_t nowMs) const {
    const Failures* f = Find(binaryAddress);
    return f != nullptr && f->count >= kMaxFailures && !WindowOver(f->firstMs, nowMs);
}

bool RconLoginGuard::IsTrusted(uint32_t binaryAddress, uint32_t nowMs) const {
    for (const Trusted& t : trusted_)
        if (t.used && t.binaryAddress == binaryAddress && int32_t(nowMs - t.sinceMs) < int32_t(kTrustedMs))
            return true;
    return false;
}

bool RconLoginGuard::MayCheckQuery(uint32_t binaryAddress, uint32_t nowMs) {
    if (IsLockedOut(binaryAddress, nowMs)) return false;
    if (IsTrusted(binaryAddress, nowMs)) return true;
    if (queryChecks_.Level(kQueryChecksPerSecond, nowMs) == 0) return false;
    queryChecks_.Spend(1);
    return true;
}

void RconLoginGuard::Succeeded(uint32_t binaryAddress, uint32_t nowMs) {
    if (Failures* f = Find(binaryAddress)) *f = Failures{};
    // The address's own entry, else a free one, else the one trusted longest.
    Trusted* slot = nullptr;
    for (Trusted& t : trusted_)
        if (t.used && t.binaryAddress == binaryAddress) slot = &t;
    for (Trusted& t : trusted_)
        if (slot == nullptr && !t.used) slot = &t;
    if (slot == nullptr) {
        slot = &trusted_[0];
        for (Trusted& t : trusted_)
            if (int32_t(t.sinceMs - slot->sinceMs) < 0) slot = &t;
    }
    *slot = Trusted{binaryAddress, nowMs, true};
}

size_t RconLoginGuard::Size() const {
    size_t n = 0;
    for (const Failures& f : failures_) n += f.count != 0;
    return n;
}

}  // namespace velt
