// The server's side of receiving: which of a datagram's messages are its sender's.
//
// After the handshake nothing in a datagram shows who wrote it, and anyone can write a player's
// address on one. What a stranger who does not see the traffic lacks is the random token each of
// our pings carries and the player's answer echoes (DatagramProof). The server pings so that
// nearly every datagram of the player carries such an answer (ProbePlanner), and:
// - a datagram carrying an answer is his, all of it: its messages, its acknowledgements, a closing
//   notice. The answer also acknowledges the reliable messages of the datagram its ping rode in;
// - a datagram without one waits, unacknowledged, for the next datagram that has one. The game's
//   client numbers its messages one after another, and what came between two of his proven
//   datagrams under the numbers between theirs is his when it is alone under its number and
//   nothing else made up showed itself: a stranger's guess lands in that span only where a
//   datagram of the player's was lost, and then it must hit exactly the number the player used.
//   What waits under a number beyond the proven datagram, or under one another message was
//   taken under, is a stranger's, and so is the rest of its datagram;
// - once a few such strangers' datagrams showed themselves, for a while only two kinds of message are
//   taken on another datagram's word: sequenced and ordered ones whose index follows the last
//   one of the player's on their stream (a stranger would have to guess the index as well as
//   the number); everything else proves itself or waits for its sender's resend, which the pings
//   are then aimed at.
// The acknowledgements of a datagram without an answer are not taken: a stranger's would stop
// our resends of what the player never received. The answers acknowledge instead.
#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/ReliabilityChannel.h"
#include "net/wire/ReliabilityChannelInternal.h"

