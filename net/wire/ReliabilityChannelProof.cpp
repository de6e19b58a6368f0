// The server's side of receiving, but for the hold: pings and their tokens, where a number stands
// against his, and taking a proven datagram. The rule it applies is stated in ProofRule.h; what
// waits for proof and what is taken on another's word is in ReliabilityChannelHold.cpp.
#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/ProofRule.h"
#include "net/wire/ReliabilityChannel.h"
#include "net/wire/ReliabilityChannelInternal.h"

namespace velt {

using namespace proof;

namespace {

// A copy of an awaited message this long after the last counts as his resend (a client resends
// after three pings, 30 ms at least; a datagram the network delivered twice comes at once).
constexpr uint64_t kMinResendGapUs = 20000;

// Messages of a proven datagram sorted by insertion, beyond which a stable sort is cheaper.
constexpr size_t kSortInPlace = 32;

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
        NoteAckMatched(matched, time);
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

void ReliabilityChannel::NoteAwaitedCopy(const InternalPacket& p, uint64_t time) {
    for (Awaited& a : std::span(awaited_.data(), awaitedCount_)) {
        if (a.number != p.messageNumber || a.fingerprint != p.fingerprint) continue;
        // A resend of his own (it fitted his numbers when it first came) that did not prove itself
        // either. Once a resend delay: a spray that replays a datagram many times a second would
        // otherwise talk the share down at will. And not where two messages were offered under
        // the number: one of them is a stranger's.
        if (time >= a.lastSeenUs + kMinResendGapUs) {
            ++a.copies;
            if (a.fitted && IsGameMessage(p) && !AwaitedContested(a))
                ownProvenShare_ -= ownProvenShare_ / kShareStep;
        }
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

ReliabilityChannel::Verdict ReliabilityChannel::TakeProvenDatagram(PlayerID sender, uint64_t time,
                                                                   const Limits& limits) {
    std::vector<ProvenMessage>& proven = work_->proven;
    proven.clear();
    settledCount_ = 0;
    NoteHowHeAnswers();
    SettleHeld(time, Frontier(), sender, limits);
    const bool content = JoinProvenBatch();
    // Which of the datagrams that waited had a message taken on this one's word.
    work_->settledTook.assign(settledCount_, 0);
    const bool doubting = SuspectsStrangers(time);
    Verdict verdict = Verdict::Ok;
    for (const ProvenMessage& m : proven) {
        if (verdict != Verdict::Breach) {
            verdict = TakeProvenMessage(m, doubting, sender, time, limits);
            continue;
        }
        // Behind a breach: a message that waited was never vouched for.
        if (m.held >= 0) CountRejected(Rejected::UnprovenMessage);
        ReleaseRecord(m.packet);
    }
    proven.clear();
    for (const uint8_t t : work_->settledTook)
        ++(t ? stats_.datagramsTakenOnWord : stats_.datagramsDroppedUnproven);
    for (; unprovenOwn_ != 0; --unprovenOwn_) ownProvenShare_ -= ownProvenShare_ / kShareStep;
    if (content) ownProvenShare_ += (kShareOne - ownProvenShare_) / kShareStep;
    ForgetAwaited(time);
    return verdict;
}

void ReliabilityChannel::NoteHowHeAnswers() {
    // Told once: after that every proven datagram goes by without a look.
    if (provenContent_) return;
    bool answersOnly = true, game = false;
    for (const InternalPacket* p : work_->batch) {
        answersOnly = answersOnly && IsAnswerToPing(*p);
        game = game || IsGameMessage(*p);
    }
    if (game) {
        // The game's client, whose answers to our first pings may go alone while it joins (they
        // reach it after its handshake left): what it proves from now on tells, from the line.
        if (answeredAlone_ == kAnsweredAloneShows) ownProvenShare_ = kShareCanProve;
        provenContent_ = true;
        return;
    }
    // The transport's own beside an answer (his ping, a keep-alive, the handshake's completion)
    // tells nothing of how he answers what he says: the resends of a join whose first datagram
    // was lost, which come after such a datagram, are still taken on the next answer's word.
    if (!answersOnly) return;
    // Until his own datagrams have shown which client he is, he is taken for one that proves its
    // own (the share starts full): a joining player's messages and a spray's replays look alike,
    // and only what proved itself may tell. A client that answers apart from what it says shows
    // it with the proven datagrams that skip the numbers of its messages, as its first line
    // does; one that proved a message beside its answer never does.
    if (answeredAlone_ == kAnsweredAloneShows) return;
    const MessageNumberType frontier = Frontier();
    const ProvenRun run = FindProvenRun(frontier);
    if (!run.any || run.start == frontier) return;
    if (++answeredAlone_ == kAnsweredAloneShows) ownProvenShare_ = 0;
}

bool ReliabilityChannel::JoinProvenBatch() {
    std::vector<InternalPacket*>& batch = work_->batch;
    std::vector<ProvenMessage>& proven = work_->proven;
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
    return content;
}

ReliabilityChannel::Verdict ReliabilityChannel::TakeProvenMessage(const ProvenMessage& m, bool doubting,
                                                                  PlayerID sender, uint64_t time,
                                                                  const Limits& limits) {
    InternalPacket* p = m.packet;
    const Standing s = Stand(*p, limits);
    if (s == Standing::Resend) {
        Reacknowledge(p, time);
        return Verdict::Ok;
    }
    if (s == Standing::Breach) {
        LogHoleBreach(*p, sender, time, limits);
        ReleaseRecord(p);
        return Verdict::Breach;
    }
    const bool rival = s == Standing::Rival || s == Standing::RivalOfOnWord;
    if (m.held >= 0) {
        if (rival || !MayTakeOnWord(*p, doubting)) {
            DropUnvouched(p, time, !rival);
            return Verdict::Ok;
        }
        p->proof = InternalPacket::Proof::OnWord;
        work_->settledTook[size_t(m.held)] = 1;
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
    if (answeredPingSet_ && p->messageNumber == answeredPing_ && DatagramProof::IsPing(*p)) {
        // Its copy was answered when it came: a second answer would measure the wait.
        answeredPingSet_ = false;
        TakeUndelivered(p, time);
        return Verdict::Ok;
    }
    if (!receivedWindowReset_ && proof_.IsRepeatedAnswer(*p)) {
        // An echo of a token answered before: it proved its datagram, and the first answer
        // measured the link.
        TakeUndelivered(p, time);
        return Verdict::Ok;
    }
    if (settings_->IsMovementReport(p->bitLength >= 8 && p->data != nullptr ? p->data[0] : 0))
        planner_.OnReportTaken(p->creationTime, time);
    else if (IsReliableKind(p->reliability) && p->data != nullptr &&
             p->data[0] >= kFirstUserVisibleIdentifier)
        planner_.OnReliableTaken(time);
    const bool late = !receivedWindowReset_ && uint16_t(p->messageNumber - receivedBase_) > kFarAhead;
    return TakeMessage(p, late ? Judgement::Late : Judgement::New, rival, sender, time, limits);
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
        if (missing && time < a.lastSeenUs + kAwaitedLifetimeUs) awaited_[kept++] = a;
    }
    awaitedCount_ = kept;
}

void ReliabilityChannel::TakeUndelivered(InternalPacket* p, uint64_t time) {
    OpenReceivedWindow();
    RecordArrival(p->messageNumber, uint16_t(p->messageNumber - receivedBase_) > kFarAhead, time);
    claims_.Took(p->messageNumber, p->fingerprint, false);
    ReleaseRecord(p);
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
