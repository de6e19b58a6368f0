// The server's side of receiving: which of a datagram's messages are its sender's.
//
// After the handshake nothing in a datagram proves who wrote it, and anyone can write a player's
// address on one. What a stranger who does not see the traffic lacks is where the player's message
// numbers stand. So a datagram's messages are taken at their word only when they land next to what
// the player has shown he sent (within the reach: a couple of his datagrams' worth past the last
// number taken), or fill a hole before it. A datagram with anything else in it (a number further
// ahead, or a second, different message under a number already taken) waits whole until the player
// proves where he stands: a ping goes to his address, and his answer echoes a token only a receiver
// of our traffic knows. Its message number is then known to be his:
// - numbers taken beyond it were not his (someone who knew his number ran ahead of him): they are
//   taken back, his messages under them are new again, and the waiting second messages are his;
// - else the waiting datagrams are taken if every message in them now lies within reach; one that
//   carried a second message under a taken number waits on for a proof that carries it too, and
//   when none came its reliable messages are acknowledged and dropped (his, he would resend them
//   until he timed out).
// A reliable message goes with the ping, and the datagram acknowledging it is his as well: the
// answer to the ping may never come from a sender whose resends fill all he may send.
// A stranger thus gets a message through only by landing a datagram within the reach, a chance of
// a few in 65536 per datagram, and a sender who lost more messages in a row than the reach covers
// waits one round trip for the proof.
#include <algorithm>

#include "common/LittleEndian.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/ReliabilityChannel.h"
#include "net/wire/ReliabilityChannelInternal.h"

