#include "net/peer/PeerAdmission.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/LittleEndian.h"
#include "net/crypto/ConstantTime.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {

namespace {

// 127.0.0.1 as PlayerID holds it.
constexpr uint32_t kLoopbackAddress = 0x0100007Fu;

}  // namespace

// A datagram read from the socket is checked against a link key whole.
static_assert(kMaxDatagramBytes + DatagramCipher::kCipherGrowthBytes <= TEABlockEncryptor::kMaxCheckedBytes);

void PeerAdmission::SetPassword(const uint8_t* password, uint32_t length) {
    if (password == nullptr) length = 0;
    length = std::min(length, kMaxPasswordBytes);
    if (length != 0) std::memcpy(password_, password, length);
    passwordLength_ = uint8_t(length);
}

uint32_t PeerAdmission::GetPassword(uint8_t* out, uint32_t capacity) const {
    if (out != nullptr) std::memcpy(out, password_, std::min<uint32_t>(capacity, passwordLength_));
    return passwordLength_;
}

// ---- the datagram path ---------------------------------------------------------------------------

bool PeerAdmission::IsBanned(PlayerID sender) {
    if (banList_.IsEmpty()) return false;
    char ip[PlayerID::kStringSize];
    return banList_.IsBanned(sender.ToString(false, ip, sizeof ip));
}

void PeerAdmission::HandleDatagram(PlayerID sender, const uint8_t* data, uint32_t length, uint64_t timeUs) {
    const NetTime now = NetTime(timeUs / 1000u);
    if (IsBanned(sender)) {
        core_.CountRejected(Rejected::BannedSender);
        core_.ShowRawReceive(sender, data, length);
        // One answer per address and second, and never more bytes than came in: otherwise anyone
        // could aim a stream of answers at a banned address by writing it on their datagrams.
        const uint8_t reply[2] = {ID_CONN_BANNED, 0};
        RepeatThrottle::Ended ended;
        if (length >= sizeof reply &&
            banReplies_.Admit(RepeatThrottle::KeyOfAddress(sender.binaryAddress), now, ended))
            core_.SendRawShown(sender, reply, sizeof reply);
        else
            core_.CountRejected(Rejected::BanReplyWithheld);
        return;
    }

    if (length != 0) {
        if (outgoing_.HandleAnswer(sender, data, length, timeUs)) return;
        if (data[0] == ID_CONN_INCOMING && length == 3 &&
            HandleOpenConnectionRequest(sender, data, now, timeUs))
            return;
    }

    const int32_t index = core_.slots.Find(sender);
    if (index >= 0) {
        HandleSlotDatagram(uint32_t(index), sender, data, length, timeUs);
        return;
    }
    HandleUnconnectedDatagram(sender, data, length);
}

