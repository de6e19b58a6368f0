// The server's side of receiving: which of a datagram's messages are its sender's.
//
// After the handshake nothing in a datagram proves who wrote it, and anyone can write a player's
// address on one. What a stranger who does not see the traffic lacks is the random token each of
// our pings carries and the player's answer echoes. So a message is taken only when such an answer
// covers it:
// - a datagram carrying the answer is the player's, all of it;
// - the answer's own message number shows where his numbers stood when he wrote it. He numbers
//   his messages one after another as he queues them, and the answer goes out ahead of whatever
//   he queues after it: every number up to the answer's is a message of his, written before the
//   answer and so (unless lost on the way) arrived before it. A message waiting under such a
//   number, beyond the last number he had proven when it came and alone under its number, is his.
//   A datagram waiting with a number beyond the answer's, or with a message under a number that
//   he proved holds another, is a stranger's, and goes whole.
// What that does not settle goes, unacknowledged, so that the player resends his own: two
// messages under one number (a stranger's guess landed on the number the player was about to
// use), or a message under a number he proved his but whose message never came (lost on the way:
// his resend comes, or a stranger's guess landed there). Only his resend inside one of his
// answering datagrams is taken then. Meanwhile pings go out a few times a round trip, so that
// each datagram he sends carries an answer, and his own clients (the bot) resend what waited
// long with each answer.
//
// The exception are movement reports: unreliable messages whose identifier the owner marks in its
// TransportSettings, many a second and stale a moment later. They run at once when they lie within
// a few numbers of the last one the player proved; a stranger's lucky guess there moves a player
// for a moment. So do the sender's pings, whose answer tells him nothing but our clock.
//
// A closing notice is taken on proof too, or when its sender falls silent after it: a stranger can
// write a notice but cannot silence the player, whose datagrams (answers to our pings at least)
// keep coming while he is there.
//
// Waiting costs a message one round trip. A stranger gets a message through only by guessing a
// token (8 kept, 32 random bits each), or where a datagram of the player's with a single message,
// under a number he had not yet proven, was lost and a guess landed on that very number before his
// next answer. (Where the lost datagram held more, the guess waits beside a number that never
// came, and goes.)
#include <algorithm>

#include "common/LittleEndian.h"
#include "net/util/Random.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/ReliabilityChannel.h"
#include "net/wire/ReliabilityChannelInternal.h"

namespace velt {

namespace {

// How far beyond the last proven number a movement report runs unproven: this, plus twice the
// numbers the sender went through per second (between his last two proofs) times the seconds
// since, at most kMaxReach. Behind the proof, as far as kMaxReach (a report that came late).
constexpr uint32_t kMinReach = 16;
constexpr uint32_t kMaxReach = 128;
// After this many reports taken unproven, a fresh proof keeps the reach near the sender.
constexpr uint32_t kUnprovenBeforeProbe = 16;
// What waits for proof, per connection.
constexpr uint32_t kHeldMessagesMax = 128;
constexpr uint32_t kHeldBytesMax = 32 * 1024;
// What is still unproven after this goes (a reliable message comes again with its sender's
// resends, which go on while it is not acknowledged).
constexpr uint64_t kHeldLifetimeUs = 3000000;
// Pings: the next one at most this soon after the last answer came; an unanswered one is asked
// again after a round trip and a half within these bounds; while only a resend of the sender's can
// settle something, every quarter of a measured round trip within these, give or take half of it:
// a game client answers in its next datagram but resends on a timer of its own, so only pings
// that reach it more often than it sends put an answer beside its resend.
constexpr uint64_t kProbeGapUs = 5000;
constexpr uint64_t kMinProbeAgainUs = 20000;
constexpr uint64_t kMaxProbeAgainUs = 1000000;
// Before any round trip was measured (a connection's first messages), an unanswered ping is asked
// again after this.
constexpr uint64_t kUnmeasuredProbeAgainUs = 250000;
constexpr uint64_t kMinResendProbeUs = 1000;
constexpr uint64_t kMaxResendProbeUs = 10000;
// A closing notice is taken when nothing more came from its sender for this long, while at least
// this many pings asked him.
constexpr uint64_t kSilenceUs = 600000;
constexpr uint32_t kSilenceProbes = 3;

uint32_t HeldCost(const InternalPacket& p) { return PayloadBytes(p.bitLength) + kHeldMessageOverheadBytes; }

bool IsClosingNotice(const InternalPacket& p) {
    return p.data != nullptr && p.bitLength >= 8 && p.data[0] == ID_CONN_CLOSED;
}

bool IsPing(const InternalPacket& p) {
    return p.bitLength == 40 && p.data != nullptr && p.data[0] == ID_INTERNAL_PING;
}

}  // namespace

uint32_t ReliabilityChannel::IssueProbeToken(uint64_t time) {
    lastProbeTime_ = time != 0 ? time : 1;
    probeAnswered_ = false;
    ++probesSent_;
    // Pings at a fixed pace could keep missing a sender's resends, which keep a pace of their own.
    probeJitter_ = uint16_t(TwisterNext() % 1024);
    return probes_.Issue(uint32_t(time / 1000));
}

void ReliabilityChannel::HeardPing(uint32_t token, uint64_t time) {
    // The server takes a message at once from a datagram that echoes one of its recent tokens,
    // and only then where it is in doubt (a message under a number someone else's took too, or
    // that reached it only after a later proof). So the datagrams that carry reliable messages
    // echo the last token again (see GenerateDatagram): they need no ping of their own, and a
    // resend is taken as it comes. The token is secret between the server and this end, so
    // echoing it again proves no less than the first time.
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
        // A later datagram of ours was acknowledged and this one was not: the server had it and
        // wants it proven, or lost it.
        const bool passedOver = int32_t(p->sendFrame + 1 - ackedFramesEnd_) < 0;
        if (!passedOver && int32_t(uint32_t(time) - p->sentUs) < waitedUs) continue;
        if (p->resendTime <= due) continue;
        p->resendTime = due;
        moved = true;
    }
    if (moved) WakeNow();
}

