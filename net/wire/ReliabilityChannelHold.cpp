// The server's hold: what comes without an answer to our pings waits here, and a later proven
// datagram settles it, taking what fits his numbers on its word. The rule is stated in
// ProofRule.h.
#include <algorithm>
#include <cstring>

#include "net/wire/MessageIdentifiers.h"
#include "net/wire/ProofRule.h"
#include "net/wire/ReliabilityChannel.h"
#include "net/wire/ReliabilityChannelInternal.h"

namespace velt {

using namespace proof;

namespace {

uint32_t HeldCost(const InternalPacket& p) { return PayloadBytes(p.bitLength) + kHeldMessageOverheadBytes; }

}  // namespace

// ---- holding a datagram without an answer ------------------------------------------------------

ReliabilityChannel::Verdict ReliabilityChannel::HoldUnproven(PlayerID sender, uint64_t time,
                                                             const Limits& limits) {
    HeldDatagram held;
    held.since = time;
    const UnprovenPass pass = HandleUnprovenMessages(held, sender, time, limits);
    DropUnread(held, pass, sender, time);
    if (!held.messages.empty()) {
        ++stats_.datagramsHeld;
        Hold(std::move(held));
    }
    return pass.verdict;
}

ReliabilityChannel::UnprovenPass ReliabilityChannel::HandleUnprovenMessages(HeldDatagram& held,
                                                                            PlayerID sender, uint64_t time,
                                                                            const Limits& limits) {
    const std::vector<InternalPacket*>& batch = work_->batch;
    UnprovenPass pass;
    while (pass.read < batch.size()) {
        InternalPacket* p = batch[pass.read];
        const Unproven u = JudgeUnproven(pass.read++, limits);
        switch (u) {
            case Unproven::Breach:
                // Its line says it (a sender of good faith never writes such a number).
                LogHoleBreach(*p, sender, time, limits);
                pass.verdict = Verdict::Breach;
                break;
            case Unproven::MadeUp:
            case Unproven::NotHis: break;
            case Unproven::TakeNow:
                pass.verdict = TakeMessage(p, Judgement::New, false, sender, time, limits);
                break;
            case Unproven::Reacknowledge: Reacknowledge(p, time); break;
            case Unproven::Duplicate:
                ++stats_.duplicateMessagesReceived;
                ReleaseRecord(p);
                break;
            case Unproven::Drop: DropUnvouched(p, time); break;
            case Unproven::AlreadyHeld:
                NoteAwaitedCopy(*p, time);
                ++stats_.duplicateMessagesReceived;
                ReleaseRecord(p);
                break;
            case Unproven::Hold:
                NoteAwaitedCopy(*p, time);
                if (DatagramProof::IsPing(*p) && time >= nextUnprovenPingUs_) AnswerUnprovenPing(*p, time);
                held.bytes += HeldCost(*p);
                held.messages.push_back(p);
                break;
        }
        pass.stop = u;
        if (pass.EndsDatagram() || pass.verdict != Verdict::Ok) break;
    }
    return pass;
}

void ReliabilityChannel::DropUnread(HeldDatagram& held, const UnprovenPass& pass, PlayerID sender,
                                    uint64_t time) {
    std::vector<InternalPacket*>& batch = work_->batch;
    const bool whole = pass.EndsDatagram();
    // The message that showed the datagram not his goes with the rest; one taken that breached a
    // limit went already.
    const size_t from = whole ? pass.read - 1 : pass.read;
    const uint32_t unread = uint32_t(batch.size() - from);
    if (whole) {
        stats_.Rejections(Rejected::RivalMessage) += uint32_t(held.messages.size()) + unread;
        if (pass.stop == Unproven::NotHis)
            ++stats_.datagramsDroppedUnproven;
        else
            FoundMadeUp(sender, time, pass.stop != Unproven::Breach);
        for (InternalPacket* q : held.messages) ReleaseRecord(q);
        held.messages.clear();
    } else {
        // Behind a breach, unread: never shown to be his.
        stats_.Rejections(Rejected::UnprovenMessage) += unread;
    }
    for (size_t k = from; k < batch.size(); ++k) ReleaseRecord(batch[k]);
    batch.clear();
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

bool ReliabilityChannel::IsHeld(const InternalPacket& p) const {
    for (const HeldDatagram& h : heldForProof_)
        for (const InternalPacket* q : h.messages)
            if (q->messageNumber == p.messageNumber && q->fingerprint == p.fingerprint) return true;
    return false;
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
        Discard(held, Rejected::UnprovenMessage);
        return;
    }
    heldProofMessages_ += uint32_t(held.messages.size());
    heldProofBytes_ += held.bytes;
    heldForProof_.push_back(std::move(held));
}

ReliabilityChannel::HeldDatagram ReliabilityChannel::Unhold(size_t index) {
    HeldDatagram h = std::move(heldForProof_[index]);
    heldProofMessages_ -= uint32_t(h.messages.size());
    heldProofBytes_ -= h.bytes;
    heldForProof_.erase(heldForProof_.begin() + std::ptrdiff_t(index));
    return h;
}

void ReliabilityChannel::Discard(const HeldDatagram& h, Rejected reason) {
    stats_.Rejections(reason) += uint32_t(h.messages.size());
    if (reason == Rejected::UnprovenMessage) ++stats_.datagramsDroppedUnproven;
    for (InternalPacket* p : h.messages) ReleaseRecord(p);
}

void ReliabilityChannel::DropHeldDatagram(size_t index, Rejected reason) { Discard(Unhold(index), reason); }

void ReliabilityChannel::ServeHeld(PlayerID, uint64_t time) {
    if (role_ != WireRole::Server) return;
    ForgetOldGivenUp(time);
    // Nothing with an answer came for a long while: what waited goes (a reliable message of his
    // comes again).
    while (!heldForProof_.empty() && time > heldForProof_.front().since + kHeldLifetimeUs)
        DropHeldDatagram(0, Rejected::UnprovenMessage);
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
    std::memcpy(AllocatePayload(*copy, DatagramProof::kPingBits / 8), p.data, DatagramProof::kPingBits / 8);
    copy->bitLength = DatagramProof::kPingBits;
    copy->reliability = RELIABILITY_UNRELIABLE;
    copy->messageNumber = p.messageNumber;
    outputQueue_.Push(copy);
}

// ---- settling what waited, on a proven datagram's word -----------------------------------------

const InternalPacket* ReliabilityChannel::InProvenBatch(MessageNumberType number) const {
    for (const InternalPacket* p : work_->batch)
        if (p->messageNumber == number) return p;
    return nullptr;
}

ReliabilityChannel::ProvenRun ReliabilityChannel::FindProvenRun(MessageNumberType frontier) const {
    // The run that ends with its last number beyond what came before (a datagram of his holds
    // resends, then new messages under consecutive numbers).
    ProvenRun run;
    for (const InternalPacket* p : work_->batch) {
        if (Ahead(p->messageNumber, frontier) < 0) continue;
        if (!run.any || Ahead(p->messageNumber, run.last) > 0) run.last = p->messageNumber;
        run.any = true;
    }
    run.start = run.last;
    while (run.any && run.start != frontier && InProvenBatch(MessageNumberType(run.start - 1)) != nullptr)
        --run.start;
    return run;
}

void ReliabilityChannel::MarkContested() {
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
}

void ReliabilityChannel::SettleHeld(uint64_t time, MessageNumberType frontier, PlayerID sender,
                                    const Limits& limits) {
    const ProvenRun run = FindProvenRun(frontier);
    // A late datagram (all of it behind what came before) shows nothing about what waits.
    if (!run.any) return;
    MarkContested();
    const std::vector<uint8_t>& contested = work_->contested;
    bool contestCounted = false;
    for (size_t i = 0, k = 0; i < heldForProof_.size(); ++k) {
        const HeldDatagram& h = heldForProof_[i];
        bool madeUp = contested[k] != 0, later = false, aimed = false;
        for (const InternalPacket* q : h.messages) {
            const InternalPacket* twin = InProvenBatch(q->messageNumber);
            madeUp = madeUp || (twin != nullptr && twin->fingerprint != q->fingerprint) ||
                     Stand(*q, limits) == Standing::Rival;
            later = later || Ahead(q->messageNumber, run.last) > 0;
            // Where a new connection's request goes, anyone may write one: it shows no aim.
            aimed = aimed || q->messageNumber != 0 || !IsFirstMessage(*q);
        }
        if (madeUp) {
            // Of two contesting datagrams one is his: the pair counts once.
            if (!contested[k] || !contestCounted) FoundMadeUp(sender, time, aimed, aimed);
            contestCounted = contestCounted || contested[k] != 0;
            DropHeldDatagram(i, Rejected::RivalMessage);
        } else if (later) {
            // Sent after the proven datagram and overtaken by it: it waits for its own proof or the
            // next datagram's.
            ++i;
        } else {
            OfferOnWord(Unhold(i), frontier, run, time, limits);
        }
    }
}

void ReliabilityChannel::OfferOnWord(HeldDatagram&& h, MessageNumberType frontier, const ProvenRun& run,
                                     uint64_t time, const Limits& limits) {
    const int32_t settled = int32_t(settledCount_++);
    bool fitted = false;
    for (InternalPacket* q : h.messages) {
        if (InProvenBatch(q->messageNumber) != nullptr) {
            ++stats_.duplicateMessagesReceived;
            ReleaseRecord(q);
            continue;
        }
        const bool forward = Ahead(q->messageNumber, frontier) >= 0;
        const bool fits = forward ? Ahead(q->messageNumber, run.start) < 0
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
}

bool ReliabilityChannel::FreshHole(MessageNumberType number, uint64_t arrival) const {
    const uint64_t opened = HoleOpenedAt(number);
    return opened != 0 && arrival <= opened + kReorderWindowUs;
}

bool ReliabilityChannel::ResendFits(const InternalPacket& p, uint64_t time, const Limits& limits) const {
    // An older hole is anyone's guess, and a resend there proves itself, but for two: the ordered
    // message his stream awaits (a stranger would have to guess its index too), and anything from a
    // client that never puts an answer beside a message of its own and so cannot prove a resend,
    // or has not yet (a joining game client whose first datagram after the handshake was lost
    // resends it before any ping of ours has reached it). Not while datagrams made up in his name
    // come: they would find those holes.
    if (Stand(p, limits) != Standing::Hole) return false;
    if (SuspectsStrangers(time)) return CannotProveOwn() && IsRepeatedCopy(p);
    if (CannotProveOwn() || !provenContent_) return true;
    return p.reliability == RELIABILITY_RELIABLE_ORDERED && p.orderingChannel < NUMBER_OF_ORDERED_STREAMS &&
           p.orderingIndex == OrderingIndexType(streams_[p.orderingChannel].orderedReadPosition);
}

bool ReliabilityChannel::IsRepeatedCopy(const InternalPacket& p) const {
    // A stranger can replay his own made-up datagram at any pace, so a copy shows nothing where
    // another message was offered under its number too: only the proof tells which is his.
    for (const Awaited& a : std::span(awaited_.data(), awaitedCount_))
        if (a.number == p.messageNumber && a.fingerprint == p.fingerprint)
            return a.copies != 0 && !AwaitedContested(a);
    return false;
}

bool ReliabilityChannel::AwaitedContested(const Awaited& awaited) const {
    for (const Awaited& a : std::span(awaited_.data(), awaitedCount_))
        if (a.number == awaited.number && a.fingerprint != awaited.fingerprint) return true;
    for (const HeldDatagram& h : heldForProof_)
        for (const InternalPacket* q : h.messages)
            if (q->messageNumber == awaited.number && q->fingerprint != awaited.fingerprint) return true;
    return false;
}

bool ReliabilityChannel::CannotProveOwn() const { return ownProvenShare_ < kShareCanProve; }

bool ReliabilityChannel::Follows(const InternalPacket& p, bool set, MessageNumberType number,
                                 OrderingIndexType index) const {
    // Each message takes one number and at most one index on its stream, so a message of his own
    // has an index ahead of the last one taken there by at least one and by no more than its
    // number is: a stranger would have to guess both.
    const int32_t numbers = set ? Ahead(p.messageNumber, number) : int32_t(p.messageNumber) + 1;
    const int32_t indices = set ? Ahead(p.orderingIndex, index) : int32_t(p.orderingIndex) + 1;
    if (numbers <= 0 || indices < 1 || indices > numbers) return false;
    // And each index it skips was taken by a message of his under a number in between that did
    // not come: one that came was another stream's or kind's, or the last one taken here would be
    // it. A stranger's guess of the index then has as many chances as his link lost numbers there.
    const uint32_t skipped = uint32_t(indices - 1);
    return skipped == 0 ||
           UntakenNumbers(set ? MessageNumberType(number + 1) : 0, p.messageNumber, skipped) >= skipped;
}

uint32_t ReliabilityChannel::UntakenNumbers(MessageNumberType from, MessageNumberType to,
                                            uint32_t enough) const {
    if (receivedWindowReset_) return enough;
    // His reports are a pass or a few apart, a few numbers each (a report, an answer, a line);
    // beyond this many the numbers are not looked at and count as not come, so that a forger's
    // datagram costs no more than this.
    constexpr uint32_t kNumbersLooked = 256;
    uint32_t untaken = 0, looked = 0;
    for (MessageNumberType n = from; n != to && untaken < enough; ++n) {
        if (++looked > kNumbersLooked) return untaken + uint16_t(to - n);
        // Behind the window every number came or was given up.
        const int16_t ahead = int16_t(uint16_t(n - receivedBase_));
        untaken += ahead < 0
                       ? IsGivenUp(n)
                       : uint32_t(ahead) >= receivedWindow_.Size() || receivedWindow_[uint32_t(ahead)] != 0;
    }
    return untaken;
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

}  // namespace velt