bool PeerAdmission::HandleOpenConnectionRequest(PlayerID sender, const uint8_t* data, NetTime now,
                                                uint64_t timeUs) {
    // More half-joined slots than this from one address, or a second request for the last free
    // slot this soon, is a 'server full' attack.
    constexpr uint32_t kServerFullSlotsPerAddress = 30;
    constexpr NetTime kServerFullRepeatMs = 30000;
    const PeerSettings& settings = core_.settings;
    const uint32_t seed = settings.CookieSeed();
    if (settings.ConnCookies() != 0 &&
        !cookie_.Accepts(uint16_t(ReadU16(data + 1) ^ kCookieMask), sender, seed, timeUs)) {
        core_.CountRejected(Rejected::WrongCookie);
        if (settings.CookieLogging() != 0 &&
            lines_.Admit(PeerLines::Line::CookieRequest, RepeatThrottle::KeyOfAddress(sender.binaryAddress),
                         now))
            core_.Log("[connection] %s requests connection cookie.", sender.ToString(true));
        uint8_t reply[3] = {ID_CONN_COOKIE_REPLY, 0, 0};
        WriteU16(reply + 1, cookie_.For(sender, seed, timeUs));
        core_.SendRaw(sender, reply, sizeof reply);
        return true;
    }

    const int32_t minTime = settings.MinConnectionTime();
    if (lastAcceptedRequest_ && minTime > 0 && int32_t(now - *lastAcceptedRequest_) < minTime) {
        core_.CountRejected(Rejected::TooSoon);
        if (!lastMinTimeWarning_ || int32_t(now - *lastMinTimeWarning_) > minTime) {
            core_.Log(
                "Warning: Minimum time between new connections (%u) exceeded for %s. Ignoring the request.",
                uint32_t(minTime), sender.ToString(true));
            lastMinTimeWarning_ = now;
        }
        return true;
    }
    lastAcceptedRequest_ = now;

    SlotTable& slots = core_.slots;
    int32_t index = slots.Find(sender);
    if (index >= 0 && !slots.At(uint32_t(index)).weInitiated) {
        const int32_t mode = slots.At(uint32_t(index)).connectMode;
        if (mode == CM_CONNECTED || mode == CM_DISCONNECT_ASAP || mode == CM_DISCONNECT_ASAP_SILENTLY) {
            const uint8_t reply[2] = {ID_CONN_ATTEMPT_FAILED, 0};
            core_.SendRaw(sender, reply, sizeof reply);
        }
        // A client repeats its request only while it has no answer, so a repeat before its
        // connection request means our [25] was lost. Unanswered, the attempt would fail and the
        // half-open slot would turn its next attempts away until it timed out. The answer is
        // smaller than the request, so answering again gives a forged sender nothing to amplify.
        if (mode == CM_UNVERIFIED_SENDER) {
            const uint8_t reply[2] = {ID_CONN_OPEN_REPLY, 0};
            core_.SendRaw(sender, reply, sizeof reply);
            return true;
        }
        return false;
    }

    // Neither defence bans the address: a 16-bit cookie is found by trying every value, so a slot
    // proves nothing about who asked for it, and a ban would shut the address written on the
    // requests out of joining and of the remote console. An address over its share gives up its
    // own oldest slot that never sent its connection request (what a sweep of guessed cookies
    // leaves behind; a real client's is that old only when it gave up on it); while it has none,
    // the request is dropped. A flooder is held at the share either way, and someone else's
    // requests in its name cannot keep it from its own newest slot.
    // The server's own machine is spared, as the ban list always spared it: its bots come from
    // there, a hundred at once when a script starts them together.
    const bool ownMachine = sender.binaryAddress == kLoopbackAddress;
    uint32_t fromAddress = 0;
    uint32_t active = 0;
    int32_t oldestUnverified = -1;
    for (uint32_t i = 0; !ownMachine && i < slots.Count(); ++i) {
        const ConnectedSystem& s = slots.At(i);
        if (!s.isActive) continue;
        ++active;
        if (s.playerId.binaryAddress != sender.binaryAddress ||
            (s.connectMode != CM_UNVERIFIED_SENDER && s.loggedOn))
            continue;
        ++fromAddress;
        if (s.connectMode == CM_UNVERIFIED_SENDER && !s.weInitiated &&
            (oldestUnverified < 0 ||
             TimeBefore(s.connectionTime, slots.At(uint32_t(oldestUnverified)).connectionTime)))
            oldestUnverified = int32_t(i);
    }
    if (fromAddress > kServerFullSlotsPerAddress && !GiveUpForNewRequest(sender, oldestUnverified, 1, now))
        return true;
    // The last slot handed out went to this address moments ago and is still waiting for its
    // player to join: a second one for the same address would take the very last slot. (A player
    // who left and comes back has no such slot any more.)
    const ConnectedSystem* lastAssigned =
        lastAssigned_ && lastAssigned_->index >= 0 && uint32_t(lastAssigned_->index) < slots.Count()
            ? &slots.At(uint32_t(lastAssigned_->index))
            : nullptr;
    if (!ownMachine && lastAssigned != nullptr && lastAssigned->isActive && !lastAssigned->loggedOn &&
        lastAssigned->playerId.binaryAddress == sender.binaryAddress &&
        lastAssigned_->address == sender.binaryAddress &&
        int32_t(now - lastAssigned_->time) < int32_t(kServerFullRepeatMs) && active + 1 == slots.Count() &&
        !GiveUpForNewRequest(sender,
                             lastAssigned->connectMode == CM_UNVERIFIED_SENDER && !lastAssigned->weInitiated
                                 ? lastAssigned_->index
                                 : -1,
                             2, now))
        return true;

    if (index < 0) {
        index = core_.AssignSlot(sender, CM_UNVERIFIED_SENDER, now, timeUs);
        if (index < 0) {
            core_.CountRejected(Rejected::NoFreeSlot);
            lines_.NoteServerFull(now);
            const uint8_t reply[2] = {ID_CONN_NO_FREE_SLOT, 0};
            core_.SendRaw(sender, reply, sizeof reply);
            return true;
        }
        lastAssigned_ = AssignedSlot{sender.binaryAddress, now, index};
        // Anything else a stranger writes under the first number in this address's name is not
        // the joining player's; the request his client sends, password and all, is taken as it
        // comes (a copy would be the same request).
        uint8_t request[1 + kMaxPasswordBytes];
        request[0] = ID_CONN_REQUEST;
        if (passwordLength_ != 0) std::memcpy(request + 1, password_, passwordLength_);
        core_.slots.ChannelOf(uint32_t(index)).ExpectFirstMessage(std::span(request, 1u + passwordLength_));
        core_.incoming.PushNotice(ID_CONN_INCOMING, sender, uint16_t(index));
    }
    const uint8_t reply[2] = {ID_CONN_OPEN_REPLY, 0};
    core_.SendRaw(sender, reply, sizeof reply);
    return true;
}