bool ReliabilityChannel::IsProofPong(const InternalPacket& p) const {
    uint32_t sentMs = 0;
    return p.bitLength == 72 && p.data != nullptr && p.data[0] == ID_INTERNAL_PONG &&
           probes_.SentAt(ReadU32(p.data + 1), sentMs);
}

uint32_t ReliabilityChannel::UnprovenReach(uint64_t time) const {
    const uint64_t elapsedUs = time > provenAtUs_ ? time - provenAtUs_ : 0;
    const uint64_t grown = 2 * uint64_t(provenRate_) * std::min<uint64_t>(elapsedUs, 10000000) / 1000000;
    return uint32_t(std::min<uint64_t>(kMaxReach, kMinReach + grown));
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
        return proven ? Standing::RivalOfProven : Standing::RivalOfSync;
    }
    return !provenSet_ || int16_t(uint16_t(number - provenLast_)) > 0 ? Standing::Fresh : Standing::Hole;
}

bool ReliabilityChannel::RunsUnproven(const InternalPacket& p, Standing standing, uint64_t time) const {
    if (!provenSet_ || p.data == nullptr || p.bitLength < 8 || p.splitCount != 0 ||
        !IsUnreliableKind(p.reliability))
        return false;
    if (standing != Standing::Fresh && standing != Standing::Hole && standing != Standing::RivalOfSync)
        return false;
    if (!IsPing(p) && !settings_->AllowsUnproven(p.data[0])) return false;
    const int16_t beyond = int16_t(uint16_t(p.messageNumber - provenLast_));
    if (beyond > 0) return uint32_t(beyond) <= UnprovenReach(time);
    return -int32_t(beyond) < int32_t(kMaxReach);
}

