// The server's side of receiving: which of a datagram's messages are its sender's.
//
// After the handshake nothing in a datagram shows who wrote it, and anyone can write a player's
// address on one. What a stranger who does not see the traffic lacks is the random token each of
// our pings carries and the player's answer echoes (DatagramProof). The server pings so that
// nearly every datagram of the player carries such an answer (ProbePlanner). The rule:
// - Proven: a datagram carrying an answer to one of our live pings is his, all of it: its
//   messages, its acknowledgements, a closing notice. Each answer also acknowledges the reliable
//   messages of the datagram its ping rode in, whenever it comes.
// - Held: a datagram without one waits, unacknowledged, for up to a second.
// - Taken on another's word: when a proven datagram comes, what waited and was sent before it is
//   taken on its word where it fits his numbers: under the numbers between the last he had
//   shown and the first of the proven datagram's own, or, for a datagram overtaken on the way,
//   in the holes the datagram that overtook it had just left. A reliable message taken so is not
//   acknowledged: his client resends it, and the resend, his own copy, is. An ordered one only
//   at its turn on its stream. Where a datagram that cannot be his arrived lately (below), for
//   a long while only a movement report whose index follows his last one on its stream is taken
//   so; the rest waits for its sender's resend, which the pings are then aimed at.
// - Made up (cannot be his): a datagram with a number beyond the hole limit, with a number that
//   a proven message of his was taken under with other bytes, that shares a number with other
//   bytes with another waiting datagram or with a proven datagram, or that repeats a number with
//   other bytes within itself. It goes whole, is counted, and is logged once a minute.
// - His own copy outranks: a proven message under a number that one taken on another's word was
//   taken under, with other bytes, is taken too, and delivered even where the other one took its
//   turn on an ordered stream.
// - Exceptions: a new connection's request, byte for byte the one expected, is taken as it
//   comes (a stranger's copy would ask for the same); a resend of a message taken under its
//   number, with the same bytes, is acknowledged again as it comes; a copy of his unproven ping is
//   answered at once (its answer tells only our clock).
// The acknowledgements of a datagram without an answer are never taken: a stranger's would stop
// our resends of what the player never received.
#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/ReliabilityChannel.h"
#include "net/wire/ReliabilityChannelInternal.h"