bool PeerAdmission::GiveUpForNewRequest(PlayerID sender, int32_t unverifiedSlot, int attack, NetTime now) {
    core_.CountRejected(Rejected::ServerFullAttack);
    const bool logged = lines_.Admit(PeerLines::Line::ServerFullAttack,
                                     RepeatThrottle::KeyOfAddress(sender.binaryAddress), now);
    char ip[PlayerID::kStringSize];
    sender.ToString(false, ip, sizeof ip);
    if (unverifiedSlot < 0) {
        if (logged) core_.Log("Refused %s a connection slot for a 'server full' attack (%d)", ip, attack);
        return false;
    }
    if (logged)
        core_.Log("Gave up a half-open slot of %s for its newer request: a 'server full' attack (%d)", ip,
                  attack);
    core_.CloseSlot(uint32_t(unverifiedSlot));
    return true;
}

void PeerAdmission::HandleSlotDatagram(uint32_t index, PlayerID sender, const uint8_t* data, uint32_t length,
                                       uint64_t timeUs) {
    ReliabilityChannel& channel = core_.slots.ChannelOf(index);
    ConnectedSystem& slot = core_.slots.At(index);
    // The connecting side enciphers from the datagram after our acceptance on. Its datagrams from
    // before may still be on the way and can have the length of a block too: the link key goes on
    // only with the first one that deciphers with it.
    if (slot.connectMode == CM_SET_KEY_ON_NEXT_BLOCK && slot.hasLinkKey && !slot.cipher.IsKeySet() &&
        length > 7 && length % TEABlockEncryptor::kBlockBytes == 0) {
        slot.cipher.SetKey(slot.linkKey);
        if (slot.cipher.Deciphers(data, length))
            channel.SetEncryption(&slot.cipher);
        else
            slot.cipher.UnsetKey();
    }
    bool limitBreached = false;
    if (channel.ProcessDatagram(data, length, sender, timeUs, limitBreached, core_.plugins.Observers())) {
        // The key is set only with the channel's cipher, and the slot's cipher lies on a line
        // of its own: a plain connection does not fetch it for every datagram.
        if (channel.Enciphered() && slot.cipher.IsKeySet()) slot.cipherConfirmed = 1;
        // Anyone can write any address on a datagram, before the handshake as after it (a slot's
        // cookie is found by trying every value): a breach costs the datagram only, and the channel
        // has logged it. A slot is not closed for it either, as a joining player's half-open one
        // would be by a spray in his name; the slot ends when its handshake does or runs out of
        // time, and a peer that floods for real gets no further than the limits let it.
        if (limitBreached) channel.CountRejected(Rejected::FloodLimit);
        return;
    }
    // Rejected by the channel: stray handshake datagrams of this sender are expected (a repeated
    // request, a late reply); anything else says the traffic was tampered with.
    if (length != 0) {
        const uint8_t id = data[0];
        if (((id == ID_CONN_INCOMING || id == ID_CONN_COOKIE_REPLY) && length < 4) ||
            ((id == ID_CONN_OPEN_REPLY || id == ID_CONN_ATTEMPT_FAILED) && length < 3) ||
            ((id == ID_UNCONNECTED_PING || id == ID_UNCONNECTED_PING_OPEN || id == ID_UNCONNECTED_PONG) &&
             length > 4) ||
            (id == ID_ADVERTISE && length < 400))
            return;
    }
    // The other side's datagrams from before its own switch (late, doubled or resent) are in the
    // clear: no notice of a tampered one for them. Enciphered datagrams are whole blocks, so one
    // that is not cannot be one changed on the way; before the first that deciphered, any may be.
    if (slot.cipher.IsKeySet() && (!slot.cipherConfirmed || length % TEABlockEncryptor::kBlockBytes != 0)) {
        channel.CountRejected(Rejected::SecureClearInSwitch);
        return;
    }
    channel.CountRejected(Rejected::ChannelRejected);
    // One notice per sender and interval (the user logs each): a sender with a slot must not be
    // able to write a log line per datagram it sends. Capped as well, against many senders.
    if (!lines_.Admit(PeerLines::Line::PacketModified, RepeatThrottle::KeyOf(sender),
                      NetTime(timeUs / 1000u))) {
        channel.CountRejected(Rejected::TamperNoticeWithheld);
        return;
    }
    if (!core_.incoming.PushNotice(ID_PACKET_MODIFIED, sender, uint16_t(index), true))
        core_.CountRejected(Rejected::UnconnectedQueueFull);
}