ReliabilityChannel::Verdict ReliabilityChannel::ServeBatch(PlayerID sender, uint64_t time,
                                                           const Limits& limits) {
    // Before any number is judged against the window's base.
    if (!receivedWindowReset_) GiveUpExpiredHoles(time);
    std::vector<InternalPacket*>& batch = work_->batch;
    for (const InternalPacket* p : batch)
        if (IsProofPong(*p)) return ServeProvenDatagram(p->messageNumber, sender, time, limits, true);
    if (assumeProven_) return ServeProvenDatagram(batch.back()->messageNumber, sender, time, limits, false);

    std::vector<Standing>& standings = work_->standings;
    standings.clear();
    auto dropAll = [&] {
        for (InternalPacket* q : batch) ReleaseRecord(q);
        batch.clear();
    };
    for (size_t i = 0; i < batch.size(); ++i) {
        Standing s = Stand(*batch[i], limits);
        // A sender writes each number once in a datagram (a resend repeats it in another).
        for (size_t k = 0; k < i && s != Standing::Breach; ++k)
            if (batch[k]->messageNumber == batch[i]->messageNumber)
                s = batch[k]->fingerprint == batch[i]->fingerprint ? Standing::Resend
                                                                   : Standing::RivalOfProven;
        if (s == Standing::Breach) {
            // Nothing of it is taken: a sender of good faith never writes such a number.
            LogHoleBreach(*batch[i], sender, time, limits);
            dropAll();
            return Verdict::Breach;
        }
        if (s == Standing::RivalOfProven) {
            // Its sender proved another message his under that number: none of it is his.
            stats_.Rejections(Rejected::RivalMessage) += uint32_t(batch.size());
            dropAll();
            return Verdict::Ok;
        }
        standings.push_back(s);
    }

    Verdict verdict = Verdict::Ok;
    std::vector<InternalPacket*>& held = work_->held;
    held.clear();
    for (size_t i = 0; i < batch.size(); ++i) {
        InternalPacket* p = batch[i];
        const Standing s = standings[i];
        if (verdict == Verdict::Breach) {
            ReleaseRecord(p);
        } else if (s == Standing::Resend) {
            Reacknowledge(p, time);
        } else if (RunsUnproven(*p, s, time)) {
            ++unprovenTaken_;
            const bool late = uint16_t(p->messageNumber - receivedBase_) > kFarAhead && !receivedWindowReset_;
            verdict = TakeMessage(p, late ? Judgement::Late : Judgement::New, s == Standing::RivalOfSync,
                                  sender, time, limits, false);
        } else if (s == Standing::Fresh) {
            held.push_back(p);
        } else {
            DropAwaitingResend(p, time);
        }
    }
    batch.clear();
    if (!held.empty()) Hold(held, time);
    return verdict;
}

ReliabilityChannel::Verdict ReliabilityChannel::ServeProvenDatagram(MessageNumberType number, PlayerID sender,
                                                                    uint64_t time, const Limits& limits,
                                                                    bool answered) {
    if (answered) probeAnswered_ = true;
    std::vector<InternalPacket*>& batch = work_->batch;
    std::vector<ProvenMessage>& proven = work_->proven;
    proven.clear();
    for (InternalPacket* p : batch) {
        SettleHeldAt(*p);
        proven.push_back(ProvenMessage{0, p, false});
    }
    batch.clear();
    if (answered) ProveUpTo(number, time, limits);
    // In the order of their numbers: what waited comes before what the answer came with.
    const MessageNumberType base = receivedWindowReset_ ? MessageNumberType(0) : receivedBase_;
    for (ProvenMessage& m : proven) m.distance = int16_t(uint16_t(m.packet->messageNumber - base));
    std::stable_sort(proven.begin(), proven.end(),
                     [](const ProvenMessage& a, const ProvenMessage& b) { return a.distance < b.distance; });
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
        const bool late = !receivedWindowReset_ && uint16_t(p->messageNumber - receivedBase_) > kFarAhead;
        if (m.waited) {
            if (s != Standing::Fresh && s != Standing::Hole) {
                ReleaseRecord(p);
                continue;
            }
            // A ping answered a proof's round trip late would measure that wait, not the link:
            // the next one is answered instead.
            if (IsPing(*p)) {
                RecordArrival(p->messageNumber, late, time);
                claims_.Took(p->messageNumber, p->fingerprint, false);
                ReleaseRecord(p);
                continue;
            }
        }
        if (s == Standing::RivalOfProven) {
            // Taken first under his number was a stranger's message: only where his own was lost
            // on the way can a guess be taken (see above). His comes in now, proven, and is taken
            // too.
            char address[PlayerID::kStringSize];
            lines_.Log(Line::StrangerTookNumber, time, sender,
                       "[warning] a message taken from %s under number %u was not its sender's",
                       sender.ToString(true, address, sizeof address), unsigned(p->messageNumber));
            CountRejected(Rejected::StrangerTookNumber);
        }
        const bool rival = s == Standing::RivalOfProven || s == Standing::RivalOfSync;
        verdict = TakeMessage(p, late ? Judgement::Late : Judgement::New, rival, sender, time, limits);
    }
    proven.clear();
    return verdict;
}

