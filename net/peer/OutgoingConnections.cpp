/*
 * Drives the connections this peer starts. Request writes an attempt into requested_. Run moves
 * queued attempts into pending_ and sends the raw open request on a retry schedule until the
 * attempts run out. HandleAnswer matches the target's raw replies by sender and either turns an
 * attempt into a slot with a reliable connection request, drops it with a notice, or resends it
 * with a cookie.
 */
#include "net/peer/OutgoingConnections.h"

#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {

void OutgoingConnections::Request(PlayerID target, const char* password, uint32_t passwordLength,
                                  NetTime now) {
    // The cut keeps the copy below, and the request buffer in HandleAnswer, within
    // kMaxPasswordBytes.
    passwordLength = std::min(passwordLength, kMaxPasswordBytes);
    Attempt* attempt = requested_.WriteLock();
    *attempt = Attempt{};
    attempt->playerId = target;
    // A nextRequestTime of now makes the next Run send the first request at once.
    attempt->nextRequestTime = now;
    attempt->requestsMade = 0;
    attempt->passwordLength = uint8_t(passwordLength);
    if (passwordLength != 0) std::memcpy(attempt->password, password, passwordLength);
    attempt->haveCookie = false;
    attempt->cookie = 0;
    requested_.WriteUnlock();
}

void OutgoingConnections::Run(NetTime now) {
    // Each queued attempt is copied into pending_, so its record in the queue is released right
    // away.
    while (Attempt* attempt = requested_.ReadLock()) {
        pending_.push_back(*attempt);
        requested_.ReadUnlock();
    }
    for (size_t i = 0; i < pending_.size();) {
        Attempt& attempt = pending_[i];
        if (!TimeReached(now, attempt.nextRequestTime)) {
            ++i;
            continue;
        }
        // After kAttempts sends, the next due check fails the attempt, about kAttempts times
        // kRetryMs after the first send. An unassigned target fails at its first check without any
        // send.
        if (attempt.requestsMade < kAttempts && attempt.playerId != UNASSIGNED_PLAYER_ID) {
            ++attempt.requestsMade;
            attempt.nextRequestTime = now + kRetryMs;
            SendOpenRequest(attempt);
            ++i;
            continue;
        }
        const PlayerID target = attempt.playerId;
        pending_.erase(pending_.begin() + long(i));
        core_.incoming.PushNotice(ID_CONN_ATTEMPT_FAILED, target, 0xFFFF);
    }
}

bool OutgoingConnections::HandleAnswer(PlayerID sender, const uint8_t* data, uint32_t length,
                                       uint64_t timeUs) {
    const uint8_t id = data[0];
    // Every pending attempt to this sender is removed, even when no slot could be assigned and no
    // request went out.
    if (id == ID_CONN_OPEN_REPLY && length <= 2) {
        core_.ShowRawReceive(sender, data, length);
        const NetTime now = NetTime(timeUs / 1000u);
        for (size_t i = 0; i < pending_.size();) {
            Attempt& attempt = pending_[i];
            if (attempt.playerId != sender) {
                ++i;
                continue;
            }
            int32_t index = core_.slots.Find(sender);
            // A negative index means no slot could be had, and then nothing is sent.
            if (index < 0) index = core_.AssignSlot(sender, CM_UNVERIFIED_SENDER, now, timeUs);
            if (index >= 0) {
                ConnectedSystem& slot = core_.slots.At(uint32_t(index));
                slot.connectMode = CM_REQUESTED_CONNECTION;
                slot.weInitiated = 1;
                // The request is 1 + passwordLength bytes, for example 9 bytes for an 8-byte
                // password.
                uint8_t message[1 + kMaxPasswordBytes];
                message[0] = ID_CONN_REQUEST;
                std::memcpy(message + 1, attempt.password, attempt.passwordLength);
                sender_.SendBytes(uint32_t(index), message, 1u + attempt.passwordLength, RELIABILITY_RELIABLE,
                                  timeUs);
            }
            pending_.erase(pending_.begin() + long(i));
        }
        return true;
    }

    // A notice goes to the user only when an attempt to that sender was pending, so an unasked-for
    // refusal is dropped. The result is false either way.
    if ((id == ID_CONN_ATTEMPT_FAILED || id == ID_CONN_NO_FREE_SLOT || id == ID_CONN_BANNED) && length <= 2) {
        const size_t before = pending_.size();
        std::erase_if(pending_, [&](const Attempt& a) { return a.playerId == sender; });
        if (pending_.size() != before) core_.incoming.PushNotice(id, sender, 0xFFFF);
        return false;
    }

    // A server that wants a cookie: repeat the request at once with the one it sent, masked.
    if (id == ID_CONN_COOKIE_REPLY && length == 3) {
        bool matched = false;
        // The stored cookie is the received value XORed with kCookieMask, and SendOpenRequest
        // writes that value.
        const uint16_t cookie = uint16_t(ReadU16(data + 1) ^ kCookieMask);
        for (Attempt& attempt : pending_) {
            if (attempt.playerId != sender) continue;
            matched = true;
            // A server repeating the same cookie is answered by the retry schedule, not at once,
            // so a stream of [26] cannot make us send a stream of requests.
            if (attempt.haveCookie && attempt.cookie == cookie) continue;
            attempt.haveCookie = true;
            attempt.cookie = cookie;
            SendOpenRequest(attempt);
        }
        // True when any attempt to the sender is pending, even if no request went out.
        return matched;
    }
    return false;
}

void OutgoingConnections::SendOpenRequest(const Attempt& attempt) {
    // Without a cookie the two trailing bytes stay zero, so the request is always three bytes.
    uint8_t message[3] = {ID_CONN_INCOMING, 0, 0};
    if (attempt.haveCookie) WriteU16(message + 1, attempt.cookie);
    core_.SendRaw(attempt.playerId, message, sizeof message);
}

void OutgoingConnections::Clear() {
    // Attempts dropped here end without a failure notice.
    requested_.Clear();
    pending_.clear();
}

}  // namespace velt
