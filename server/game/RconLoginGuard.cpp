#include "server/game/RconLoginGuard.h"

#include "net/crypto/SecureRandom.h"

namespace velt {

RconLoginGuard::RconLoginGuard() : RconLoginGuard(SecureRandomU64()) {}

RconLoginGuard::RconLoginGuard(uint64_t salt)
    : query_(kQuerySets, kMaxFailures, kWindowMs, salt), game_(kGameSets, kMaxFailures, kWindowMs, ~salt) {}

uint32_t RconLoginGuard::GameLockedMs(uint32_t binaryAddress, uint32_t nowMs) const {
    return game_.LockedMs(binaryAddress, nowMs);
}

uint32_t RconLoginGuard::GameFailed(uint32_t binaryAddress, uint32_t nowMs) {
    return game_.Add(binaryAddress, nowMs);
}

RconLoginGuard::QueryCheck RconLoginGuard::MayCheckQuery(uint32_t binaryAddress, uint32_t nowMs) {
    if (IsTrusted(binaryAddress, nowMs)) return QueryCheck::Check;
    const uint32_t failures = query_.Return(binaryAddress, nowMs);
    if (failures == 0) return QueryCheck::Check;
    if (failures >= kMaxFailures) return QueryCheck::Locked;
    if (returningChecks_.Level(kQueryChecksPerSecond, nowMs) == 0) return QueryCheck::OverRate;
    returningChecks_.Spend(1);
    return QueryCheck::Check;
}

uint32_t RconLoginGuard::QueryFailed(uint32_t binaryAddress, uint32_t nowMs) {
    // Whoever wrote a known administrator's address on a wrong password gets nothing counted.
    if (IsTrusted(binaryAddress, nowMs)) return 0;
    return query_.Add(binaryAddress, nowMs);
}

bool RconLoginGuard::IsTrusted(uint32_t binaryAddress, uint32_t nowMs) const {
    for (const Trusted& t : trusted_)
        if (t.used && t.binaryAddress == binaryAddress && int32_t(nowMs - t.sinceMs) < int32_t(kTrustedMs))
            return true;
    return false;
}

void RconLoginGuard::Succeeded(uint32_t binaryAddress, uint32_t nowMs) {
    query_.Forget(binaryAddress);
    game_.Forget(binaryAddress);
    // The address's own entry, else a free one, else the one trusted longest. Only a right
    // password gets in here, so no stranger can push an administrator out.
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

}  // namespace velt