void ReliabilityChannel::SettleHeldAt(const InternalPacket& p) {
    // What waits under its number is his own copy, or a stranger's message, whose datagram is then
    // made up, all of it.
    for (size_t i = 0; i < heldForProof_.size();) {
        HeldBatch& batch = heldForProof_[i];
        bool strangers = false;
        for (size_t k = 0; k < batch.messages.size();) {
            InternalPacket* q = batch.messages[k];
            if (q->messageNumber != p.messageNumber) {
                ++k;
            } else if (q->fingerprint == p.fingerprint) {
                batch.bytes -= HeldCost(*q);
                heldForProofBytes_ -= HeldCost(*q);
                --heldForProofMessages_;
                ++stats_.duplicateMessagesReceived;
                ReleaseRecord(q);
                batch.messages.erase(batch.messages.begin() + std::ptrdiff_t(k));
            } else {
                strangers = true;
                ++k;
            }
        }
        if (strangers)
            DropHeldBatch(i, Rejected::RivalMessage);
        else
            ++i;
    }
    EraseEmptyHeldBatches();
}

bool ReliabilityChannel::IsContested(MessageNumberType number, uint32_t fingerprint) const {
    uint32_t taken = 0;
    bool proven = false;
    const uint16_t ahead = uint16_t(number - receivedBase_);
    const bool inWindow =
        !receivedWindowReset_ && ahead < receivedWindow_.Size() && receivedWindow_[ahead] == 0;
    if (inWindow && claims_.Find(number, taken, proven) && taken != fingerprint) return true;
    for (const HeldBatch& batch : heldForProof_)
        for (const InternalPacket* q : batch.messages)
            if (q->messageNumber == number && q->fingerprint != fingerprint) return true;
    return false;
}

void ReliabilityChannel::ProveUpTo(MessageNumberType number, uint64_t time, const Limits& limits) {
    // An answer overtaken by a newer one shows nothing the newer did not.
    if (provenSet_ && int16_t(uint16_t(number - provenLast_)) <= 0) return;
    const bool provenBefore = provenSet_;
    const MessageNumberType previous = provenLast_;
    if (provenSet_ && time > provenAtUs_) {
        const uint64_t rate = uint64_t(uint16_t(number - provenLast_)) * 1000000 / (time - provenAtUs_);
        provenRate_ = uint32_t(std::min<uint64_t>((provenRate_ + rate) / 2, 100000));
    }
    provenSet_ = true;
    provenLast_ = number;
    provenAtUs_ = time;
    unprovenTaken_ = 0;

    // Made up: a datagram that came before the answer with a number beyond it, or with a message
    // under a number he proved holds another.
    for (size_t i = 0; i < heldForProof_.size();) {
        bool madeUp = false;
        for (const InternalPacket* q : heldForProof_[i].messages) {
            if (int16_t(uint16_t(q->messageNumber - number)) > 0 ||
                Stand(*q, limits) == Standing::RivalOfProven) {
                madeUp = true;
                break;
            }
        }
        if (madeUp)
            DropHeldBatch(i, Rejected::UnprovenMessage);
        else
            ++i;
    }
    // His: what is alone under its number. Under a number two came under, only his resend
    // settles which is his: both go. So does a datagram next to a number that never came: his
    // datagram there was lost, and it may have held the very number a stranger's guess fills
    // now, which the answer would prove and the acknowledgement keep him from resending (a
    // datagram of his own goes only where his numbers run on into a lost one, and he resends it).
    std::vector<InternalPacket*>& contested = work_->held;
    contested.clear();
    // At most 128 messages wait, each looking for two neighbours among them.
    auto accounted = [&](MessageNumberType x) { return IsAccountedFor(x, provenBefore, previous, number); };
    for (const HeldBatch& batch : heldForProof_) {
        bool besideLost = false;
        for (const InternalPacket* q : batch.messages)
            besideLost = besideLost || !accounted(MessageNumberType(q->messageNumber - 1)) ||
                         !accounted(MessageNumberType(q->messageNumber + 1));
        for (InternalPacket* q : batch.messages) {
            if (besideLost || IsContested(q->messageNumber, q->fingerprint))
                contested.push_back(q);
            else
                work_->proven.push_back(ProvenMessage{0, q, true});
        }
    }
    // What came before the answer is settled, one way or the other.
    heldForProof_.clear();
    heldForProofMessages_ = 0;
    heldForProofBytes_ = 0;
    for (InternalPacket* q : contested) DropAwaitingResend(q, time);
    contested.clear();
}