namespace velt {

namespace {

// What waits for proof, per connection: a pass of a game client is a datagram of a few messages,
// and a second of them from a player who sends 30 reports and some lines is well under this.
constexpr uint32_t kHeldMessagesMax = 128;
constexpr uint32_t kHeldBytesMax = 32 * 1024;
// What waited this long without any datagram with an answer coming goes (its pings go again
// until then).
constexpr uint64_t kHeldLifetimeUs = ProbePlanner::kHeldLifetimeUs;
// After a datagram that cannot be his, this long before reliable messages are taken on another's
// word again. A stranger who writes near his numbers shows himself with most datagrams (under a
// number already taken, or one his own datagrams reach); two minutes outlast a dozen of them even
// at one every ten seconds, so that his few chances of landing where a datagram of the player's was
// lost do not come back between them.
constexpr uint64_t kDoubtUs = 120000000;
// And this long the pings go as if strangers were about (see ProbePlanner::OnStrangers).
constexpr uint64_t kStrangersAboutUs = 1000000;
// A datagram overtaken on the way comes this long at most after the one that overtook it: links
// reorder by a few milliseconds, and a relay that holds one back 30 ms is well within it.
constexpr uint64_t kReorderWindowUs = 50000;
// How long a reliable message of his that was not taken is looked out for (its resends come
// every few hundred milliseconds; three seconds cover several).
constexpr uint64_t kAwaitedUs = 3000000;

// How many of his datagrams with messages for the game proved themselves of late, out of
// kShareOne: each moves the share a sixteenth of the way. Pinged every pass or two, as while doubt
// lasts, the game's client proves most of them (it answers beside whatever it sends next); a
// client that answers in datagrams of their own proves only those that happen to go out beside an
// answer (none at all where it sends every message alone), and one that proves fewer than half is
// taken for one. Measured with bench_proof_link's clients: the game's client while he chats, 40%
// to 99% quiet (lowest at 5 ms passes) and more while doubt lasts; one that answers alone, 0%.
constexpr uint32_t kShareOne = 1024;
constexpr uint32_t kShareStep = 16;
constexpr uint32_t kShareCanProve = kShareOne / 2;

// A copy of an awaited message this long after the last counts as his resend (a client resends
// after three pings, 30 ms at least; a datagram the network delivered twice comes at once).
constexpr uint64_t kMinResendGapUs = 20000;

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

bool ReliabilityChannel::ProofCanIssue(uint64_t time) {
    proof_.SetLifetime(DatagramProof::LifetimeFor(planner_.RoundTripUs()));
    return proof_.CanIssue(time);
}

void ReliabilityChannel::RequestPing(uint64_t time) {
    planner_.RequestNow(time);
    WakeNow();
}

bool ReliabilityChannel::SuspectsStrangers(uint64_t time) const { return time < doubtUntil_; }

MessageNumberType ReliabilityChannel::Frontier() const {
    return receivedWindowReset_ ? MessageNumberType(0)
                                : MessageNumberType(receivedBase_ + receivedWindow_.Size());
}

void ReliabilityChannel::FoundMadeUp(PlayerID sender, uint64_t time, bool logged, bool aimed) {
    ++stats_.datagramsMadeUp;
    planner_.OnStrangers(time + kStrangersAboutUs);
    if (aimed) {
        doubtUntil_ = time + kDoubtUs;
        planner_.OnDoubt(doubtUntil_);
    }
    if (!logged) return;
    char address[PlayerID::kStringSize];
    lines_.Log(Line::MadeUp, time, sender,
               "[warning] datagrams that cannot be %s's arrive under its message numbers: someone else "
               "writes its address on them; those are dropped whole",
               sender.ToString(true, address, sizeof address));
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

void ReliabilityChannel::AcknowledgeCarried(DatagramProof::Ping& ping, uint64_t time) {
    const uint32_t ackedFramesBefore = ackedFramesEnd_;
    for (const MessageNumberType number : proof_.TakeCarried(ping)) {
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
        bool onWord = false;
        if (!claims_.Find(number, taken, onWord) || taken == p.fingerprint) return Standing::Resend;
        return onWord ? Standing::RivalOfOnWord : Standing::Rival;
    }
    return ahead >= size ? Standing::Fresh : Standing::Hole;
}

ReliabilityChannel::Verdict ReliabilityChannel::ServeBatch(PlayerID sender, uint64_t time,
                                                           const Limits& limits, bool proven) {
    // Before any number is judged against the window's base.
    if (!receivedWindowReset_) GiveUpExpiredHoles(time);
    return proven ? TakeProvenDatagram(sender, time, limits) : HoldUnproven(sender, time, limits);
}

bool ReliabilityChannel::IsHeld(const InternalPacket& p) const {
    for (const HeldDatagram& h : heldForProof_)
        for (const InternalPacket* q : h.messages)
            if (q->messageNumber == p.messageNumber && q->fingerprint == p.fingerprint) return true;
    return false;
}

ReliabilityChannel::Unproven ReliabilityChannel::JudgeUnproven(size_t i, const Limits& limits) const {
    const std::vector<InternalPacket*>& batch = work_->batch;
    const InternalPacket& p = *batch[i];
    Standing s = Stand(p, limits);
    // A sender writes each number once in a datagram (a resend repeats it in another).
    for (size_t k = 0; k < i && s != Standing::Breach; ++k)
        if (batch[k]->messageNumber == p.messageNumber)
            s = batch[k]->fingerprint == p.fingerprint ? Standing::Resend : Standing::Rival;
    if (expectFirstMessage_ && receivedWindowReset_ && p.messageNumber == 0) {
        // Where a new connection's first message must be, anything else is not the joining
        // player's; anyone can see where that is, so it shows no stranger who guessed anything.
        if (!IsFirstMessage(p)) return Unproven::NotHis;
        // His client sends its request before any ping of ours can reach it, and a stranger who
        // wrote these very bytes would ask for nothing else: taken at once, it spares his join the
        // round trip to an answer. (Under a password, only its knower writes them.)
        if (s == Standing::Fresh && IsExpectedRequest(p)) return Unproven::TakeNow;
    }
    switch (s) {
        case Standing::Breach: return Unproven::Breach;
        case Standing::Rival: return Unproven::MadeUp;
        // His own copy, or a stranger's: only a proven one may replace what was taken.
        case Standing::RivalOfOnWord: return Unproven::Drop;
        case Standing::Resend:
            // Acknowledged again when it is the very message taken under its number: only the one
            // who wrote it knows what it said. Under a number too old to be remembered it may be
            // anyone's: its sender's next copy has to prove itself.
            return claims_.Matches(p.messageNumber, p.fingerprint) ? Unproven::Reacknowledge
                                                                   : Unproven::Duplicate;
        case Standing::Fresh:
        case Standing::Hole: break;
    }
    // Resent while it waits: kept once; the gap between the copies is his resend delay. Another
    // message waiting under its number shows nothing yet: under a spray most numbers just ahead
    // of his have one, and which of two is his only the proof can tell (see SettleHeld).
    return IsHeld(p) ? Unproven::AlreadyHeld : Unproven::Hold;
}

ReliabilityChannel::Verdict ReliabilityChannel::HoldUnproven(PlayerID sender, uint64_t time,
                                                             const Limits& limits) {
    std::vector<InternalPacket*>& batch = work_->batch;
    HeldDatagram held;
    held.since = time;
    Verdict verdict = Verdict::Ok;
    // What the datagram turned out to be once a message showed it; none of its messages are
    // taken then.
    bool madeUp = false, notHis = false, breach = false;
    size_t i = 0;
    for (; i < batch.size() && !madeUp && !notHis && verdict == Verdict::Ok; ++i) {
        InternalPacket* p = batch[i];
        switch (JudgeUnproven(i, limits)) {
            case Unproven::Breach:
                // Its line says it (a sender of good faith never writes such a number).
                LogHoleBreach(*p, sender, time, limits);
                breach = madeUp = true;
                continue;
            case Unproven::MadeUp: madeUp = true; continue;
            case Unproven::NotHis: notHis = true; continue;
            case Unproven::TakeNow:
                verdict = TakeMessage(p, Judgement::New, false, sender, time, limits);
                continue;
            case Unproven::Reacknowledge: Reacknowledge(p, time); continue;
            case Unproven::Duplicate:
                ++stats_.duplicateMessagesReceived;
                ReleaseRecord(p);
                continue;
            case Unproven::Drop: DropUnvouched(p, time); continue;
            case Unproven::AlreadyHeld:
                NoteAwaitedCopy(*p, time);
                ++stats_.duplicateMessagesReceived;
                ReleaseRecord(p);
                continue;
            case Unproven::Hold: break;
        }
        NoteAwaitedCopy(*p, time);
        if (IsClientPing(*p) && time >= nextUnprovenPingUs_) AnswerUnprovenPing(*p, time);
        held.bytes += HeldCost(*p);
        held.messages.push_back(p);
    }
    if (madeUp || notHis) {
        // The message that showed it is batch[i - 1]; what came before it in the datagram is
        // dropped with it.
        const uint32_t dropped = uint32_t(held.messages.size() + batch.size() - (i - 1));
        stats_.Rejections(Rejected::RivalMessage) += dropped;
        if (madeUp) {
            FoundMadeUp(sender, time, !breach);
        } else {
            ++stats_.datagramsDroppedUnproven;
        }
        for (InternalPacket* q : held.messages) ReleaseRecord(q);
        held.messages.clear();
    }
    // Whatever a breach or a made-up message left unread goes unread.
    for (size_t k = madeUp || notHis ? i - 1 : i; k < batch.size(); ++k) ReleaseRecord(batch[k]);
    batch.clear();
    if (breach) return Verdict::Breach;
    if (held.messages.empty()) return verdict;
    ++stats_.datagramsHeld;
    Hold(std::move(held));
    return verdict;
}

void ReliabilityChannel::Hold(HeldDatagram&& held) {
    // Not counted against the messages limit: his own are counted when they are taken, and a
    // stranger's must not use up a limit that would then refuse his. The cap bounds what waits;
    // over it, the oldest goes. His own wait a pass or two for the next proof; a spray's fill
    // the cap many times a second, and those kept are the last few milliseconds' (keeping the
    // ones nearest his numbers instead would gather a spray's right where his next ones land).
    auto over = [&] {
        return heldProofMessages_ + held.messages.size() > kHeldMessagesMax ||
               heldProofBytes_ + held.bytes > kHeldBytesMax;
    };
    while (!heldForProof_.empty() && over()) DropHeldDatagram(0, Rejected::UnprovenMessage);
    if (over()) {
        stats_.Rejections(Rejected::UnprovenMessage) += uint32_t(held.messages.size());
        ++stats_.datagramsDroppedUnproven;
        for (InternalPacket* p : held.messages) ReleaseRecord(p);
        return;
    }
    heldProofMessages_ += uint32_t(held.messages.size());
    heldProofBytes_ += held.bytes;
    heldForProof_.push_back(std::move(held));
}

void ReliabilityChannel::AnswerUnprovenPing(const InternalPacket& p, uint64_t time) {
    // His client measures its resend delay by its pings: answered only once proven, the answer
    // would measure the wait too, and his resends would come that much later. A copy is answered
    // at once (the answer tells nobody anything but our clock), a few a second at most; the ping
    // itself waits like the rest.
    nextUnprovenPingUs_ = time + kUnprovenPingGapUs;
    answeredPingSet_ = true;
    answeredPing_ = p.messageNumber;
    InternalPacket* copy = NewRecord(time);
    std::memcpy(AllocatePayload(*copy, 5), p.data, 5);
    copy->bitLength = 40;
    copy->reliability = RELIABILITY_UNRELIABLE;
    copy->messageNumber = p.messageNumber;
    outputQueue_.Push(copy);
}

void ReliabilityChannel::NoteAwaitedCopy(const InternalPacket& p, uint64_t time) {
    for (Awaited& a : std::span(awaited_.data(), awaitedCount_)) {
        if (a.number != p.messageNumber || a.fingerprint != p.fingerprint) continue;
        // A resend of his own (it fitted his numbers when it first came) that did not prove itself
        // either.
        if (a.fitted && IsGameMessage(p)) ownProvenShare_ -= ownProvenShare_ / kShareStep;
        if (time >= a.lastSeenUs + kMinResendGapUs) ++a.copies;
        // His resends leave on a grid of his resend delay, which follows his ping and so changes
        // now and then: this message's own copies tell it best. The link only ever makes a copy
        // late, so the earliest of them places the grid.
        const uint64_t known = a.gapUs != 0 ? a.gapUs : planner_.ResendGapUs();
        if (time > a.lastSeenUs) {
            const uint64_t gap = time - a.lastSeenUs;
            planner_.OnResendGap(gap);
            a.gapUs = gap / std::max<uint64_t>(1, (gap + known / 2) / known);
        }
        a.lastSeenUs = time;
        const uint64_t delays = time > a.gridUs ? (time - a.gridUs + a.gapUs / 2) / a.gapUs : 0;
        a.gridUs = a.gapUs != 0 ? std::min(time, a.gridUs + delays * a.gapUs) : time;
        planner_.AwaitResend(a.gridUs, a.gapUs, time);
    }
}

bool ReliabilityChannel::IsFirstMessage(const InternalPacket& p) const {
    return p.data != nullptr && p.bitLength >= 8 && !firstMessage_.empty() && p.data[0] == firstMessage_[0];
}

bool ReliabilityChannel::IsExpectedRequest(const InternalPacket& p) const {
    return p.reliability == RELIABILITY_RELIABLE && p.splitCount == 0 && p.data != nullptr &&
           p.bitLength == firstMessage_.size() * 8 &&
           std::memcmp(p.data, firstMessage_.data(), firstMessage_.size()) == 0;
}

bool ReliabilityChannel::Follows(const InternalPacket& p, bool set, MessageNumberType number,
                                 OrderingIndexType index) const {
    // Each message takes one number and at most one index on its stream, so a message of his own
    // has an index ahead of the last one taken there by at least one and by no more than its
    // number is: a stranger would have to guess both.
    const int32_t numbers = set ? Ahead(p.messageNumber, number) : int32_t(p.messageNumber) + 1;
    const int32_t indices = set ? Ahead(p.orderingIndex, index) : int32_t(p.orderingIndex) + 1;
    return numbers > 0 && indices >= 1 && indices <= numbers;
}

bool ReliabilityChannel::MayTakeOnWord(const InternalPacket& p, bool doubting) const {
    // A new connection's request, under the first number: his client sends it before any ping of
    // ours can reach it, and a stranger's request, the same bytes, would be the same message.
    if (expectFirstMessage_ && receivedWindowReset_ && p.messageNumber == 0 && IsFirstMessage(p)) return true;
    // A closing notice would end his connection: while datagrams made up in his name come, only on
    // its own proof (his own, should that be lost, ends it at the timeout instead).
    if (p.data != nullptr && p.bitLength >= 8 && p.data[0] == ID_CONN_CLOSED) return !doubting;
    const bool stream = p.orderingChannel < NUMBER_OF_ORDERED_STREAMS;
    // A movement report whose index follows the last one taken on its stream, doubt or not.
    if (p.reliability == RELIABILITY_UNRELIABLE_SEQUENCED) {
        if (!stream) return false;
        const TakenOnStream& t = takenOnStream_[p.orderingChannel];
        return Follows(p, t.sequencedSet, t.sequencedNumber, t.sequencedIndex);
    }
    // Doubting, the rest waits for its own proof, but from a client that answers our pings in
    // datagrams of their own and so proves next to nothing of its own: for it this is the only way
    // anything it says is taken. Then an ordered message at its very turn, or a resend of one that
    // came before (a stranger's made-up datagrams do not come again with the same bytes at his
    // resend delay).
    if (doubting && !CannotProveOwn()) return false;
    if (doubting && IsRepeatedCopy(p)) return true;
    if (p.reliability != RELIABILITY_RELIABLE_ORDERED) return !doubting;
    // An ordered message whose index follows the last one taken on its stream, where its turn is
    // still to come and nothing waits for it yet (doubting, only at its very turn): one that cannot
    // be delivered or held is better not taken at all, so that his own copy, resent, is taken in
    // its place.
    if (!stream) return false;
    const Stream& s = streams_[p.orderingChannel];
    const int16_t ahead = int16_t(uint16_t(p.orderingIndex - uint16_t(s.orderedReadPosition)));
    // The one his stream awaits (a resend of his lost line, under a number behind the last one's)
    // need not follow anything.
    const TakenOnStream& t = takenOnStream_[p.orderingChannel];
    const bool behind = t.orderedSet && Ahead(p.messageNumber, t.orderedNumber) < 0;
    if (!(ahead == 0 && behind) && !Follows(p, t.orderedSet, t.orderedNumber, t.orderedIndex)) return false;
    if (ahead == 0) return true;
    return !doubting && ahead > 0 &&
           (!s.held || !s.held->messages.contains(s.orderedReadPosition + uint64_t(ahead)));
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
    if (p.reliability == RELIABILITY_RELIABLE_ORDERED && p.proof == InternalPacket::Proof::OnWord) {
        // Where an ordered message taken on another's word took its turn: his own copy of that
        // index is delivered all the same when it comes (see Deliver).
        onWordTurns_[onWordTurnNext_++ % onWordTurns_.size()] =
            OnWordTurn{true, p.orderingChannel, p.orderingIndex, p.fingerprint};
    }
}

bool ReliabilityChannel::TurnTakenOnWord(const InternalPacket& p) const {
    for (const OnWordTurn& t : onWordTurns_)
        if (t.used && t.channel == p.orderingChannel && t.index == p.orderingIndex &&
            t.fingerprint != p.fingerprint)
            return true;
    return false;
}

void ReliabilityChannel::DropUnvouched(InternalPacket* p, uint64_t time, bool fitted) {
    CountRejected(Rejected::UnprovenMessage);
    // His reliable message comes again: the pings are aimed at when it should come, so that it
    // proves itself then.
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
            awaited_[awaitedCount_++] =
                Awaited{p->messageNumber, p->fingerprint, p->creationTime, p->creationTime, 0, fitted, 0};
            planner_.AwaitResend(p->creationTime, 0, time);
        } else {
            known->fitted = known->fitted || fitted;
        }
    }
    ReleaseRecord(p);
}

bool ReliabilityChannel::CannotProveOwn() const { return ownProvenShare_ < kShareCanProve; }

bool ReliabilityChannel::ResendFits(const InternalPacket& p, uint64_t time, const Limits& limits) const {
    // An older hole is anyone's guess, and a resend there proves itself, but for two: the ordered
    // message his stream awaits (a stranger would have to guess its index too), and anything from a
    // client that never puts an answer beside a message of its own and so cannot prove a resend.
    // Not while datagrams made up in his name come: they would find those holes.
    if (Stand(p, limits) != Standing::Hole) return false;
    if (SuspectsStrangers(time)) return CannotProveOwn() && IsRepeatedCopy(p);
    if (CannotProveOwn()) return true;
    return p.reliability == RELIABILITY_RELIABLE_ORDERED && p.orderingChannel < NUMBER_OF_ORDERED_STREAMS &&
           p.orderingIndex == OrderingIndexType(streams_[p.orderingChannel].orderedReadPosition);
}

bool ReliabilityChannel::IsRepeatedCopy(const InternalPacket& p) const {
    for (const Awaited& a : std::span(awaited_.data(), awaitedCount_))
        if (a.number == p.messageNumber && a.fingerprint == p.fingerprint) return a.copies != 0;
    return false;
}

bool ReliabilityChannel::FreshHole(MessageNumberType number, uint64_t arrival) const {
    const uint64_t opened = HoleOpenedAt(number);
    return opened != 0 && arrival <= opened + kReorderWindowUs;
}

void ReliabilityChannel::SettleHeld(uint64_t time, MessageNumberType frontier, PlayerID sender,
                                    const Limits& limits) {
    const std::vector<InternalPacket*>& batch = work_->batch;
    // The proven datagram's own new numbers: the run that ends with its last one beyond what came
    // before (a datagram of his holds resends, then new messages under consecutive numbers).
    bool any = false;
    MessageNumberType last = 0;
    for (const InternalPacket* p : batch) {
        if (Ahead(p->messageNumber, frontier) < 0) continue;
        if (!any || Ahead(p->messageNumber, last) > 0) last = p->messageNumber;
        any = true;
    }
    // A late datagram (all of it behind what came before) shows nothing about what waits.
    if (!any) return;
    auto inBatch = [&](MessageNumberType n) {
        return std::find_if(batch.begin(), batch.end(),
                            [n](const InternalPacket* p) { return p->messageNumber == n; });
    };
    MessageNumberType runStart = last;
    while (runStart != frontier && inBatch(MessageNumberType(runStart - 1)) != batch.end()) --runStart;

    // Two waiting datagrams with different messages under one number: one is not his, and which
    // is unknown, so neither is taken.
    std::vector<uint8_t>& contested = work_->contested;
    contested.assign(heldForProof_.size(), 0);
    for (size_t i = 0; i < heldForProof_.size(); ++i)
        for (const InternalPacket* q : heldForProof_[i].messages)
            for (size_t j = i + 1; j < heldForProof_.size(); ++j)
                for (const InternalPacket* o : heldForProof_[j].messages)
                    if (o->messageNumber == q->messageNumber && o->fingerprint != q->fingerprint)
                        contested[i] = contested[j] = 1;

    bool contestCounted = false;
    for (size_t i = 0, k = 0; i < heldForProof_.size(); ++k) {
        HeldDatagram& h = heldForProof_[i];
        bool madeUp = contested[k] != 0, later = false, aimed = false;
        for (const InternalPacket* q : h.messages) {
            const auto it = inBatch(q->messageNumber);
            madeUp = madeUp || (it != batch.end() && (*it)->fingerprint != q->fingerprint) ||
                     Stand(*q, limits) == Standing::Rival;
            later = later || Ahead(q->messageNumber, last) > 0;
            // Where a new connection's request goes, anyone may write one: it shows no aim.
            aimed = aimed || q->messageNumber != 0 || !IsFirstMessage(*q);
        }
        if (madeUp) {
            // Of two contesting datagrams one is his: the pair counts once.
            if (!contested[k] || !contestCounted) FoundMadeUp(sender, time, aimed, aimed);
            contestCounted = contestCounted || contested[k] != 0;
            DropHeldDatagram(i, Rejected::RivalMessage);
            continue;
        }
        // Sent after the proven datagram and overtaken by it: it waits for its own proof or the
        // next datagram's.
        if (later) {
            ++i;
            continue;
        }
        const int32_t settled = int32_t(settledCount_++);
        bool fitted = false;
        for (InternalPacket* q : h.messages) {
            if (inBatch(q->messageNumber) != batch.end()) {
                ++stats_.duplicateMessagesReceived;
                ReleaseRecord(q);
                continue;
            }
            const bool forward = Ahead(q->messageNumber, frontier) >= 0;
            const bool fits = forward ? Ahead(q->messageNumber, runStart) < 0
                                      : FreshHole(q->messageNumber, h.since) || ResendFits(*q, time, limits);
            if (fits) {
                fitted = fitted || IsGameMessage(*q);
                work_->proven.push_back(ProvenMessage{0, q, settled});
            } else {
                DropUnvouched(q, time);
            }
        }
        // A datagram of his own, as far as its numbers tell, that did not prove itself (counted once
        // this one is taken: it tells of the next ones).
        if (fitted) ++unprovenOwn_;
        heldProofMessages_ -= uint32_t(h.messages.size());
        heldProofBytes_ -= h.bytes;
        heldForProof_.erase(heldForProof_.begin() + std::ptrdiff_t(i));
    }
}

ReliabilityChannel::Verdict ReliabilityChannel::TakeProvenDatagram(PlayerID sender, uint64_t time,
                                                                   const Limits& limits) {
    std::vector<InternalPacket*>& batch = work_->batch;
    std::vector<ProvenMessage>& proven = work_->proven;
    proven.clear();
    const MessageNumberType frontier = Frontier();
    settledCount_ = 0;
    SettleHeld(time, frontier, sender, limits);
    // Which of the datagrams that waited had a message taken on this one's word.
    std::vector<uint8_t>& took = work_->settledTook;
    took.assign(settledCount_, 0);
    bool content = false;
    for (InternalPacket* p : batch) {
        content = content || IsGameMessage(*p);
        proven.push_back(ProvenMessage{0, p, -1});
    }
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
    const bool doubting = SuspectsStrangers(time);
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
        const bool rival = s == Standing::Rival || s == Standing::RivalOfOnWord;
        if (m.held >= 0) {
            if (rival || !MayTakeOnWord(*p, doubting)) {
                DropUnvouched(p, time, !rival);
                continue;
            }
            p->proof = InternalPacket::Proof::OnWord;
            took[size_t(m.held)] = 1;
        } else if (s == Standing::RivalOfOnWord) {
            // His own message under a number that one taken on another's word was taken under:
            // that one was a stranger's. His outranks it.
            p->proof = InternalPacket::Proof::Outranks;
            FoundMadeUp(sender, time);
        } else if (s == Standing::Rival) {
            // Two proven messages under one number: a stranger who guessed a token.
            char address[PlayerID::kStringSize];
            lines_.Log(Line::StrangerTookNumber, time, sender,
                       "[warning] a message taken from %s under number %u was not its sender's",
                       sender.ToString(true, address, sizeof address), unsigned(p->messageNumber));
            CountRejected(Rejected::StrangerTookNumber);
            FoundMadeUp(sender, time);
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
        else if (IsReliableKind(p->reliability) && p->data != nullptr &&
                 p->data[0] >= kFirstUserVisibleIdentifier)
            planner_.OnReliableTaken(time);
        const bool late = !receivedWindowReset_ && uint16_t(p->messageNumber - receivedBase_) > kFarAhead;
        verdict = TakeMessage(p, late ? Judgement::Late : Judgement::New, rival, sender, time, limits);
    }
    proven.clear();
    for (const uint8_t t : took) ++(t ? stats_.datagramsTakenOnWord : stats_.datagramsDroppedUnproven);
    for (; unprovenOwn_ != 0; --unprovenOwn_) ownProvenShare_ -= ownProvenShare_ / kShareStep;
    if (content) ownProvenShare_ += (kShareOne - ownProvenShare_) / kShareStep;
    ForgetAwaited(time);
    return verdict;
}

void ReliabilityChannel::ForgetAwaited(uint64_t time) {
    // Awaited resends that came, or can no longer come, are awaited no more.
    uint32_t kept = 0;
    for (uint32_t i = 0; i < awaitedCount_; ++i) {
        const Awaited& a = awaited_[i];
        const uint16_t ahead = uint16_t(a.number - receivedBase_);
        const bool missing = !receivedWindowReset_ && (ahead <= kFarAhead ? ahead < receivedWindow_.Size() &&
                                                                                receivedWindow_[ahead] != 0
                                                                          : IsGivenUp(a.number));
        if (missing && time < a.lastSeenUs + kAwaitedUs) awaited_[kept++] = a;
    }
    awaitedCount_ = kept;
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
    if (reason == Rejected::UnprovenMessage) ++stats_.datagramsDroppedUnproven;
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