namespace velt {

namespace {

// The reach past the last number shown sent: this plus twice the most new messages one of the
// sender's datagrams brought lately, so that two of them lost in a row still leave the next
// within it.
constexpr uint32_t kMinReach = 4;
constexpr uint32_t kMaxReach = 128;
// A proof by a message numbered this far behind what was taken still shows nothing made up: a
// message queued after it at a higher priority may have gone out before it, or overtaken it.
constexpr int32_t kProofSlack = 32;
// What waits for proof, per connection.
constexpr uint32_t kHeldMessagesMax = 128;
constexpr uint32_t kHeldBytesMax = 32 * 1024;
// A proof takes a round trip; what is still unproven after this goes (a reliable message comes
// again with its sender's resends).
constexpr uint64_t kHeldLifetimeUs = 3000000;
// Proof is asked for again after half a resend delay (a round trip and a half) within these
// bounds: an answer lost on the way is asked for again soon, a slow link is not asked in vain.
constexpr uint64_t kMinProbeIntervalUs = 50000;
constexpr uint64_t kMaxProbeIntervalUs = 1000000;

uint32_t HeldCost(const InternalPacket& p) { return PayloadBytes(p.bitLength) + kHeldMessageOverheadBytes; }

}  // namespace

uint32_t ReliabilityChannel::Reach() const { return std::min(kMaxReach, kMinReach + 2 * packing_); }

uint32_t ReliabilityChannel::IssueProbeToken(uint64_t time) {
    lastProbeTime_ = time != 0 ? time : 1;
    return probes_.Issue(uint32_t(time / 1000));
}

bool ReliabilityChannel::WantsProbe(uint64_t time) const {
    if (heldForProof_.empty()) return false;
    const uint64_t interval = std::clamp(resendDelayUs_ / 2, kMinProbeIntervalUs, kMaxProbeIntervalUs);
    return lastProbeTime_ == 0 || time < lastProbeTime_ || time - lastProbeTime_ >= interval;
}

bool ReliabilityChannel::IsProofPong(const InternalPacket& p) const {
    uint32_t sentMs = 0;
    return p.bitLength == 72 && p.data != nullptr && p.data[0] == ID_INTERNAL_PONG &&
           probes_.SentAt(ReadU32(p.data + 1), sentMs);
}

void ReliabilityChannel::NoteProofRequest() {
    // The oldest request gives way: its acknowledgement is the one least likely still to come.
    proofRequests_[1] = proofRequests_[0];
    proofRequestOpen_[1] = proofRequestOpen_[0];
    proofRequests_[0] = MessageNumberType(messageNumber_ - 1);
    proofRequestOpen_[0] = true;
}

void ReliabilityChannel::NoteAcknowledged(MessageNumberType number) {
    for (size_t i = 0; i < kProofRequests; ++i) {
        if (proofRequestOpen_[i] && proofRequests_[i] == number) {
            proofRequestOpen_[i] = false;
            datagramProvenByAck_ = true;
        }
    }
}

ReliabilityChannel::Verdict ReliabilityChannel::ServeBatch(PlayerID sender, uint64_t time,
                                                           const Limits& limits) {
    for (const InternalPacket* p : work_->batch) {
        if (!IsProofPong(*p)) continue;
        const bool rivals = ResolveProof(p->messageNumber, sender, time);
        // Everything in the datagram is its sender's, a second message under a taken number too.
        const Verdict verdict = TakeAll(work_->batch, true, true, false, sender, time, limits);
        if (verdict == Verdict::Breach) return verdict;
        return ReleaseHeld(rivals, sender, time, limits);
    }
    if (datagramProvenByAck_) {
        // Its messages are taken wherever their numbers lie. A stranger's guess at the request's
        // number, among the few sent since, is a lottery like a guess within the reach, so no
        // more than that is let in: not a second message under a taken number (an answer to our
        // ping, with its token, does that), nor is anything taken back (the datagram may carry
        // only resends and show nothing of where its sender's numbers end).
        const Verdict verdict = TakeAll(work_->batch, true, false, false, sender, time, limits);
        if (verdict == Verdict::Breach) return verdict;
        return ReleaseHeld(false, sender, time, limits);
    }

    uint32_t evidencedEnd = receivedWindowReset_ ? 0 : receivedWindow_.Size();
    bool far = false;
    bool rival = false;
    work_->batchTaken.clear();
    work_->batchJudged.clear();
    for (size_t i = 0; i < work_->batch.size(); ++i) {
        const InternalPacket& p = *work_->batch[i];
        Judgement j = Judge(p, evidencedEnd, limits);
        // Kept for taking or holding the datagram: until one of its messages is taken, the
        // channel is as it stands now. (Whether a message is a resend does not depend on the
        // messages before it in the datagram, and a run of resends moves nothing.)
        work_->batchJudged.push_back(j);
        if (j == Judgement::New || j == Judgement::Late) {
            // The same number twice in one datagram: the second is judged as it would be taken.
            for (const auto& [number, print] : work_->batchTaken) {
                if (number == p.messageNumber)
                    j = print == p.fingerprint ? Judgement::Resend : Judgement::Rival;
            }
            work_->batchTaken.emplace_back(p.messageNumber, p.fingerprint);
        }
        if (j == Judgement::Breach) {
            // Nothing of it is taken: a sender of good faith never writes such a number.
            LogHoleBreach(p, sender, time, limits);
            for (InternalPacket* q : work_->batch) ReleaseRecord(q);
            work_->batch.clear();
            return Verdict::Breach;
        }
        far = far || j == Judgement::Far;
        rival = rival || j == Judgement::Rival;
    }
    if (far || rival) return Hold(work_->batch, rival, sender, time, limits, work_->batchJudged.data());
    return TakeAll(work_->batch, false, false, false, sender, time, limits, work_->batchJudged.data());
}

ReliabilityChannel::Verdict ReliabilityChannel::TakeAll(std::vector<InternalPacket*>& messages, bool proven,
                                                        bool rivals, bool waited, PlayerID sender,
                                                        uint64_t time, const Limits& limits,
                                                        const Judgement* judged) {
    uint32_t taken = 0;
    Verdict verdict = Verdict::Ok;
    // Until a message is taken (or turned away) the channel stays as the judgements found it.
    bool unchanged = judged != nullptr;
    for (size_t i = 0; i < messages.size(); ++i) {
        InternalPacket* p = messages[i];
        if (verdict == Verdict::Breach) {
            ReleaseRecord(p);
            continue;
        }
        uint32_t evidencedEnd = receivedWindowReset_ ? 0 : receivedWindow_.Size();
        Judgement j = unchanged ? judged[i] : Judge(*p, evidencedEnd, limits);
        if (j == Judgement::Resend) {
            Reacknowledge(p, time);
            continue;
        }
        if ((j == Judgement::Rival && !rivals) || (j == Judgement::Far && !proven)) {
            CountRejected(j == Judgement::Rival ? Rejected::RivalMessage : Rejected::UnprovenMessage);
            ReleaseRecord(p);
            continue;
        }
        unchanged = false;
        if (j == Judgement::Far) j = Judgement::New;  // its datagram is proven: the number is his
        // A ping answered a proof's round trip late would measure that wait, not the link: the
        // next one is answered instead.
        if (waited && (j == Judgement::New || j == Judgement::Late) && p->bitLength == 40 &&
            p->data[0] == ID_INTERNAL_PING) {
            RecordArrival(p->messageNumber, j == Judgement::Late, time);
            claims_.Took(p->messageNumber, p->fingerprint, false);
            ReleaseRecord(p);
            continue;
        }
        if (j == Judgement::New || j == Judgement::Late) ++taken;
        verdict = TakeMessage(p, j, j == Judgement::Rival, sender, time, limits);
    }
    messages.clear();
    packing_ = std::max(taken, packing_ - (packing_ + 15) / 16);
    return verdict;
}

ReliabilityChannel::Verdict ReliabilityChannel::Hold(std::vector<InternalPacket*>& messages, bool disputed,
                                                     PlayerID sender, uint64_t time, const Limits& limits,
                                                     const Judgement* judged) {
    HeldBatch batch;
    batch.since = time;
    batch.disputed = disputed;
    for (size_t i = 0; i < messages.size(); ++i) {
        InternalPacket* p = messages[i];
        if (judged[i] == Judgement::Resend) {
            Reacknowledge(p, time);  // a copy of what was taken: nothing to prove
            continue;
        }
        // Resent while it waits: kept once.
        bool waiting = false;
        for (const HeldBatch& held : heldForProof_) {
            for (const InternalPacket* q : held.messages)
                waiting = waiting || (q->messageNumber == p->messageNumber && q->bitLength == p->bitLength &&
                                      q->fingerprint == p->fingerprint);
        }
        if (waiting) {
            ++stats_.duplicateMessagesReceived;
            ReleaseRecord(p);
            continue;
        }
        batch.bytes += HeldCost(*p);
        batch.messages.push_back(p);
    }
    messages.clear();
    if (batch.messages.empty()) return Verdict::Ok;
    // Counted as refused input is: a stranger's made-up messages must not use up the player's
    // messages limit, and his own are counted when they are taken.
    if (CountMessages(uint32_t(batch.messages.size()), true, sender, time, limits)) {
        for (InternalPacket* p : batch.messages) ReleaseRecord(p);
        return Verdict::Breach;
    }
    // Over the cap, the datagram reaching furthest goes: the sender's own wait just past what he
    // has shown, a stranger's guesses anywhere up to the hole limit.
    auto furthest = [this](const HeldBatch& b) {
        int32_t most = INT16_MIN;
        for (const InternalPacket* p : b.messages)
            most = std::max<int32_t>(most, int16_t(uint16_t(p->messageNumber - receivedBase_)));
        return most;
    };
    while (!heldForProof_.empty() && (heldForProofMessages_ + batch.messages.size() > kHeldMessagesMax ||
                                      heldForProofBytes_ + batch.bytes > kHeldBytesMax)) {
        size_t worst = 0;
        for (size_t i = 1; i < heldForProof_.size(); ++i)
            if (furthest(heldForProof_[i]) > furthest(heldForProof_[worst])) worst = i;
        if (furthest(batch) >= furthest(heldForProof_[worst])) break;
        DropHeldBatch(worst, Rejected::UnprovenMessage);
    }
    if (heldForProofMessages_ + batch.messages.size() > kHeldMessagesMax ||
        heldForProofBytes_ + batch.bytes > kHeldBytesMax) {
        stats_.Rejections(Rejected::UnprovenMessage) += uint32_t(batch.messages.size());
        for (InternalPacket* p : batch.messages) ReleaseRecord(p);
        return Verdict::Ok;
    }
    heldForProofMessages_ += uint32_t(batch.messages.size());
    heldForProofBytes_ += batch.bytes;
    heldForProof_.push_back(std::move(batch));
    return Verdict::Ok;
}

bool ReliabilityChannel::ResolveProof(MessageNumberType number, PlayerID sender, uint64_t time) {
    if (receivedWindowReset_) return false;
    const MessageNumberType frontier = MessageNumberType(receivedBase_ + receivedWindow_.Size() - 1);
    const int16_t lead = int16_t(uint16_t(frontier - number));
    if (lead <= kProofSlack) return false;
    // The run took numbers from the first one the sender's waiting messages also claim.
    MessageNumberType firstTaken = MessageNumberType(number + 1);
    for (const HeldBatch& batch : heldForProof_) {
        if (!batch.disputed) continue;
        for (const InternalPacket* p : batch.messages)
            if (int16_t(uint16_t(p->messageNumber - firstTaken)) < 0) firstTaken = p->messageNumber;
    }
    TakeBack(number, firstTaken);
    char address[PlayerID::kStringSize];
    lines_.Log(Line::TakenBack, time, sender,
               "[warning] %d message numbers taken from %s were ahead of what it sent: taken back as made up",
               int(lead), sender.ToString(true, address, sizeof address));
    CountRejected(Rejected::NumbersTakenBack);
    return true;
}

void ReliabilityChannel::TakeBack(MessageNumberType lastOfSender, MessageNumberType firstTaken) {
    const MessageNumberType next = MessageNumberType(lastOfSender + 1);
    const MessageNumberType frontier = MessageNumberType(receivedBase_ + receivedWindow_.Size() - 1);
    const uint16_t keep = uint16_t(next - receivedBase_);
    if (keep > kFarAhead) {
        // The base had passed it: every number from there on is open again, and no hole there was
        // given up.
        const uint16_t span = uint16_t(receivedBase_ - next);
        while (!givenUp_.empty() && uint16_t(givenUp_.back().number - next) < span) givenUp_.pop_back();
        receivedBase_ = next;
        receivedWindow_.Clear();
    } else {
        receivedWindow_.Truncate(keep);
    }
    // Streams whose read index a message of the run moved, from its first number on.
    const uint16_t span = uint16_t(frontier - firstTaken);
    for (uint32_t c = 0; c < NUMBER_OF_ORDERED_STREAMS; ++c) {
        const uint32_t bit = 1u << c;
        if ((sequencedDelivered_ & bit) != 0 &&
            uint16_t(streams_[c].lastSequencedNumber - firstTaken) <= span)
            resyncSequenced_ |= bit;
        if ((orderedDelivered_ & bit) != 0 && uint16_t(streams_[c].lastOrderedNumber - firstTaken) <= span)
            resyncOrdered_ |= bit;
    }
}

ReliabilityChannel::Verdict ReliabilityChannel::ReleaseHeld(bool rivals, PlayerID sender, uint64_t time,
                                                            const Limits& limits) {
    // Oldest numbers first, so that what waited goes out in the order its sender wrote it.
    auto first = [this](const HeldBatch& b) {
        int32_t least = INT16_MAX;
        for (const InternalPacket* p : b.messages)
            least = std::min<int32_t>(least, int16_t(uint16_t(p->messageNumber - receivedBase_)));
        return least;
    };
    for (bool released = true; released;) {
        released = false;
        std::stable_sort(heldForProof_.begin(), heldForProof_.end(),
                         [&](const HeldBatch& a, const HeldBatch& b) { return first(a) < first(b); });
        for (size_t i = 0; i < heldForProof_.size();) {
            HeldBatch& batch = heldForProof_[i];
            // A second message under a number the proof left with the message taken first: were
            // it its sender's own, his resend of it may yet come with his answer to a ping.
            if (batch.disputed && !rivals) {
                ++i;
                continue;
            }
            // Whole or not at all.
            uint32_t evidencedEnd = receivedWindowReset_ ? 0 : receivedWindow_.Size();
            bool ready = true;
            for (const InternalPacket* p : batch.messages) {
                const Judgement j = Judge(*p, evidencedEnd, limits);
                ready = ready && j != Judgement::Far && j != Judgement::Breach;
            }
            if (!ready) {
                ++i;
                continue;
            }
            std::vector<InternalPacket*> messages = std::move(batch.messages);
            heldForProofMessages_ -= uint32_t(messages.size());
            heldForProofBytes_ -= batch.bytes;
            heldForProof_.erase(heldForProof_.begin() + std::ptrdiff_t(i));
            if (TakeAll(messages, false, rivals, true, sender, time, limits) == Verdict::Breach)
                return Verdict::Breach;
            released = true;
            break;  // the window moved: sort and judge again
        }
    }
    return Verdict::Ok;
}

void ReliabilityChannel::DropHeldBatch(size_t index, Rejected reason) {
    HeldBatch& batch = heldForProof_[index];
    stats_.Rejections(reason) += uint32_t(batch.messages.size());
    for (InternalPacket* p : batch.messages) ReleaseRecord(p);
    heldForProofMessages_ -= uint32_t(batch.messages.size());
    heldForProofBytes_ -= batch.bytes;
    heldForProof_.erase(heldForProof_.begin() + std::ptrdiff_t(index));
}

void ReliabilityChannel::DropDisputedBatch(size_t index, uint64_t time, const Limits& limits) {
    // The number stays with the message taken under it first. A second one that is reliable is
    // acknowledged all the same: were it its sender's own (a stranger's guess landed first and
    // no proof took his resend), he would resend it until his connection timed out; were it a
    // stranger's, the acknowledgement names a number its receiver took long ago. An ordered
    // stream stalled at just its index, holding the lines after it, will not get it: it moves on
    // now rather than after its long wait. (A stream that holds nothing waits for nobody: a
    // stranger naming its next index must not make the sender's own next line late.)
    HeldBatch& batch = heldForProof_[index];
    for (const InternalPacket* p : batch.messages) {
        uint32_t evidencedEnd = 0;
        if (!IsReliableKind(p->reliability) || Judge(*p, evidencedEnd, limits) != Judgement::Rival) continue;
        QueueAck(p->messageNumber, time, false);
        if (p->reliability != RELIABILITY_RELIABLE_ORDERED || p->orderingChannel >= NUMBER_OF_ORDERED_STREAMS)
            continue;
        const auto& held = streams_[p->orderingChannel].held;
        uint64_t& position = streams_[p->orderingChannel].orderedReadPosition;
        if (!held || held->messages.empty() || p->orderingIndex != OrderingIndexType(position)) continue;
        CountRejected(Rejected::OrderedIndexGivenUp);
        ++position;
        DeliverHeldInTurn(p->orderingChannel, time);
    }
    DropHeldBatch(index, Rejected::RivalMessage);
}

void ReliabilityChannel::ExpireHeld(uint64_t time, const Limits& limits) {
    ForgetOldGivenUp(time);
    for (size_t i = 0; i < heldForProof_.size();) {
        if (time <= heldForProof_[i].since || time - heldForProof_[i].since <= kHeldLifetimeUs)
            ++i;
        else if (heldForProof_[i].disputed)
            DropDisputedBatch(i, time, limits);
        else
            DropHeldBatch(i, Rejected::UnprovenMessage);
    }
}

void ReliabilityChannel::NoteOrderedDelivery(const InternalPacket& p) {
    streams_[p.orderingChannel].lastOrderedNumber = p.messageNumber;
    orderedDelivered_ |= 1u << p.orderingChannel;
}

void ReliabilityChannel::ResyncOrdered(uint8_t channel, const InternalPacket& p) {
    resyncOrdered_ &= ~(1u << channel);
    if (HeldChannel* held = streams_[channel].held.get()) {
        for (const auto& [index, stale] : held->messages) {
            heldBytes_ -= HeldCost(*stale);
            ++stats_.invalidMessagesReceived;
            ReleaseRecord(stale);
        }
        held->messages.clear();
    }
    uint64_t& position = streams_[channel].orderedReadPosition;
    const int16_t ahead = int16_t(uint16_t(p.orderingIndex - uint16_t(position)));
    // A whole cycle keeps the low 16 bits (the index awaited) and the position from going below 0.
    if (ahead < 0 && position < uint64_t(-int32_t(ahead))) position += 65536;
    position = uint64_t(int64_t(position) + ahead);
}

}  // namespace velt