void PeerAdmission::HandleUnconnectedDatagram(PlayerID sender, const uint8_t* data, uint32_t length) {
    // Nothing a sender without a connection may send is longer. Such a datagram is dropped and
    // counted, and costs its address nothing more: anyone can write any address on it, and a ban
    // would shut that address out of joining and of the remote console for one datagram's cost.
    constexpr uint32_t kMaxUnconnectedDatagram = 512;
    core_.ShowRawReceive(sender, data, length);
    if (length > kMaxUnconnectedDatagram) {
        core_.CountRejected(Rejected::OversizedUnconnected);
        return;
    }
    if (length == 0) {
        core_.CountRejected(Rejected::OtherUnconnected);
        return;
    }
    const uint8_t id = data[0];

    if ((id == ID_UNCONNECTED_PING || id == ID_UNCONNECTED_PING_OPEN) && length == 5) {
        if (id == ID_UNCONNECTED_PING_OPEN &&
            core_.slots.CountConnectedIncoming() >= core_.maximumIncomingConnections.load()) {
            core_.CountRejected(Rejected::OtherUnconnected);
            return;
        }
        std::vector<uint8_t> reply(5);
        reply[0] = ID_UNCONNECTED_PONG;
        std::memcpy(reply.data() + 1, data + 1, 4);
        core_.AppendOfflinePingResponse(reply);
        core_.SendRawShown(sender, reply.data(), uint32_t(reply.size()));
        return;
    }

    if ((id == ID_UNCONNECTED_PONG && length >= 5 && length <= 404) ||
        (id == ID_ADVERTISE && length >= 2 && length <= 401)) {
        Packet* packet = NewPacket(length);
        if (packet == nullptr) return;
        std::memcpy(packet->data, data, length);
        packet->sender = sender;
        packet->playerIndex = 0xFFFF;
        if (!core_.incoming.PushPacket(packet, true)) core_.CountRejected(Rejected::UnconnectedQueueFull);
        return;
    }
    core_.CountRejected(Rejected::OtherUnconnected);
}

// ---- the connection request and its answers ----------------------------------------------------

bool PeerAdmission::HandleFirstMessage(uint32_t index, const OwnedPayload& message, uint64_t timeUs) {
    ConnectedSystem& slot = core_.slots.At(index);
    if (message.Data()[0] == ID_CONN_REQUEST) {
        HandleConnectionRequest(index, message.Data(), message.ByteLength(), timeUs);
        return true;
    }
    // Our clients always open with their request: this sender is not one of them. Its slot is
    // closed, and that is all: the cookie may have been swept by anyone who wrote this address on
    // his guesses, and a ban would shut the address out of joining and of the remote console.
    slot.channel->CountRejected(Rejected::NotARequestFirst);
    core_.CloseSlot(index);
    return false;
}

