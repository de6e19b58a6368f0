/*
 * Holds repeatable log lines to one per line kind and sender per interval, counting the ones held
 * back, and writes periodic summaries. Each throttle key packs the line kind above a 48-bit sender
 * key, so one sender's different lines are throttled apart; when a run ends, LogHeldBack splits
 * the key again and logs the count. The "server full" refusals and expired half-open connections
 * are counted and summed into one line at most every 10 s, written either as soon as a refusal
 * arrives after the interval or from Report.
 */
#include "net/peer/PeerLines.h"

namespace velt {

namespace {

constexpr NetTime kReportIntervalMs = 1000;
// Lines counted in the throttle carry their kind above the 48 bits of an address and port.
constexpr int kLineShift = 48;

}  // namespace

bool PeerLines::Admit(Line line, uint64_t senderKey, NetTime now) {
    RepeatThrottle::Ended ended;
    // For example, PacketModified (3) from a sender key k becomes (3 << 48) | k.
    const bool pass = runs_.Admit((uint64_t(line) << kLineShift) | senderKey, now, ended);
    // Admitting one line can end another run whose count is then logged at once.
    if (ended.count != 0) LogHeldBack(ended.key, ended.count);
    return pass;
}

void PeerLines::LogHeldBack(uint64_t key, uint32_t count) {
    // Masks off the kind to recover the sender's address and port.
    const PlayerID sender = RepeatThrottle::PlayerIdOf(key & ((uint64_t(1) << kLineShift) - 1));
    char address[PlayerID::kStringSize];
    switch (Line(key >> kLineShift)) {
        case Line::CookieRequest:
            core_.Log("[connection] %s requested a connection cookie %u more times.",
                      sender.ToString(false, address, sizeof address), count);
            break;
        case Line::ServerFullAttack:
            core_.Log("Held %s to its share of slots %u more times for a 'server full' attack",
                      sender.ToString(false, address, sizeof address), count);
            break;
        case Line::PacketModified:
            core_.Log("Packet was modified %u more times, sent by ip: %s", count,
                      sender.ToString(true, address, sizeof address));
            break;
        case Line::GameBehind:
            core_.Log("[warning] dropped messages from %s %u more times",
                      sender.ToString(true, address, sizeof address), count);
            break;
        case Line::BadPassword:
            core_.Log("[connection] %s sent a wrong server password %u more times.",
                      sender.ToString(true, address, sizeof address), count);
            break;
    }
}

void PeerLines::NoteServerFull(NetTime now) {
    ++serverFullRefused_;
    // The first refusal logs at once; after that a line is written only once 10000 ms have passed,
    // e.g. a line at 5000 and a refusal at 12000 only count.
    if (!lastServerFullLine_ || int32_t(now - *lastServerFullLine_) >= int32_t(kServerFullReportMs))
        LogServerFull(now);
}

void PeerLines::LogServerFull(NetTime now) {
    core_.Log(
        "[connection] server full: %u connection requests refused, %u half-open connections expired since "
        "the "
        "last report",
        serverFullRefused_, halfOpenExpired_);
    serverFullRefused_ = 0;
    halfOpenExpired_ = 0;
    // Both counts restart so each line covers only the time since the previous one.
    lastServerFullLine_ = now;
}

void PeerLines::Report(NetTime now, uint64_t timeUs) {
    // At most one report per 1000 ms; the signed difference keeps working when the clock value
    // wraps.
    if (lastReport_ && int32_t(now - *lastReport_) < int32_t(kReportIntervalMs)) return;
    lastReport_ = now;
    // Held for the whole report, including the sweep of ended runs and each slot's channel.
    MutexLock lock(core_.slots.peerLock);
    runs_.Sweep(now, [&](uint64_t key, uint32_t count) { LogHeldBack(key, count); });
    if (serverFullRefused_ != 0 &&
        int32_t(now - lastServerFullLine_.value_or(0)) >= int32_t(kServerFullReportMs))
        LogServerFull(now);
    SlotTable& slots = core_.slots;
    for (uint32_t i = 0; i < slots.Count(); ++i) {
        ConnectedSystem& s = slots.At(i);
        if (s.isActive) s.channel->FlushRepeatedLines(s.playerId, timeUs, false);
    }
}

}  // namespace velt