namespace velt {

namespace {

// What waits for proof, per connection.
constexpr uint32_t kHeldMessagesMax = 128;
constexpr uint32_t kHeldBytesMax = 32 * 1024;
// What waited this long without any datagram with an answer coming goes (its pings go again
// until then).
constexpr uint64_t kHeldLifetimeUs = ProbePlanner::kHeldLifetimeUs;
// After strangers' datagrams showed themselves (a few of them), this long with fewer before the
// player's messages are taken on another datagram's word again (see the top of the file).
constexpr uint64_t kQuietUs = 1000000;

// Messages of a proven datagram sorted by insertion, beyond which a stable sort is cheaper.
constexpr size_t kSortInPlace = 32;

// Copies of unproven pings answered at once: at most one per this (the game's client pings every
// few seconds).
constexpr uint64_t kUnprovenPingGapUs = 500000;

bool IsClientPing(const InternalPacket& p) {
    return p.bitLength == 40 && p.splitCount == 0 && p.data != nullptr && p.data[0] == ID_INTERNAL_PING &&
           (p.reliability == RELIABILITY_UNRELIABLE || p.reliability == RELIABILITY_UNRELIABLE_SEQUENCED);
}

uint32_t HeldCost(const InternalPacket& p) { return PayloadBytes(p.bitLength) + kHeldMessageOverheadBytes; }

// Distance of x ahead of from, negative behind.
int32_t Ahead(MessageNumberType x, MessageNumberType from) { return int16_t(uint16_t(x - from)); }

}  // namespace

uint32_t ReliabilityChannel::IssueProbeToken(uint64_t time) { return proof_.Issue(time, 0); }

void ReliabilityChannel::RequestPing(uint64_t time) {
    planner_.RequestNow(time);
    WakeNow();
}

bool ReliabilityChannel::SuspectsStrangers(uint64_t time) const {
    // A datagram made up now and then guesses a number of the player's only by chance: one whose
    // datagram was lost, and within the moment before his next proof, one chance in 65536 a
    // number. A stream of them makes the chances add up.
    const uint64_t oldest = suspicions_.back();
    return oldest != 0 && time < oldest + kQuietUs;
}

void ReliabilityChannel::Suspect(uint64_t time) {
    std::move_backward(suspicions_.begin(), suspicions_.end() - 1, suspicions_.end());
    suspicions_[0] = std::max<uint64_t>(time, 1);
    if (SuspectsStrangers(time)) planner_.OnStrangers(time + kQuietUs);
}

void ReliabilityChannel::HeardPing(uint32_t token, uint64_t time) {
    // The server takes a datagram at once when it echoes one of its recent tokens, and otherwise
    // only on the word of the next one that does. So every datagram with a message echoes the
    // last token again (see GenerateDatagram). The token is secret between the server and this
    // end, so echoing it again proves no less than the first time.
    echoToken_ = token;
    echoTokenSet_ = true;
    // What has waited for its acknowledgement for two round trips, or was passed over by the
    // acknowledgement of a later datagram, goes with this answer.
    const int32_t waitedUs = int32_t(std::min<uint32_t>(pingBasisMs_, 1u << 20) * 2000);
    const uint64_t due = time != 0 ? time : 1;  // 0 marks an acknowledged record
    bool moved = false;
    const uint32_t end = std::min<uint32_t>(resendQueue_.Size(), kMaxOvertakenWalk);
    for (uint32_t i = 0; i < end; ++i) {
        InternalPacket* p = resendQueue_[i];
        if (p->resendTime == 0) continue;
        const bool passedOver = int32_t(p->sendFrame + 1 - ackedFramesEnd_) < 0;
        if (!passedOver && int32_t(uint32_t(time) - p->sentUs) < waitedUs) continue;
        if (p->resendTime <= due) continue;
        p->resendTime = due;
        moved = true;
    }
    if (moved) WakeNow();
}

void ReliabilityChannel::AcknowledgeCarried(const DatagramProof::Ping& ping, uint64_t time) {
    const uint32_t ackedFramesBefore = ackedFramesEnd_;
    for (const MessageNumberType number : ping.carried) {
        const uint32_t matched = AcknowledgeRange(number, number, time);
        stats_.acksReceived += matched;
        if (matched == 0) ++stats_.duplicateAcksReceived;
        if (resendTree_.IsEmpty())
            lastAckTime_ = 0;
        else if (matched != 0)
            lastAckTime_ = time ? time : 1;
    }
    if (ackedFramesEnd_ != ackedFramesBefore) ResendOvertaken(time);
}

ReliabilityChannel::Standing ReliabilityChannel::Stand(const InternalPacket& p, const Limits& limits) const {
    const MessageNumberType number = p.messageNumber;
    const MessageNumberType base = receivedWindowReset_ ? MessageNumberType(0) : receivedBase_;
    const uint32_t size = receivedWindowReset_ ? 0 : receivedWindow_.Size();
    const uint16_t ahead = uint16_t(number - base);
    const bool behind = ahead > kFarAhead;
    if (behind && IsGivenUp(number)) return Standing::Hole;
    const int16_t hole = int16_t(ahead);
    if (hole > limits.holeLimit || hole < -int64_t(limits.holeLimit)) return Standing::Breach;
    if (behind || (ahead < size && receivedWindow_[ahead] == 0)) {
        uint32_t taken = 0;
        bool proven = false;
        if (!claims_.Find(number, taken, proven) || taken == p.fingerprint) return Standing::Resend;
        return Standing::Rival;
    }
    return ahead >= size ? Standing::Fresh : Standing::Hole;
}

ReliabilityChannel::Verdict ReliabilityChannel::ServeBatch(PlayerID sender, uint64_t time,
                                                           const Limits& limits, bool proven) {
    // Before any number is judged against the window's base.
    if (!receivedWindowReset_) GiveUpExpiredHoles(time);
    return proven ? TakeProvenDatagram(sender, time, limits) : HoldUnproven(sender, time, limits);
}

ReliabilityChannel::Verdict ReliabilityChannel::HoldUnproven(PlayerID sender, uint64_t time,
                                                             const Limits& limits) {
    std::vector<InternalPacket*>& batch = work_->batch;
    HeldDatagram held;
    held.since = time;
    for (size_t i = 0; i < batch.size(); ++i) {
        InternalPacket* p = batch[i];
        Standing s = Stand(*p, limits);
        // A sender writes each number once in a datagram (a resend repeats it in another).
        for (size_t k = 0; k < i && s != Standing::Breach; ++k)
            if (batch[k]->messageNumber == p->messageNumber)
                s = batch[k]->fingerprint == p->fingerprint ? Standing::Resend : Standing::Rival;
        if (s == Standing::Breach) {
            // Nothing of it is taken: a sender of good faith never writes such a number.
            LogHoleBreach(*p, sender, time, limits);
            for (InternalPacket* q : held.messages) ReleaseRecord(q);
            for (size_t k = i; k < batch.size(); ++k) ReleaseRecord(batch[k]);
            batch.clear();
            return Verdict::Breach;
        }
        if (expectFirstMessage_ && receivedWindowReset_ && p->messageNumber == 0 && !IsFirstMessage(*p)) {
            // Where a new connection's first message must be: not the joining player's. Anyone
            // can see where that is, so it shows no stranger who guessed anything.
            for (InternalPacket* q : held.messages) ReleaseRecord(q);
            held.messages.clear();
            stats_.Rejections(Rejected::RivalMessage) += uint32_t(batch.size() - i);
            for (size_t k = i; k < batch.size(); ++k) ReleaseRecord(batch[k]);
            batch.clear();
            return Verdict::Ok;
        }
        if (expectFirstMessage_ && receivedWindowReset_ && p->messageNumber == 0 && s == Standing::Fresh &&
            IsExpectedRequest(*p)) {
            // His client sends its request before any ping of ours can reach it, and a stranger
            // who wrote these very bytes would ask for nothing else: taken at once, it spares his
            // join the round trip to an answer. (Under a password, only its knower writes them.)
            if (TakeMessage(p, Judgement::New, false, sender, time, limits) == Verdict::Breach) {
                for (InternalPacket* q : held.messages) ReleaseRecord(q);
                for (size_t k = i + 1; k < batch.size(); ++k) ReleaseRecord(batch[k]);
                batch.clear();
                return Verdict::Breach;
            }
            continue;
        }
        if (s == Standing::Rival) {
            // Under a number its sender used for another message: none of it is his.
            Suspect(time);
            for (InternalPacket* q : held.messages) ReleaseRecord(q);
            held.messages.clear();
            stats_.Rejections(Rejected::RivalMessage) += uint32_t(batch.size() - i);
            for (size_t k = i; k < batch.size(); ++k) ReleaseRecord(batch[k]);
            batch.clear();
            return Verdict::Ok;
        }
        if (s == Standing::Resend) {
            // Acknowledged again when it is the very message taken under its number: only the one
            // who wrote it knows what it said. Under a number too old to be remembered it may be
            // anyone's: its sender's next copy has to prove itself.
            if (claims_.Matches(p->messageNumber, p->fingerprint)) {
                Reacknowledge(p, time);
            } else {
                ++stats_.duplicateMessagesReceived;
                ReleaseRecord(p);
            }
            continue;
        }
        if (IsClientPing(*p) && time >= nextUnprovenPingUs_) {
            // His client measures its resend delay by its pings: answered only once proven, the
            // answer would measure the wait too, and his resends would come that much later. A
            // copy is answered at once (the answer tells nobody anything but our clock), a few a
            // second at most; the ping itself waits like the rest.
            nextUnprovenPingUs_ = time + kUnprovenPingGapUs;
            answeredPingSet_ = true;
            answeredPing_ = p->messageNumber;
            InternalPacket* copy = NewRecord(time);
            std::memcpy(AllocatePayload(*copy, 5), p->data, 5);
            copy->bitLength = 40;
            copy->reliability = RELIABILITY_UNRELIABLE;
            copy->messageNumber = p->messageNumber;
            outputQueue_.Push(copy);
        }
        // Resent while it waits: kept once; the gap between the copies is his resend delay.
        bool waiting = false;
        for (const HeldDatagram& h : heldForProof_)
            for (const InternalPacket* q : h.messages)
                waiting =
                    waiting || (q->messageNumber == p->messageNumber && q->fingerprint == p->fingerprint);
        for (Awaited& a : std::span(awaited_.data(), awaitedCount_)) {
            if (a.number != p->messageNumber || a.fingerprint != p->fingerprint) continue;
            if (time > a.lastSeenUs) planner_.OnResendGap(time - a.lastSeenUs);
            a.lastSeenUs = time;
            if (SuspectsStrangers(time)) planner_.AwaitResend(time, time);
        }
        if (waiting) {
            ++stats_.duplicateMessagesReceived;
            ReleaseRecord(p);
            continue;
        }
        held.bytes += HeldCost(*p);
        held.messages.push_back(p);
    }
    batch.clear();
    if (held.messages.empty()) return Verdict::Ok;
    // Not counted against the messages limit: his own are counted when they are taken, and a
    // stranger's must not use up a limit that would then refuse his. The cap bounds what waits;
    // over it, the datagram reaching furthest goes: the sender's own come right after what he
    // has proven, a stranger's guesses anywhere up to the hole limit.
    const MessageNumberType reference = receivedWindowReset_
                                            ? MessageNumberType(0)
                                            : MessageNumberType(receivedBase_ + receivedWindow_.Size());
    auto furthest = [reference](const HeldDatagram& h) {
        int32_t most = INT16_MIN;
        for (const InternalPacket* q : h.messages) most = std::max(most, Ahead(q->messageNumber, reference));
        return most;
    };
    auto over = [&] {
        return heldProofMessages_ + held.messages.size() > kHeldMessagesMax ||
               heldProofBytes_ + held.bytes > kHeldBytesMax;
    };
    while (!heldForProof_.empty() && over()) {
        size_t worst = 0;
        for (size_t i = 1; i < heldForProof_.size(); ++i)
            if (furthest(heldForProof_[i]) > furthest(heldForProof_[worst])) worst = i;
        if (furthest(held) >= furthest(heldForProof_[worst])) break;
        DropHeldDatagram(worst, Rejected::UnprovenMessage);
    }
    if (over()) {
        stats_.Rejections(Rejected::UnprovenMessage) += uint32_t(held.messages.size());
        for (InternalPacket* p : held.messages) ReleaseRecord(p);
        return Verdict::Ok;
    }
    heldProofMessages_ += uint32_t(held.messages.size());
    heldProofBytes_ += held.bytes;
    heldForProof_.push_back(std::move(held));
    return Verdict::Ok;
}

bool ReliabilityChannel::IsFirstMessage(const InternalPacket& p) const {
    return p.data != nullptr && p.bitLength >= 8 && !firstMessage_.empty() && p.data[0] == firstMessage_[0];
}

bool ReliabilityChannel::IsExpectedRequest(const InternalPacket& p) const {
    return p.reliability == RELIABILITY_RELIABLE && p.splitCount == 0 && p.data != nullptr &&
           p.bitLength == firstMessage_.size() * 8 &&
           std::memcmp(p.data, firstMessage_.data(), firstMessage_.size()) == 0;
}

bool ReliabilityChannel::Vouches(const InternalPacket& p, bool forward, bool quiet) const {
    // A new connection's request, under the first number: his client sends it before any ping of
    // ours can reach it, and a stranger's request, the same bytes, would be the same message.
    if (expectFirstMessage_ && receivedWindowReset_ && p.messageNumber == 0 && IsFirstMessage(p)) return true;
    // A sequenced or ordered message follows the last one taken on its stream: each message takes
    // one number and at most one index, so its index is ahead of that one's by at least one and
    // by no more than its number is.
    auto follows = [&](bool set, MessageNumberType number, OrderingIndexType index) {
        const int32_t numbers = set ? Ahead(p.messageNumber, number) : int32_t(p.messageNumber) + 1;
        const int32_t indices = set ? Ahead(p.orderingIndex, index) : int32_t(p.orderingIndex) + 1;
        return numbers > 0 && indices >= 1 && indices <= numbers;
    };
    const bool stream = p.orderingChannel < NUMBER_OF_ORDERED_STREAMS;
    if (IsSequencedKind(p.reliability)) {
        if (!forward || !stream) return false;
        const TakenOnStream& t = takenOnStream_[p.orderingChannel];
        return follows(t.sequencedSet, t.sequencedNumber, t.sequencedIndex);
    }
    if (p.reliability == RELIABILITY_RELIABLE_ORDERED && forward && stream) {
        const TakenOnStream& t = takenOnStream_[p.orderingChannel];
        if (follows(t.orderedSet, t.orderedNumber, t.orderedIndex)) return true;
    }
    return quiet;
}

void ReliabilityChannel::NoteTaken(const InternalPacket& p) {
    if (role_ != WireRole::Server || p.orderingChannel >= NUMBER_OF_ORDERED_STREAMS) return;
    TakenOnStream& t = takenOnStream_[p.orderingChannel];
    if (IsSequencedKind(p.reliability) &&
        (!t.sequencedSet || Ahead(p.messageNumber, t.sequencedNumber) > 0)) {
        t.sequencedSet = true;
        t.sequencedNumber = p.messageNumber;
        t.sequencedIndex = p.orderingIndex;
    } else if (p.reliability == RELIABILITY_RELIABLE_ORDERED &&
               (!t.orderedSet || Ahead(p.messageNumber, t.orderedNumber) > 0)) {
        t.orderedSet = true;
        t.orderedNumber = p.messageNumber;
        t.orderedIndex = p.orderingIndex;
    }
}

void ReliabilityChannel::DropUnvouched(InternalPacket* p, uint64_t time, bool quiet) {
    CountRejected(Rejected::UnprovenMessage);
    // His reliable message comes again; while strangers are about, it must prove itself then,
    // and the pings are aimed at when it should come.
    if (IsReliableKind(p->reliability)) {
        const auto end = awaited_.begin() + awaitedCount_;
        const auto known = std::find_if(awaited_.begin(), end, [&](const Awaited& a) {
            return a.number == p->messageNumber && a.fingerprint == p->fingerprint;
        });
        if (known == end) {
            if (awaitedCount_ == kAwaitedKept) {
                std::move(awaited_.begin() + 1, awaited_.end(), awaited_.begin());
                --awaitedCount_;
            }
            awaited_[awaitedCount_++] = Awaited{p->messageNumber, p->fingerprint, p->creationTime};
        }
        if (!quiet) planner_.AwaitResend(p->creationTime, time);
    }
    ReleaseRecord(p);
}

void ReliabilityChannel::SettleHeld(uint64_t time, bool quiet) {
    const std::vector<InternalPacket*>& batch = work_->batch;
    // Where his numbers stood before this datagram, and the span of its new ones.
    const MessageNumberType frontier = receivedWindowReset_
                                           ? MessageNumberType(0)
                                           : MessageNumberType(receivedBase_ + receivedWindow_.Size());
    bool spanSet = false;
    MessageNumberType first = 0, last = 0;
    for (const InternalPacket* p : batch) {
        if (Ahead(p->messageNumber, frontier) < 0) continue;
        if (!spanSet || Ahead(p->messageNumber, first) < 0) first = p->messageNumber;
        if (!spanSet || Ahead(p->messageNumber, last) > 0) last = p->messageNumber;
        spanSet = true;
    }
    // A late datagram (all of it behind what came before) shows nothing about what waits.
    if (!spanSet) return;

    const Limits limits{settings_->GetMessageHoleLimit(), settings_->GetMessagesLimit(),
                        settings_->GetAcksLimit()};
    auto inBatch = [&](const InternalPacket& q, bool& same) {
        for (const InternalPacket* p : batch) {
            if (p->messageNumber != q.messageNumber) continue;
            same = p->fingerprint == q.fingerprint;
            return true;
        }
        return false;
    };
    auto contested = [&](const InternalPacket& q) {
        for (const HeldDatagram& h : heldForProof_)
            for (const InternalPacket* o : h.messages)
                if (o->messageNumber == q.messageNumber && o->fingerprint != q.fingerprint) return true;
        return false;
    };
    // Made up: a datagram with a number beyond the proven one's (which came before it), with
    // a message under a number another was taken under, or under one two messages came under.
    for (size_t i = 0; i < heldForProof_.size();) {
        bool madeUp = false;
        for (const InternalPacket* q : heldForProof_[i].messages) {
            bool same = false;
            if ((inBatch(*q, same) && !same) || Ahead(q->messageNumber, last) > 0 ||
                Stand(*q, limits) == Standing::Rival || contested(*q)) {
                madeUp = true;
                break;
            }
        }
        if (madeUp) {
            Suspect(time);
            DropHeldDatagram(i, Rejected::RivalMessage);
        } else {
            ++i;
        }
    }
    if (SuspectsStrangers(time)) quiet = false;
    // The rest is settled now, one way or the other: taken below, in the order of the numbers,
    // where it may be vouched for (TakeProvenDatagram), or dropped.
    for (HeldDatagram& h : heldForProof_) {
        for (InternalPacket* q : h.messages) {
            bool same = false;
            if (inBatch(*q, same)) {
                ++stats_.duplicateMessagesReceived;
                ReleaseRecord(q);
                continue;
            }
            const bool forward = Ahead(q->messageNumber, frontier) >= 0;
            if (forward && Ahead(q->messageNumber, first) > 0) {
                // Between two of the proven datagram's numbers: the proof does not reach it.
                DropUnvouched(q, time, quiet);
                continue;
            }
            work_->proven.push_back(ProvenMessage{0, q, true});
        }
        h.messages.clear();
    }
    heldForProof_.clear();
    heldProofMessages_ = 0;
    heldProofBytes_ = 0;
}

ReliabilityChannel::Verdict ReliabilityChannel::TakeProvenDatagram(PlayerID sender, uint64_t time,
                                                                   const Limits& limits) {
    std::vector<InternalPacket*>& batch = work_->batch;
    std::vector<ProvenMessage>& proven = work_->proven;
    proven.clear();
    const bool quiet = !SuspectsStrangers(time);
    const MessageNumberType frontier = receivedWindowReset_
                                           ? MessageNumberType(0)
                                           : MessageNumberType(receivedBase_ + receivedWindow_.Size());
    SettleHeld(time, quiet);
    for (InternalPacket* p : batch) proven.push_back(ProvenMessage{0, p, false});
    batch.clear();
    // In the order of their numbers: what waited comes before what the answer came with.
    const MessageNumberType base = receivedWindowReset_ ? MessageNumberType(0) : receivedBase_;
    for (ProvenMessage& m : proven) m.distance = Ahead(m.packet->messageNumber, base);
    auto before = [](const ProvenMessage& a, const ProvenMessage& b) { return a.distance < b.distance; };
    // A datagram's few messages come in order, or nearly: sorting them in place costs nothing,
    // where a stable sort would take a buffer from the heap for every datagram.
    if (proven.size() <= kSortInPlace) {
        for (size_t i = 1; i < proven.size(); ++i)
            for (size_t j = i; j > 0 && before(proven[j], proven[j - 1]); --j)
                std::swap(proven[j], proven[j - 1]);
    } else {
        std::stable_sort(proven.begin(), proven.end(), before);
    }
    const bool vouching = quiet && !SuspectsStrangers(time);
    Verdict verdict = Verdict::Ok;
    for (const ProvenMessage& m : proven) {
        InternalPacket* p = m.packet;
        if (verdict == Verdict::Breach) {
            ReleaseRecord(p);
            continue;
        }
        const Standing s = Stand(*p, limits);
        if (s == Standing::Resend) {
            Reacknowledge(p, time);
            continue;
        }
        if (s == Standing::Breach) {
            LogHoleBreach(*p, sender, time, limits);
            ReleaseRecord(p);
            verdict = Verdict::Breach;
            continue;
        }
        if (m.waited &&
            (s == Standing::Rival || !Vouches(*p, Ahead(p->messageNumber, frontier) >= 0, vouching))) {
            DropUnvouched(p, time, vouching);
            continue;
        }
        if (s == Standing::Rival) {
            // Taken first under his number was a stranger's message, which only a datagram of his
            // lost on the way let through. His comes in now, proven, and is taken too.
            char address[PlayerID::kStringSize];
            lines_.Log(Line::StrangerTookNumber, time, sender,
                       "[warning] a message taken from %s under number %u was not its sender's",
                       sender.ToString(true, address, sizeof address), unsigned(p->messageNumber));
            CountRejected(Rejected::StrangerTookNumber);
            Suspect(time);
        }
        if (answeredPingSet_ && p->messageNumber == answeredPing_ && IsClientPing(*p)) {
            // Its copy was answered when it came: a second answer would measure the wait.
            answeredPingSet_ = false;
            TakeUndelivered(p, time);
            continue;
        }
        if (!receivedWindowReset_ && proof_.IsRepeatedAnswer(*p)) {
            // An echo of a token answered before: it proved its datagram, and the first answer
            // measured the link.
            TakeUndelivered(p, time);
            continue;
        }
        if (settings_->IsMovementReport(p->bitLength >= 8 && p->data != nullptr ? p->data[0] : 0))
            planner_.OnReportTaken(p->creationTime, time);
        const bool late = !receivedWindowReset_ && uint16_t(p->messageNumber - receivedBase_) > kFarAhead;
        verdict = TakeMessage(p, late ? Judgement::Late : Judgement::New, s == Standing::Rival, sender, time,
                              limits);
    }
    proven.clear();
    // Awaited resends that came, or can no longer come, are awaited no more.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < awaitedCount_; ++i) {
        const Awaited& a = awaited_[i];
        const uint16_t ahead = uint16_t(a.number - receivedBase_);
        const bool missing = !receivedWindowReset_ && (ahead <= kFarAhead ? ahead < receivedWindow_.Size() &&
                                                                                receivedWindow_[ahead] != 0
                                                                          : IsGivenUp(a.number));
        if (missing && time < a.lastSeenUs + 3000000) awaited_[kept++] = a;
    }
    awaitedCount_ = kept;
    return verdict;
}