bool ReliabilityChannel::IsAccountedFor(MessageNumberType x, bool provenBefore, MessageNumberType previous,
                                        MessageNumberType answer) const {
    // Settled by an earlier answer, or beyond this one.
    if (provenBefore && int16_t(uint16_t(x - previous)) <= 0) return true;
    if (int16_t(uint16_t(x - answer)) >= 0) return true;
    // Before anything came the window starts at 0, as in Stand.
    const uint16_t ahead = uint16_t(x - (receivedWindowReset_ ? MessageNumberType(0) : receivedBase_));
    if (ahead > kFarAhead) return true;
    if (!receivedWindowReset_ && ahead < receivedWindow_.Size() && receivedWindow_[ahead] == 0) return true;
    for (const ProvenMessage& m : work_->proven)
        if (m.packet->messageNumber == x) return true;
    for (const HeldBatch& batch : heldForProof_)
        for (const InternalPacket* q : batch.messages)
            if (q->messageNumber == x) return true;
    return false;
}

void ReliabilityChannel::Hold(std::vector<InternalPacket*>& messages, uint64_t time) {
    HeldBatch batch;
    batch.since = time;
    for (InternalPacket* p : messages) {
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
    if (batch.messages.empty()) return;
    // Not counted against the messages limit: his own are counted when they are taken, and a
    // stranger's must not use up a limit that would then refuse his. The cap bounds what waits;
    // over it, the datagram reaching furthest goes: the sender's own come right after what he
    // has proven, a stranger's guesses anywhere up to the hole limit.
    const MessageNumberType reference = provenSet_ ? provenLast_ : receivedBase_;
    auto furthest = [reference](const HeldBatch& b) {
        int32_t most = INT16_MIN;
        for (const InternalPacket* q : b.messages)
            most = std::max<int32_t>(most, int16_t(uint16_t(q->messageNumber - reference)));
        return most;
    };
    auto over = [&] {
        return heldForProofMessages_ + batch.messages.size() > kHeldMessagesMax ||
               heldForProofBytes_ + batch.bytes > kHeldBytesMax;
    };
    while (!heldForProof_.empty() && over()) {
        size_t worst = 0;
        for (size_t i = 1; i < heldForProof_.size(); ++i)
            if (furthest(heldForProof_[i]) > furthest(heldForProof_[worst])) worst = i;
        if (furthest(batch) >= furthest(heldForProof_[worst])) break;
        DropHeldBatch(worst, Rejected::UnprovenMessage);
    }
    if (over()) {
        stats_.Rejections(Rejected::UnprovenMessage) += uint32_t(batch.messages.size());
        for (InternalPacket* p : batch.messages) ReleaseRecord(p);
        return;
    }
    heldForProofMessages_ += uint32_t(batch.messages.size());
    heldForProofBytes_ += batch.bytes;
    heldForProof_.push_back(std::move(batch));
}

void ReliabilityChannel::DropAwaitingResend(InternalPacket* p, uint64_t time) {
    CountRejected(Rejected::UnprovenMessage);
    // Only a reliable message comes again; until it may, ping often, so that it comes with an
    // answer.
    if (IsReliableKind(p->reliability)) {
        resendAwaitedUntil_ = std::max(resendAwaitedUntil_, time + kHeldLifetimeUs);
        const auto end = awaited_.begin() + awaitedCount_;
        if (std::find(awaited_.begin(), end, p->messageNumber) == end) {
            if (awaitedCount_ == kAwaitedKept) {
                std::move(awaited_.begin() + 1, awaited_.end(), awaited_.begin());
                --awaitedCount_;
            }
            awaited_[awaitedCount_++] = p->messageNumber;
        }
    }
    ReleaseRecord(p);
}

void ReliabilityChannel::PruneAwaitedResends() {
    uint32_t kept = 0;
    for (uint32_t i = 0; i < awaitedCount_; ++i) {
        const MessageNumberType number = awaited_[i];
        const uint16_t ahead = uint16_t(number - receivedBase_);
        const bool missing = receivedWindowReset_ || (ahead <= kFarAhead ? ahead >= receivedWindow_.Size() ||
                                                                               receivedWindow_[ahead] != 0
                                                                         : IsGivenUp(number));
        if (missing) awaited_[kept++] = number;
    }
    awaitedCount_ = kept;
    if (kept == 0) resendAwaitedUntil_ = 0;
}

void ReliabilityChannel::DropHeldBatch(size_t index, Rejected reason) {
    HeldBatch& batch = heldForProof_[index];
    stats_.Rejections(reason) += uint32_t(batch.messages.size());
    for (InternalPacket* p : batch.messages) ReleaseRecord(p);
    heldForProofMessages_ -= uint32_t(batch.messages.size());
    heldForProofBytes_ -= batch.bytes;
    heldForProof_.erase(heldForProof_.begin() + std::ptrdiff_t(index));
}

void ReliabilityChannel::EraseEmptyHeldBatches() {
    heldForProof_.erase(std::remove_if(heldForProof_.begin(), heldForProof_.end(),
                                       [](const HeldBatch& b) { return b.messages.empty(); }),
                        heldForProof_.end());
}

void ReliabilityChannel::ServeHeld(PlayerID remote, uint64_t time) {
    if (role_ != WireRole::Server) return;
    ForgetOldGivenUp(time);
    if (awaitedCount_ != 0) PruneAwaitedResends();
    for (size_t i = 0; i < heldForProof_.size();) {
        HeldBatch& batch = heldForProof_[i];
        if (time <= batch.since) {
            ++i;
            continue;
        }
        const uint64_t age = time - batch.since;
        if (time >= lastArrivalUs_ + kSilenceUs && probesSent_ - probesAtLastArrival_ >= kSilenceProbes) {
            // Nothing came from its sender for a while, not even an answer to our pings: he has
            // gone, and his notice stands. The rest of the datagram stays unproven.
            const auto notice = std::find_if(batch.messages.begin(), batch.messages.end(),
                                             [](const InternalPacket* q) { return IsClosingNotice(*q); });
            if (notice != batch.messages.end()) {
                InternalPacket* p = *notice;
                batch.bytes -= HeldCost(*p);
                heldForProofBytes_ -= HeldCost(*p);
                --heldForProofMessages_;
                batch.messages.erase(notice);
                DropHeldBatch(i, Rejected::UnprovenMessage);
                const Limits limits{settings_->GetMessageHoleLimit(), settings_->GetMessagesLimit(),
                                    settings_->GetAcksLimit()};
                const Standing s = Stand(*p, limits);
                if (s == Standing::Fresh) {
                    const bool late =
                        !receivedWindowReset_ && uint16_t(p->messageNumber - receivedBase_) > kFarAhead;
                    TakeMessage(p, late ? Judgement::Late : Judgement::New, false, remote, time, limits,
                                false);
                } else {
                    ReleaseRecord(p);
                }
                continue;
            }
        }
        if (age > kHeldLifetimeUs)
            DropHeldBatch(i, Rejected::UnprovenMessage);
        else
            ++i;
    }
}

bool ReliabilityChannel::WantsProbe(uint64_t time) const {
    const uint64_t due = NextProbeTime();
    return due != UINT64_MAX && time >= due && time != lastProbeTime_;
}

uint64_t ReliabilityChannel::NextProbeTime() const {
    if (role_ != WireRole::Server) return UINT64_MAX;
    const bool held = !heldForProof_.empty();
    const bool resendAwaited = resendAwaitedUntil_ > lastProbeTime_;
    const bool stale = provenSet_ && unprovenTaken_ >= kUnprovenBeforeProbe;
    if (!held && !resendAwaited && !stale) return UINT64_MAX;
    const uint64_t roundTrip = uint64_t(pingBasisMs_) * 1000;
    uint64_t interval = kProbeGapUs;
    const uint64_t measured = pingMeasured_ ? uint64_t(measuredPingMs_) * 1000 : roundTrip;
    if (resendAwaited)
        interval =
            std::clamp(measured / 4, kMinResendProbeUs, kMaxResendProbeUs) * (512 + probeJitter_) / 1024;
    else if (!probeAnswered_)
        interval = pingMeasured_ ? std::clamp(roundTrip * 3 / 2, kMinProbeAgainUs, kMaxProbeAgainUs)
                                 : kUnmeasuredProbeAgainUs;
    return lastProbeTime_ == 0 ? 0 : lastProbeTime_ + interval;
}

uint64_t ReliabilityChannel::ProofWakeTime() const {
    if (role_ != WireRole::Server) return UINT64_MAX;
    uint64_t wake = NextProbeTime();
    for (const HeldBatch& batch : heldForProof_) {
        wake = std::min(wake, batch.since + kHeldLifetimeUs + 1);
        for (const InternalPacket* q : batch.messages)
            if (IsClosingNotice(*q))
                wake = std::min(wake, std::max(batch.since, lastArrivalUs_) + kSilenceUs);
    }
    return wake;
}

}  // namespace velt