void PeerAdmission::HandleConnectionRequest(uint32_t index, const uint8_t* data, uint32_t length,
                                            uint64_t timeUs) {
    ConnectedSystem& slot = core_.slots.At(index);
    // Both refusals are logged (the server-full one in its summary), so that an operator whose
    // players cannot get in can see why; at most one line per sender and interval.
    const NetTime now = NetTime(timeUs / 1000u);
    if (core_.slots.CountConnectedIncoming() >= core_.maximumIncomingConnections.load()) {
        lines_.NoteServerFull(now);
        const uint8_t reply = ID_CONN_NO_FREE_SLOT;
        sender_.SendBytes(index, &reply, 1, RELIABILITY_RELIABLE, timeUs);
        slot.connectMode = CM_DISCONNECT_ASAP_SILENTLY;
        return;
    }
    if (length == 0 || !ConstantTimeEquals(data + 1, length - 1, password_, passwordLength_)) {
        if (lines_.Admit(PeerLines::Line::BadPassword, RepeatThrottle::KeyOf(slot.playerId), now)) {
            char address[PlayerID::kStringSize];
            core_.Log("[connection] %s refused: wrong server password.",
                      slot.playerId.ToString(true, address, sizeof address));
        }
        const uint8_t reply = ID_CONN_BAD_PASSWORD;
        sender_.SendBytes(index, &reply, 1, RELIABILITY_RELIABLE, timeUs);
        slot.connectMode = CM_DISCONNECT_ASAP_SILENTLY;
        return;
    }
    if (security_.Accepts()) {
        uint8_t response[PeerSecurity::kResponseBytes];
        security_.MakeResponse(slot.playerId, NetTime(timeUs / 1000u), response);
        slot.secureResponseSent = 1;
        // Reliable: a lost response would leave the requester waiting until its attempt times out.
        sender_.SendBytes(index, response, sizeof response, RELIABILITY_RELIABLE, timeUs);
        return;
    }
    AcceptConnection(index, nullptr, timeUs);
}

bool PeerAdmission::HandleSecureResponse(uint32_t index, const OwnedPayload& message, uint64_t timeUs) {
    ConnectedSystem& slot = core_.slots.At(index);
    if (slot.connectMode != CM_REQUESTED_CONNECTION || slot.hasLinkKey) {
        // A repeat would change the link key under a confirmation already sent.
        slot.channel->CountRejected(Rejected::SecureOutOfTurn);
        return true;
    }
    if (message.ByteLength() != PeerSecurity::kResponseBytes) {
        slot.channel->CountRejected(Rejected::SecureBadLength);
        return true;
    }
    uint8_t confirm[PeerSecurity::kConfirmBytes];
    uint8_t key[PeerSecurity::kLinkKeyBytes];
    const PeerSecurity::Result result = security_.Answer(message.Data(), confirm, key);
    if (result != PeerSecurity::Result::Ok) {
        slot.channel->CountRejected(result == PeerSecurity::Result::KeyMismatch
                                        ? Rejected::SecureKeyMismatch
                                        : Rejected::SecureKeyUnusable);
        core_.incoming.PushNotice(ID_PUBLIC_KEY_MISMATCH, slot.playerId, uint16_t(index));
        slot.connectMode = CM_DISCONNECT_ASAP_SILENTLY;
        return true;
    }
    std::memcpy(slot.linkKey, key, sizeof slot.linkKey);
    slot.hasLinkKey = 1;
    OPENSSL_cleanse(key, sizeof key);
    sender_.SendBytes(index, confirm, sizeof confirm, RELIABILITY_RELIABLE, timeUs);
    return true;
}

void PeerAdmission::HandleSecureConfirm(uint32_t index, const OwnedPayload& message, uint64_t timeUs) {
    ConnectedSystem& slot = core_.slots.At(index);
    if (message.Data()[0] != ID_SECURE_CONFIRM) {
        slot.channel->CountRejected(message.Data()[0] == ID_CONN_REQUEST ? Rejected::RepeatedRequest
                                                                         : Rejected::SecureOutOfTurn);
        return;
    }
    if (message.ByteLength() != PeerSecurity::kConfirmBytes) {
        slot.channel->CountRejected(Rejected::SecureBadLength);
        return;
    }
    uint8_t key[PeerSecurity::kLinkKeyBytes];
    switch (security_.Confirm(slot.playerId, message.Data(), key)) {
        case PeerSecurity::Result::Ok: break;
        case PeerSecurity::Result::DigestMismatch:
            slot.channel->CountRejected(Rejected::SecureDigestMismatch);
            return;
        default: slot.channel->CountRejected(Rejected::SecureUndecipherable); return;
    }
    slot.secureResponseSent = 0;
    AcceptConnection(index, key, timeUs);
    OPENSSL_cleanse(key, sizeof key);
}