void ReliabilityChannel::TakeUndelivered(InternalPacket* p, uint64_t time) {
    OpenReceivedWindow();
    RecordArrival(p->messageNumber, uint16_t(p->messageNumber - receivedBase_) > kFarAhead, time);
    claims_.Took(p->messageNumber, p->fingerprint, false);
    ReleaseRecord(p);
}

void ReliabilityChannel::DropHeldDatagram(size_t index, Rejected reason) {
    HeldDatagram& h = heldForProof_[index];
    stats_.Rejections(reason) += uint32_t(h.messages.size());
    for (InternalPacket* p : h.messages) ReleaseRecord(p);
    heldProofMessages_ -= uint32_t(h.messages.size());
    heldProofBytes_ -= h.bytes;
    heldForProof_.erase(heldForProof_.begin() + std::ptrdiff_t(index));
}

void ReliabilityChannel::ServeHeld(PlayerID, uint64_t time) {
    if (role_ != WireRole::Server) return;
    ForgetOldGivenUp(time);
    // Nothing with an answer came for a long while: what waited goes (a reliable message of his
    // comes again).
    while (!heldForProof_.empty() && time > heldForProof_.front().since + kHeldLifetimeUs)
        DropHeldDatagram(0, Rejected::UnprovenMessage);
}

bool ReliabilityChannel::PingDue(uint64_t time) const {
    // A test that takes every datagram as proven wants the channel's datagrams as they were
    // without the proof: only the owner's own pings go.
    if (role_ != WireRole::Server) return false;
    return (assumeProven_ || !awaitingSender_ ? planner_.NextRequested() : planner_.NextPing()) <= time;
}

uint64_t ReliabilityChannel::ProofWakeTime() const {
    if (role_ != WireRole::Server) return UINT64_MAX;
    uint64_t wake = assumeProven_ || !awaitingSender_ ? planner_.NextRequested() : planner_.NextPing();
    if (!heldForProof_.empty()) wake = std::min(wake, heldForProof_.front().since + kHeldLifetimeUs + 1);
    return wake;
}

}  // namespace velt