void PeerAdmission::AcceptConnection(uint32_t index, const uint8_t* key, uint64_t timeUs) {
    ConnectedSystem& slot = core_.slots.At(index);
    slot.hasLinkKey = key != nullptr ? 1 : 0;
    if (key != nullptr) std::memcpy(slot.linkKey, key, sizeof slot.linkKey);
    slot.connectMode = key != nullptr ? CM_SET_KEY_ON_NEXT_BLOCK : CM_HANDLING_CONNECTION_REQUEST;
    // The rest of the handshake gets its own time from here. Counted from the open request, a
    // request that took a few resends to arrive left too little of it for the acceptance and the
    // completion: the slot was dropped just after the requester, accepted, had started using it.
    slot.connectionTime = NetTime(timeUs / 1000u);

    uint8_t message[13];
    message[0] = ID_CONN_ACCEPTED;
    WriteU32(message + 1, slot.playerId.binaryAddress);
    WriteU16(message + 5, slot.playerId.port);
    WriteU16(message + 7, uint16_t(index));
    WriteU32(message + 9, core_.settings.ServerChallenge());
    sender_.SendBytes(index, message, sizeof message, RELIABILITY_RELIABLE, timeUs);
}

void PeerAdmission::HandleHandshakeDone(uint32_t index, OwnedPayload&& message, uint64_t timeUs) {
    ConnectedSystem& slot = core_.slots.At(index);
    const int32_t mode = slot.connectMode;
    if (mode != CM_HANDLING_CONNECTION_REQUEST && mode != CM_SET_KEY_ON_NEXT_BLOCK &&
        slot.playerId != core_.myPlayerId) {
        slot.channel->CountRejected(Rejected::OutOfTurn);
        message.Clear();
        return;
    }
    slot.connectMode = CM_CONNECTED;
    sender_.Ping(index, timeUs);
    sender_.SendStaticData(index, timeUs);
    const uint8_t* data = message.Data();
    slot.externalId = PlayerID{ReadU32(data + 1), ReadU16(data + 5)};
    core_.incoming.PushMessage(std::move(message), slot.playerId, uint16_t(index), false);
}

void PeerAdmission::HandleConnectionAccepted(uint32_t index, OwnedPayload&& message, uint64_t timeUs) {
    ConnectedSystem& slot = core_.slots.At(index);
    const int32_t mode = slot.connectMode;
    if (mode != CM_REQUESTED_CONNECTION && mode != CM_HANDLING_CONNECTION_REQUEST &&
        !core_.allowIpMigration.load()) {
        slot.channel->CountRejected(Rejected::OutOfTurn);
        // An established connection is not given up for it: anyone could have written it.
        if (mode != CM_CONNECTED) sender_.NotifyAndClose(index, 0, timeUs);
        message.Clear();
        return;
    }
    const bool wasHandling = mode == CM_HANDLING_CONNECTION_REQUEST;
    // A peer told which key its server holds must not settle for a connection in the clear: that
    // is what a man in the middle would offer.
    if (!wasHandling && !slot.hasLinkKey && security_.ExpectsKey()) {
        slot.channel->CountRejected(Rejected::SecureInsecureAccept);
        core_.incoming.PushNotice(ID_PUBLIC_KEY_MISMATCH, slot.playerId, uint16_t(index));
        slot.connectMode = CM_DISCONNECT_ASAP_SILENTLY;
        message.Clear();
        return;
    }
    slot.connectMode = CM_CONNECTED;
    const uint8_t* data = message.Data();
    slot.externalId = PlayerID{ReadU32(data + 1), ReadU16(data + 5)};
    if (!wasHandling) {
        if (slot.hasLinkKey) {
            slot.cipher.SetKey(slot.linkKey);
            slot.channel->SetEncryption(&slot.cipher);
        } else {
            slot.channel->SetEncryption(nullptr);
        }
    }

    uint8_t done[7];
    done[0] = ID_CONN_HANDSHAKE_DONE;
    WriteU32(done + 1, slot.playerId.binaryAddress);
    WriteU16(done + 5, slot.playerId.port);
    sender_.SendBytes(index, done, sizeof done, RELIABILITY_RELIABLE, timeUs);
    if (!wasHandling) {
        sender_.Ping(index, timeUs);
        sender_.SendStaticData(index, timeUs);
    }
    core_.incoming.PushMessage(std::move(message), slot.playerId, uint16_t(index), false);
}

}  // namespace velt
