// Receiving side of the reliability channel: acknowledgements, the window of received message
// numbers, reassembly, sequencing and ordering, and the server's flood limits.
#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/ReliabilityChannel.h"
#include "net/wire/ReliabilityChannelInternal.h"

namespace velt {

namespace {

constexpr uint32_t kWindowMs = 1001;
constexpr uint32_t kReceivedWindowCapacity = 512;
// Given-up numbers remembered per connection; a sender that opens more holes than this loses
// the late arrivals of the oldest ones (taken for duplicates, as a window without memory would).
constexpr size_t kGivenUpMemory = 8192;
// And for how long: a reliable message still unacknowledged this long after its hole was given
// up belongs to a link its sender has given up too, and every number remembered is one under
// which anyone's message would be taken.
constexpr uint32_t kGivenUpLifetimeTimeouts = 2;
// The server gives a hole up after this at most (the timeout, if shorter). Its sender's numbers
// move on with every answer to our pings, which come often while something waits for his proof:
// holes kept for a whole timeout would let them run past the hole limit, and his own datagrams
// would read as a breach. His message under a given-up number is still taken, on his proof.
constexpr uint32_t kServerHoleLifetimeMs = 2000;
// An ordered stream that has waited this many timeouts for one index will not get it (see
// SkipStalledOrderedIndex).
constexpr uint64_t kOrderedStallTimeouts = 2;
// How far beyond the awaited index a stalled stream may move on to (see SkipStalledOrderedIndex).
constexpr uint64_t kOrderedSkipReach = 64;

// The given-up numbers are sorted by their distance from the oldest (see RememberGivenUp).
template <class Entries>
auto FindGivenUp(Entries& givenUp, MessageNumberType number) {
    if (givenUp.empty()) return givenUp.end();
    const MessageNumberType front = givenUp.front().number;
    const uint16_t key = uint16_t(number - front);
    const auto it = std::lower_bound(givenUp.begin(), givenUp.end(), key, [front](const auto& e, uint16_t k) {
        return uint16_t(e.number - front) < k;
    });
    return it != givenUp.end() && it->number == number ? it : givenUp.end();
}

// Closes the one-second window once it has run out and returns the count of the last closed
// one, which is what the limits are compared against.
uint32_t RollWindow(uint32_t& start, uint32_t& count, uint32_t& lastCount, uint32_t nowMs) {
    if (uint32_t(nowMs - start) >= kWindowMs) {
        lastCount = count;
        count = 0;
        start = nowMs;
    }
    return lastCount;
}

}  // namespace

bool ReliabilityChannel::ProcessDatagram(const uint8_t* buffer, uint32_t length, PlayerID sender,
                                         uint64_t time, bool& limitBreached, ChannelObservers observers) {
    limitBreached = false;
    if (buffer == nullptr || length < 2) return true;
    // Acks to send, acks received and delivered messages all change what the next Update does.
    WakeNow();

    uint8_t plain[kMaxDatagramBytes + DatagramCipher::kCipherGrowthBytes + 7];
    uint32_t size = length;
    const uint8_t* bytes = Decipher(buffer, length, plain, sizeof plain, size);
    if (bytes == nullptr) {
        ++stats_.packetsReceivedBad;
        stats_.bitsReceivedBad += uint64_t(length) * 8;
        return false;
    }
    ++stats_.packetsReceived;
    stats_.bitsReceived += uint64_t(length) * 8;

    // Read once per datagram: the main thread may publish new values at any moment.
    const Limits limits{settings_->GetMessageHoleLimit(), settings_->GetMessagesLimit(),
                        settings_->GetAcksLimit()};
    if (role_ == WireRole::Server) ServeHeld(sender, time);
    BitStream stream(bytes, size, false);
    const DatagramRead read{sender,
                            time,
                            observers,
                            datagramsHandled_,
                            reader_.Rejections().Total(),
                            reader_.Rejections().refusedSplit};
    const AckBlockResult acks = reader_.ReadAckBlock(stream, work_->incomingAcks);
    if (acks == AckBlockResult::Bad) {
        limitBreached = RefuseRest(read, false, false, limits);
        return limitBreached;
    }
    return role_ == WireRole::Server ? ServeDatagram(stream, acks, read, limits, limitBreached)
                                     : HandleDatagram(stream, acks, read, limits, limitBreached);
}

const uint8_t* ReliabilityChannel::Decipher(const uint8_t* buffer, uint32_t length, uint8_t* plain,
                                            uint32_t capacity, uint32_t& size) {
    if (!cipher_) return buffer;
    if (length > capacity) return nullptr;
    std::memcpy(plain, buffer, length);
    uint32_t out = 0;
    if (!cipher_->Decrypt(plain, length, out) || out > length) return nullptr;
    size = out;
    return plain;
}

bool ReliabilityChannel::RefuseRest(const DatagramRead& read, bool messages, bool carried,
                                    const Limits& limits) {
    // Refused input counts towards the messages limit as good messages do, and so does a datagram
    // that carried nothing usable: a sender cannot get through more of it than of anything else.
    // It has a window of its own, though: anyone can write a player's address on a datagram, and
    // refusing theirs must not crowd out what the player sends himself.
    uint32_t refused = reader_.Rejections().Total() - read.refusedBefore;
    if (messages) stats_.invalidMessagesReceived += refused;
    if (reader_.Rejections().refusedSplit != read.splitsBefore)
        lines_.Log(Line::RefusedSplit, read.time, read.sender,
                   "[warning] dropping a split packet from client");
    if (!carried && refused == 0) refused = 1;
    return refused != 0 && CountMessages(refused, true, read.sender, read.time, limits);
}

InternalPacket* ReliabilityChannel::ReadMessage(BitStream& stream, const DatagramRead& read) {
    if (!ReliabilityWireReader::MoreMessages(stream)) return nullptr;
    InternalPacket* p = reader_.ReadMessageHeader(stream, read.time, work_->records);
    if (!p) return nullptr;
    p->fingerprint = NumberClaims::Fingerprint(*p);
    for (ChannelMessageObserver* o : read.observers)
        o->OnInternalMessage(*p, read.frame, read.sender, read.time, false);
    return p;
}

bool ReliabilityChannel::HandleDatagram(BitStream& stream, AckBlockResult acks, const DatagramRead& read,
                                        const Limits& limits, bool& limitBreached) {
    bool carried = acks == AckBlockResult::Read;
    if (carried) {
        const AckVerdict verdict = ProcessAcks(read.sender, read.time, limits);
        if (verdict == AckVerdict::DropDatagram) {
            limitBreached = true;
            return true;
        }
        limitBreached = verdict == AckVerdict::DropRestOfAcks;
    }
    while (InternalPacket* p = ReadMessage(stream, read)) {
        carried = true;
        if (HandleMessage(p, read.sender, read.time, limits) == Verdict::Breach) {
            limitBreached = true;
            break;
        }
    }
    if (RefuseRest(read, true, carried, limits)) limitBreached = true;
    ++datagramsHandled_;
    return carried || limitBreached;
}

bool ReliabilityChannel::ServeDatagram(BitStream& stream, AckBlockResult acks, const DatagramRead& read,
                                       const Limits& limits, bool& limitBreached) {
    // Only a datagram with an answer to one of our pings is shown to be its sender's (ProofRule.h):
    // so its messages are all read before its acknowledgements count.
    bool carried = acks == AckBlockResult::Read;
    std::vector<InternalPacket*>& batch = work_->batch;
    batch.clear();
    while (InternalPacket* p = ReadMessage(stream, read)) {
        carried = true;
        batch.push_back(p);
    }
    const BatchProof proof = ProveBatch(read.time);
    const bool proven = proof.proven;
    if (acks == AckBlockResult::Read && proven) {
        const AckVerdict verdict = ProcessAcks(read.sender, read.time, limits);
        if (verdict == AckVerdict::DropDatagram || verdict == AckVerdict::NotOurs) {
            for (InternalPacket* q : batch) ReleaseRecord(q);
            batch.clear();
            limitBreached = verdict == AckVerdict::DropDatagram || RefuseRest(read, false, true, limits) ||
                            CountMessages(1, true, read.sender, read.time, limits);
            return true;
        }
        limitBreached = verdict == AckVerdict::DropRestOfAcks;
    } else if (acks == AckBlockResult::Read) {
        CountRejected(Rejected::UnprovenAcks);
    }
    for (DatagramProof::Ping* ping : proof_.Answered()) {
        AcknowledgeCarried(*ping, read.time);
        planner_.OnAnswer(ping->sentUs, ping->aimedAtUs, read.time, proof.asks);
    }
    if (!batch.empty() && ServeBatch(read.sender, read.time, limits, proven) == Verdict::Breach)
        limitBreached = true;
    if (RefuseRest(read, true, carried, limits)) limitBreached = true;
    ++datagramsHandled_;
    return carried || limitBreached;
}

ReliabilityChannel::BatchProof ReliabilityChannel::ProveBatch(uint64_t time) {
    const std::vector<InternalPacket*>& batch = work_->batch;
    proof_.SetLifetime(DatagramProof::LifetimeFor(planner_.RoundTripUs()));
    const bool answered = proof_.Prove(batch, time);
    const bool proven = answered || assumeProven_;
    // The game's messages keep the pings going; the transport's own (handshake, keep-alives,
    // static data, answers) do not.
    const bool content =
        std::any_of(batch.begin(), batch.end(), [](const InternalPacket* q) { return IsGameMessage(*q); });
    const bool asks = std::any_of(batch.begin(), batch.end(),
                                  [](const InternalPacket* q) { return !DatagramProof::IsAnswer(*q); });
    // An answer that proved nothing asks for a ping as a message does: a peer that echoes a
    // token it has long held sends nothing else with its acknowledgements.
    planner_.OnArrival(time, proven, content, asks || (!proven && !batch.empty()));
    if (answered && proof_.Echoed()) planner_.OnEcho(proof_.ProvingSentUs(), time);
    return BatchProof{proven, asks};
}

bool ReliabilityChannel::AcksNameSentNumbers() const {
    const MessageNumberType next = messageNumber_;
    // How far back a number may lie and still be one we sent: all of them once the numbers have
    // wrapped (half the circle, beyond which "back" reads as "ahead"), else those since the start.
    const uint32_t sentBack = numbersWrapped_ ? kFarAhead - 1 : uint32_t(next);
    auto sent = [&](MessageNumberType n) {
        const uint16_t back = uint16_t(next - n);
        return back >= 1 && back <= sentBack;
    };
    for (uint32_t r = 0; r < work_->incomingAcks.Size(); ++r) {
        const MessageNumberType min = work_->incomingAcks[r].minIndex;
        const MessageNumberType max = work_->incomingAcks[r].maxIndex;
        // Both ends sent and the range not across the next number (min <= max as read).
        if (!sent(min) || !sent(max) || uint16_t(next - min) < uint16_t(next - max)) return false;
    }
    return true;
}

ReliabilityChannel::AckVerdict ReliabilityChannel::ProcessAcks(PlayerID sender, uint64_t time,
                                                               const Limits& limits) {
    const bool server = role_ == WireRole::Server;
    const uint32_t nowMs = uint32_t(time / 1000);
    // Every range is checked before any is taken: a datagram refused for one keeps them all out.
    for (uint32_t r = 0; server && r < work_->incomingAcks.Size(); ++r) {
        const uint32_t width =
            uint32_t(work_->incomingAcks[r].maxIndex) - uint32_t(work_->incomingAcks[r].minIndex);
        if (int64_t(width) > int64_t(limits.holeLimit)) {
            char address[PlayerID::kStringSize];
            lines_.Log(Line::AckRangeHole, time, sender,
                       "[warning] client exceeded 'messageholelimit' (1) %s (%d) Limit: %d",
                       sender.ToString(true, address, sizeof address), int(width), int(limits.holeLimit));
            return AckVerdict::DropDatagram;
        }
    }
    // Only a datagram written with our traffic in view can acknowledge what we sent; a number we
    // never sent shows one that was not, and nothing else in it is taken either.
    if (server && !AcksNameSentNumbers()) {
        CountRejected(Rejected::AckOfUnsentNumber);
        return AckVerdict::NotOurs;
    }
    // Only an acknowledgement of a newer datagram than any before shows more of them lost: the
    // walk for overtaken messages is made for those alone, not for every datagram.
    const uint32_t ackedFramesBefore = ackedFramesEnd_;
    for (uint32_t r = 0; r < work_->incomingAcks.Size(); ++r) {
        const MessageNumberType min = work_->incomingAcks[r].minIndex;
        const MessageNumberType max = work_->incomingAcks[r].maxIndex;
        const uint32_t width = uint32_t(max) - uint32_t(min);
        const uint32_t matched = AcknowledgeRange(min, max, time);
        stats_.acksReceived += matched;
        stats_.duplicateAcksReceived += width + 1 - matched;
        stats_.acksWindowCount += width + 1;
        NoteAckMatched(matched, time);

        const uint32_t perSecond =
            RollWindow(stats_.acksWindowStart, stats_.acksWindowCount, stats_.acksLastSecond, nowMs);
        if (server && int64_t(perSecond) > int64_t(limits.acksLimit)) {
            char address[PlayerID::kStringSize];
            lines_.Log(Line::AcksLimit, time, sender,
                       "[warning] client exceeded 'ackslimit' %s (%d) Limit: %d/sec",
                       sender.ToString(true, address, sizeof address), int(perSecond), int(limits.acksLimit));
            // The messages after them are still read: they have a limit of their own, and acks
            // written by someone else must not keep the player's own messages out.
            if (ackedFramesEnd_ != ackedFramesBefore) ResendOvertaken(time);
            return AckVerdict::DropRestOfAcks;
        }
    }
    if (ackedFramesEnd_ != ackedFramesBefore) ResendOvertaken(time);
    return AckVerdict::Ok;
}

void ReliabilityChannel::NoteAckMatched(uint32_t matched, uint64_t time) {
    // Only an ack of something that awaited one shows the other side alive: ranges that match
    // nothing anyone can write, with a player's address on them, long after he is gone.
    if (resendTree_.IsEmpty())
        lastAckTime_ = 0;
    else if (matched != 0)
        lastAckTime_ = time ? time : 1;
}

uint32_t ReliabilityChannel::AcknowledgeRange(MessageNumberType min, MessageNumberType max, uint64_t time) {
    using PageType = decltype(resendTree_)::PageType;
    const PageType* page = resendTree_.GetRoot();
    if (!page) return 0;
    // Down to the leaf that would hold min (key i of an inner page is the smallest key under
    // child i + 1), then along the leaf chain to max: the cost follows the messages waiting in
    // the range, not the range's width.
    while (!page->isLeaf) {
        int32_t child = 0;
        while (child < page->size && !(min < page->keys[child])) ++child;
        page = page->children[child];
    }
    work_->acked.Clear(true);
    int32_t i = 0;
    while (i < page->size && page->keys[i] < min) ++i;
    for (bool done = false; page && !done; page = page->next, i = 0) {
        for (; i < page->size; ++i) {
            if (page->keys[i] > max) {
                done = true;
                break;
            }
            work_->acked.Insert(page->keys[i]);
        }
    }
    // The tree is changed only after the walk: deleting rebalances pages under the cursor.
    for (uint32_t k = 0; k < work_->acked.Size(); ++k) {
        InternalPacket* p = nullptr;
        resendTree_.Delete(work_->acked[k], p);
        p->resendTime = 0;  // released when it reaches the front of the resend queue
        if (int32_t(p->sendFrame + 1 - ackedFramesEnd_) > 0) {
            ackedFramesEnd_ = p->sendFrame + 1;
            ackedSentUs_ = p->sentUs;
        }
        if (time >= measureStart_ && p->measureEpoch == measureEpoch_) ++measureAcks_;
    }
    // Acks mostly come in sending order, so the records just acknowledged usually lead the
    // resend queue: released now, while they are in the cache, rather than by the next
    // datagram built, which would fetch each again only to find it acknowledged.
    while (!resendQueue_.IsEmpty() && resendQueue_.Peek()->resendTime == 0) ReleaseRecord(resendQueue_.Pop());
    return work_->acked.Size();
}

void ReliabilityChannel::ResendOvertaken(uint64_t time) {
    // A lost message would otherwise wait for its resend delay, three pings with floors, while
    // the acknowledgement of a datagram sent after it already shows the peer receiving. Each
    // send of a message is brought forward at most once this way (its resend goes in a newer
    // datagram than any acknowledged so far), so nothing goes out more often than the loss
    // needs. A datagram overtaken on the way would look lost too: one sent less than a quarter
    // of a ping before the acknowledged one is left to its timer.
    const int32_t reorderWindowUs = int32_t(std::min<uint32_t>(pingBasisMs_, 1u << 20) * 250);
    const uint64_t due = time != 0 ? time : 1;  // 0 marks an acknowledged record
    bool moved = false;
    // The resend queue is in the order of the last sends, so the overtaken ones lead it. The walk
    // is bounded: a datagram's acknowledgements cost little however much awaits a resend, and
    // what lies beyond is reached once the ones ahead of it have gone out again.
    const uint32_t end = std::min<uint32_t>(resendQueue_.Size(), kMaxOvertakenWalk);
    for (uint32_t i = 0; i < end; ++i) {
        InternalPacket* p = resendQueue_[i];
        if (p->resendTime == 0) continue;
        if (int32_t(p->sendFrame + 1 - ackedFramesEnd_) >= 0) break;
        if (int32_t(ackedSentUs_ - p->sentUs) < reorderWindowUs) break;
        if (p->resendTime <= due) continue;
        p->resendTime = due;
        moved = true;
    }
    if (moved) WakeNow();
}

ReliabilityChannel::Judgement ReliabilityChannel::Judge(const InternalPacket& p, const Limits&) const {
    const MessageNumberType number = p.messageNumber;
    // A fresh window starts at 0 (see TakeMessage, which clears it first).
    const MessageNumberType base = receivedWindowReset_ ? MessageNumberType(0) : receivedBase_;
    const uint32_t size = receivedWindowReset_ ? 0 : receivedWindow_.Size();
    const uint16_t ahead = uint16_t(number - base);
    const bool behind = ahead > kFarAhead;
    // A number whose hole was given up is new, however far behind the base.
    if (behind && IsGivenUp(number)) return Judgement::Late;
    if (behind || (ahead < size && receivedWindow_[ahead] == 0))
        return claims_.IsRival(number, p.fingerprint) ? Judgement::Rival : Judgement::Resend;
    return Judgement::New;
}

void ReliabilityChannel::LogHoleBreach(const InternalPacket& p, PlayerID sender, uint64_t time,
                                       const Limits& limits) {
    const int16_t hole = int16_t(uint16_t(p.messageNumber - receivedBase_));
    char address[PlayerID::kStringSize];
    lines_.Log(Line::MessageHole, time, sender,
               "[warning] client exceeded 'messageholelimit' (2) %s (%d) Limit: %d",
               sender.ToString(true, address, sizeof address), int(hole), int(limits.holeLimit));
}

void ReliabilityChannel::OpenReceivedWindow() {
    if (!receivedWindowReset_) return;
    receivedWindow_.ClearAndForceAllocation(kReceivedWindowCapacity);
    receivedBase_ = 0;
    receivedWindowReset_ = false;
    givenUp_.clear();
    claims_.Clear();
}

void ReliabilityChannel::RecordArrival(MessageNumberType number, bool late, uint64_t time) {
    if (late)
        TakeGivenUp(number);
    else
        MarkReceived(number, time);
    GiveUpExpiredHoles(time);
}

void ReliabilityChannel::GiveUpExpiredHoles(uint64_t time) {
    while (!receivedWindow_.IsEmpty() && receivedWindow_.Peek() < time) {
        if (receivedWindow_.Pop() != 0) RememberGivenUp(receivedBase_, time);
        AdvanceReceivedBase();
    }
    if (receivedWindow_.AllocationSize() > kReceivedWindowCapacity &&
        receivedWindow_.Size() < receivedWindow_.AllocationSize() / 3)
        receivedWindow_.Compress();
}

uint32_t ReliabilityChannel::HoleLifetimeMs() const {
    return role_ == WireRole::Server ? std::min(timeoutMs_, kServerHoleLifetimeMs) : timeoutMs_;
}

void ReliabilityChannel::MarkReceived(MessageNumberType number, uint64_t time) {
    const uint16_t ahead = uint16_t(number - receivedBase_);
    const uint32_t size = receivedWindow_.Size();
    uint64_t giveUp = time + uint64_t(HoleLifetimeMs()) * 1000;
    if (giveUp == 0) giveUp = 1;  // 0 marks "received"
    if (ahead == 0) {
        if (!receivedWindow_.IsEmpty()) receivedWindow_.Pop();
        AdvanceReceivedBase();
    } else if (ahead >= size) {
        while (receivedWindow_.Size() < ahead) receivedWindow_.Push(giveUp);
        receivedWindow_.Push(0);
    } else {
        receivedWindow_[ahead] = 0;
    }
}

uint64_t ReliabilityChannel::HoleOpenedAt(MessageNumberType number) const {
    if (receivedWindowReset_) return 0;
    const uint16_t ahead = uint16_t(number - receivedBase_);
    if (ahead >= receivedWindow_.Size()) return 0;
    const uint64_t giveUp = receivedWindow_[ahead];
    const uint64_t lifetimeUs = uint64_t(HoleLifetimeMs()) * 1000;
    return giveUp == 0 || giveUp <= lifetimeUs ? 0 : giveUp - lifetimeUs;
}

void ReliabilityChannel::AdvanceReceivedBase() {
    ++receivedBase_;
    // Once 32768 behind the base a number reads as ahead of it, and later as a new message: a
    // given-up entry for it must be gone by then, or a duplicate of that new message would match.
    if (!givenUp_.empty() && uint16_t(receivedBase_ - givenUp_.front().number) >= kFarAhead)
        givenUp_.erase(givenUp_.begin());
}

void ReliabilityChannel::RememberGivenUp(MessageNumberType number, uint64_t time) {
    if (givenUp_.size() >= kGivenUpMemory) givenUp_.erase(givenUp_.begin());
    givenUp_.push_back(GivenUp{number, uint32_t(time / 1000)});
}

void ReliabilityChannel::ForgetOldGivenUp(uint64_t time) {
    const uint32_t lifetimeMs =
        kGivenUpLifetimeTimeouts * std::max<uint32_t>(timeoutMs_, TransportSettings::kDefaultPlayerTimeoutMs);
    const uint32_t nowMs = uint32_t(time / 1000);
    size_t old = 0;
    while (old < givenUp_.size() && int32_t(nowMs - givenUp_[old].atMs) > int32_t(lifetimeMs)) ++old;
    if (old != 0) givenUp_.erase(givenUp_.begin(), givenUp_.begin() + std::ptrdiff_t(old));
}

bool ReliabilityChannel::IsGivenUp(MessageNumberType number) const {
    return FindGivenUp(givenUp_, number) != givenUp_.end();
}

void ReliabilityChannel::TakeGivenUp(MessageNumberType number) {
    const auto it = FindGivenUp(givenUp_, number);
    if (it != givenUp_.end()) givenUp_.erase(it);
}

void ReliabilityChannel::QueueAck(MessageNumberType number, uint64_t time, bool answerLikely) {
    // The first acknowledgement to wait sets when they go, even alone (see SetAckHold): the
    // transport's own messages and resends get no answer to ride on.
    if (ackList_.Size() == 0) acksDue_ = answerLikely ? time + ackHoldUs_ : time;
    ackList_.Insert(number);
}

void ReliabilityChannel::Reacknowledge(InternalPacket* p, uint64_t time) {
    // Acknowledged again: its sender is resending because our ack got lost.
    if (IsReliableKind(p->reliability)) {
        QueueAck(p->messageNumber, time, false);
        ++stats_.acksSent;
    }
    ++stats_.duplicateMessagesReceived;
    ReleaseRecord(p);
}

ReliabilityChannel::Verdict ReliabilityChannel::HandleMessage(InternalPacket* p, PlayerID sender,
                                                              uint64_t time, const Limits& limits) {
    const Judgement judgement = Judge(*p, limits);
    if (judgement == Judgement::Resend) {
        Reacknowledge(p, time);
        return Verdict::Ok;
    }
    // The client takes a rival: which of the two its peer wrote is unknown, and a stranger
    // could have had a message delivered anyway, under a number of his own.
    return TakeMessage(p, judgement, judgement == Judgement::Rival, sender, time, limits);
}

ReliabilityChannel::Verdict ReliabilityChannel::TakeMessage(InternalPacket* p, Judgement judgement,
                                                            bool rival, PlayerID sender, uint64_t time,
                                                            const Limits& limits) {
    if (judgement == Judgement::Breach) {
        LogHoleBreach(*p, sender, time, limits);
        ReleaseRecord(p);
        return Verdict::Breach;
    }
    OpenReceivedWindow();
    ++stats_.messagesReceived;
    // A message refused by a limit is neither acknowledged nor recorded as received: it leaves
    // nothing behind, and a sender of good faith resends it once the limit lets it through. The
    // server's own pings ask for the answers, as often as others' made-up messages make it ask:
    // they do not count.
    const bool answer = role_ == WireRole::Server && IsAnswerToPing(*p);
    if ((!answer && CountMessages(1, false, sender, time, limits)) ||
        RefusesHolding(*p, sender, time, limits)) {
        ReleaseRecord(p);
        return Verdict::Breach;
    }
    // A rival's number is in the window already.
    if (!rival) RecordArrival(p->messageNumber, judgement == Judgement::Late, time);
    const bool onWord = p->proof == InternalPacket::Proof::OnWord;
    claims_.Took(p->messageNumber, p->fingerprint, rival, onWord);
    NoteTaken(*p);
    // What was taken on another datagram's word is acknowledged once his own copy comes: were it a
    // stranger's, an acknowledgement would stop his client resending his own, which outranks it.
    if (IsReliableKind(p->reliability) && !onWord) {
        // The user may answer a message of its own within the hold; a keep-alive is nobody's.
        const bool forUser =
            p->data != nullptr && p->data[0] >= kFirstUserVisibleIdentifier && p->data[0] != ID_KEEP_ALIVE;
        QueueAck(p->messageNumber, time, forUser);
        ++stats_.acksSent;
    }

    if (p->splitCount > 0) {
        // A stale piece of a sequenced message can never be delivered, and neither can the
        // rest of its message: drop them all now rather than hold them.
        if (IsSequencedKind(p->reliability) && IsOlderSequenced(*p)) {
            ++stats_.sequencedOutOfOrder;
            for (uint32_t i = 0; i < splitChannels_.Size(); ++i) {
                if (splitChannels_[i]->id == p->splitId) {
                    DropSplitChannel(i);
                    break;
                }
            }
            ReleaseRecord(p);
            return Verdict::Ok;
        }
        p = AddSplitPiece(p, time);
        if (!p) return Verdict::Ok;
    }
    return Deliver(p, sender, time, limits);
}

bool ReliabilityChannel::RefusesHolding(const InternalPacket& p, PlayerID sender, uint64_t time,
                                        const Limits& limits) {
    if (p.splitCount > 0) {
        ExpireUnreliableSplits(time);
        const uint32_t cost = PayloadBytes(p.bitLength) + kHeldMessageOverheadBytes;
        const uint32_t cap = settings_->GetReassemblyCapBytes();
        if (uint64_t(reassemblyBytes_) + cost <= cap) return false;
        char address[PlayerID::kStringSize];
        lines_.Log(Line::SplitBytes, time, sender,
                   "[warning] Too many split message bytes from player %s (%u) Limit: %u",
                   sender.ToString(true, address, sizeof address), unsigned(reassemblyBytes_ + cost),
                   unsigned(cap));
        return true;
    }
    if (p.reliability != RELIABILITY_RELIABLE_ORDERED || p.orderingChannel >= NUMBER_OF_ORDERED_STREAMS)
        return false;
    auto ahead = [&] {
        return int16_t(uint16_t(p.orderingIndex - uint16_t(streams_[p.orderingChannel].orderedReadPosition)));
    };
    // The awaited message itself is never held, and ends any wait rather than a give-up.
    if (ahead() == 0) return false;
    SkipStalledOrderedIndex(p.orderingChannel, time);
    return ahead() > 0 && RefusesOrderedHold(p, sender, limits);
}

bool ReliabilityChannel::CountMessages(uint32_t n, bool refused, PlayerID sender, uint64_t time,
                                       const Limits& limits) {
    uint32_t& start = refused ? refusedWindowStart_ : stats_.messagesWindowStart;
    uint32_t& count = refused ? refusedWindowCount_ : stats_.messagesWindowCount;
    uint32_t& lastCount = refused ? refusedLastSecond_ : stats_.messagesLastSecond;
    const uint32_t startBefore = start;
    count += n;
    const uint32_t lastClosed = RollWindow(start, count, lastCount, uint32_t(time / 1000));
    if (role_ != WireRole::Server) return false;
    // The window running now counts too: waiting for it to close would let a burst of a whole
    // second through before the limit noticed it.
    const uint32_t perSecond = std::max(lastClosed, count);
    if (int64_t(perSecond) <= int64_t(limits.messagesLimit)) return false;
    char address[PlayerID::kStringSize];
    lines_.Log(Line::MessagesLimit, time, sender,
               "[warning] client exceeded 'messageslimit' %s (%d) Limit: %d/sec",
               sender.ToString(true, address, sizeof address), int(perSecond), int(limits.messagesLimit));
    // What is refused does not count: the limit lets a sender's resends in as soon as there is
    // room again, rather than keep refusing a sender who is still catching up.
    (start == startBefore ? count : lastCount) -= n;
    return true;
}

// A report far ahead of the stream, taken though not its sender's (a stranger's guess into the
// numbers of a datagram of his that was lost, see ProofRule.h), must not make
// every report of the sender's own read as stale: a report moves the stream only a few indices on
// at once, or next to one such leap before it (the sender's own after a long loss, whose next
// report follows it).
bool ReliabilityChannel::MovesSequencedStream(Stream& stream, OrderingIndexType index) {
    constexpr int16_t kStep = 8;
    if (int16_t(uint16_t(index - stream.sequencedReadIndex)) <= kStep) return true;
    const int16_t afterLeap = int16_t(uint16_t(index - stream.sequencedLeap));
    if (stream.sequencedLeapSet && afterLeap > 0 && afterLeap <= kStep) return true;
    stream.sequencedLeap = index;
    stream.sequencedLeapSet = true;
    return false;
}

bool ReliabilityChannel::IsOlderSequenced(const InternalPacket& p) const {
    if (p.orderingChannel >= NUMBER_OF_ORDERED_STREAMS) return false;
    const uint16_t behind = uint16_t(streams_[p.orderingChannel].sequencedReadIndex - p.orderingIndex);
    return behind >= 1 && behind <= 32767;
}

void ReliabilityChannel::DeliverSequenced(InternalPacket* p) {
    if (p->orderingChannel >= NUMBER_OF_ORDERED_STREAMS) {
        ReleaseRecord(p);
        return;
    }
    if (IsOlderSequenced(*p)) {
        ++stats_.sequencedOutOfOrder;
        ReleaseRecord(p);
        return;
    }
    ++stats_.sequencedInOrder;
    Stream& stream = streams_[p->orderingChannel];
    if (role_ != WireRole::Server || MovesSequencedStream(stream, p->orderingIndex)) {
        stream.sequencedReadIndex = OrderingIndexType(p->orderingIndex + 1);
        stream.sequencedLeapSet = false;
    }
    outputQueue_.Push(p);
}

ReliabilityChannel::Verdict ReliabilityChannel::Deliver(InternalPacket* p, PlayerID sender, uint64_t time,
                                                        const Limits& limits) {
    if (IsSequencedKind(p->reliability)) {
        DeliverSequenced(p);
        return Verdict::Ok;
    }
    if (p->reliability != RELIABILITY_RELIABLE_ORDERED) {
        outputQueue_.Push(p);
        return Verdict::Ok;
    }

    const uint8_t channel = p->orderingChannel;
    if (channel >= NUMBER_OF_ORDERED_STREAMS) {
        ReleaseRecord(p);
        return Verdict::Ok;
    }
    uint64_t& position = streams_[channel].orderedReadPosition;
    auto aheadOf = [&] { return int16_t(uint16_t(p->orderingIndex - uint16_t(position))); };
    // The awaited message is delivered before any give-up is considered: after a long quiet
    // spell it is the sender's next message, not a sign that the one before went missing.
    if (aheadOf() != 0) SkipStalledOrderedIndex(channel, time);
    const int16_t ahead = aheadOf();
    if (ahead == 0) {
        ++stats_.orderedInOrder;
        outputQueue_.Push(p);
        ++position;
        DeliverHeldInTurn(channel, time);
        return Verdict::Ok;
    }
    if (ahead < 0) {
        // His own message whose turn a message taken on another datagram's word took: it comes
        // now, late rather than never.
        if (p->proof == InternalPacket::Proof::Outranks ||
            (p->proof == InternalPacket::Proof::Own && role_ == WireRole::Server && TurnTakenOnWord(*p))) {
            ++stats_.orderedOutOfOrder;
            outputQueue_.Push(p);
            return Verdict::Ok;
        }
        // Behind the awaited index: its turn has passed. Holding it would deliver it 65536
        // messages later in the wrong place.
        ++stats_.invalidMessagesReceived;
        ReleaseRecord(p);
        return Verdict::Ok;
    }

    ++stats_.orderedOutOfOrder;
    if (RefusesOrderedHold(*p, sender, limits)) {
        ReleaseRecord(p);
        return Verdict::Breach;
    }
    auto& held = streams_[channel].held;
    if (!held) held = std::make_unique<HeldChannel>();
    if (held->messages.empty()) held->waitingSince = time;
    const auto [slot, added] = held->messages.emplace(position + uint64_t(ahead), p);
    if (!added) {
        // A second message claiming the same index: the one that proved itself outranks one taken
        // on another datagram's word, which was a stranger's.
        InternalPacket*& there = slot->second;
        if (there->proof != InternalPacket::Proof::OnWord || p->proof == InternalPacket::Proof::OnWord) {
            ++stats_.invalidMessagesReceived;
            ReleaseRecord(p);
            return Verdict::Ok;
        }
        ++stats_.invalidMessagesReceived;
        heldBytes_ -= PayloadBytes(there->bitLength) + kHeldMessageOverheadBytes;
        ReleaseRecord(there);
        there = p;
    }
    heldBytes_ += PayloadBytes(p->bitLength) + kHeldMessageOverheadBytes;
    return Verdict::Ok;
}

bool ReliabilityChannel::RefusesOrderedHold(const InternalPacket& p, PlayerID sender, const Limits& limits) {
    const HeldChannel* held = streams_[p.orderingChannel].held.get();
    const size_t count = held ? held->messages.size() : 0;
    char address[PlayerID::kStringSize];
    if (role_ == WireRole::Server && int64_t(count) > int64_t(limits.holeLimit)) {
        lines_.Log(
            Line::HeldMessages, p.creationTime, sender,
            "[warning] Too many out-of-order messages from player %s (%d) Limit: %u (messageholelimit)",
            sender.ToString(true, address, sizeof address), int(count), unsigned(limits.holeLimit));
        return true;
    }
    const uint32_t cost = PayloadBytes(p.bitLength) + kHeldMessageOverheadBytes;
    const uint32_t cap = settings_->GetOrderingHoldCapBytes();
    if (uint64_t(heldBytes_) + cost <= cap) return false;
    lines_.Log(Line::HeldBytes, p.creationTime, sender,
               "[warning] Too many out-of-order message bytes from player %s (%u) Limit: %u",
               sender.ToString(true, address, sizeof address), unsigned(heldBytes_ + cost), unsigned(cap));
    return true;
}

void ReliabilityChannel::DeliverHeldInTurn(uint8_t channel, uint64_t time) {
    HeldChannel* held = streams_[channel].held.get();
    if (!held) return;
    uint64_t& position = streams_[channel].orderedReadPosition;
    while (!held->messages.empty() && held->messages.begin()->first == position) {
        InternalPacket* next = held->messages.begin()->second;
        held->messages.erase(held->messages.begin());
        heldBytes_ -= PayloadBytes(next->bitLength) + kHeldMessageOverheadBytes;
        outputQueue_.Push(next);
        ++position;
    }
    // What is still held now waits for the next gap.
    held->waitingSince = time;
}

// The sender of a reliable message resends it until it is acknowledged or the link dies, so a
// stream kept waiting this long by one index never gets it: a made-up message took its number
// first, and the player's own was dropped as a duplicate of that (with the number no longer among
// the claims remembered). Waiting on would hold back everything else the player sends on the
// stream until the hold limit refuses it, and his link would die of the refusals. The stream
// moves on only to a held index close to the awaited one, where the sender's next messages wait;
// held messages far beyond it after so long are not the sender's but made up, and go: jumping
// to them would make everything the sender sends next read as behind its turn. (The server
// only: it takes no split messages, whose reassembly may keep a stream waiting legitimately for
// as long as the transfer takes.)
void ReliabilityChannel::SkipStalledOrderedIndex(uint8_t channel, uint64_t time) {
    HeldChannel* held = streams_[channel].held.get();
    if (role_ != WireRole::Server || !held || held->messages.empty()) return;
    const uint32_t timeoutMs = std::max<uint32_t>(timeoutMs_, TransportSettings::kDefaultPlayerTimeoutMs);
    if (time <= held->waitingSince || time - held->waitingSince <= kOrderedStallTimeouts * timeoutMs * 1000)
        return;
    uint64_t& position = streams_[channel].orderedReadPosition;
    if (held->messages.begin()->first - position > kOrderedSkipReach) {
        for (const auto& [index, stale] : held->messages) {
            heldBytes_ -= PayloadBytes(stale->bitLength) + kHeldMessageOverheadBytes;
            ++stats_.invalidMessagesReceived;
            ReleaseRecord(stale);
        }
        held->messages.clear();
        return;
    }
    CountRejected(Rejected::OrderedIndexGivenUp);
    position = held->messages.begin()->first;
    DeliverHeldInTurn(channel, time);
}

// ---- split messages (client role; the server's reader refuses the pieces) --------------------

void ReliabilityChannel::DropSplitChannel(uint32_t index) {
    SplitChannel* channel = splitChannels_[index];
    for (uint32_t i = 0; i < channel->pieces.Size(); ++i) ReleaseRecord(channel->pieces[i]);
    reassemblyBytes_ -= channel->bytes;
    splitChannels_.RemoveAtIndex(index);
    delete channel;
}

void ReliabilityChannel::ExpireUnreliableSplits(uint64_t time) {
    // The scan visits every message under reassembly; once per 100 ms is plenty against a
    // 10 s timeout, and keeps a sender of many tiny pieces from making each piece cost a scan.
    if (time >= lastSplitExpiryScan_ && time - lastSplitExpiryScan_ < 100000) return;
    lastSplitExpiryScan_ = time;
    for (uint32_t i = 0; i < splitChannels_.Size();) {
        const SplitChannel* c = splitChannels_[i];
        if (IsUnreliableKind(c->pieces[0]->reliability) && time > c->lastTime &&
            time - c->lastTime > kUnreliableSplitTimeoutUs)
            DropSplitChannel(i);
        else
            ++i;
    }
}

InternalPacket* ReliabilityChannel::AddSplitPiece(InternalPacket* piece, uint64_t time) {
    // The reassembly cap was checked before the piece was taken (RefusesHolding).

    // Channels sorted by split id; binary search for this piece's.
    uint32_t low = 0, high = splitChannels_.Size();
    while (low < high) {
        const uint32_t mid = low + (high - low) / 2;
        if (splitChannels_[mid]->id < piece->splitId)
            low = mid + 1;
        else
            high = mid;
    }
    const bool exists = low < splitChannels_.Size() && splitChannels_[low]->id == piece->splitId;
    uint32_t slot = 0;  // where the piece goes among the channel's pieces
    if (exists) {
        const SplitChannel* c = splitChannels_[low];
        // Every piece of one message announces the same count, and each index arrives once;
        // anything else could never be joined into a sound message.
        if (piece->splitCount != c->count) {
            ++stats_.invalidMessagesReceived;
            ReleaseRecord(piece);
            return nullptr;
        }
        uint32_t a = 0, b = c->pieces.Size();
        while (a < b) {
            const uint32_t mid = a + (b - a) / 2;
            if (c->pieces[mid]->splitIndex < piece->splitIndex)
                a = mid + 1;
            else
                b = mid;
        }
        if (a < c->pieces.Size() && c->pieces[a]->splitIndex == piece->splitIndex) {
            ++stats_.invalidMessagesReceived;
            ReleaseRecord(piece);
            return nullptr;
        }
        slot = a;
    }

    const uint32_t cost = PayloadBytes(piece->bitLength) + kHeldMessageOverheadBytes;
    SplitChannel* c;
    if (exists) {
        c = splitChannels_[low];
    } else {
        c = new SplitChannel;
        c->id = piece->splitId;
        c->count = piece->splitCount;
        splitChannels_.Insert(c, low);
    }
    c->pieces.Insert(piece, slot);
    c->bytes += cost;
    c->lastTime = time;
    reassemblyBytes_ += cost;

    if (c->pieces.Size() == c->count) return JoinSplitChannel(low);
    if (progressInterval_ != 0 && c->pieces[0]->splitIndex == 0 && c->pieces.Size() % progressInterval_ == 0)
        DeliverProgress(*c);
    return nullptr;
}

void ReliabilityChannel::DeliverProgress(const SplitChannel& c) {
    const InternalPacket* first = c.pieces[0];
    const uint32_t firstBytes = PayloadBytes(first->bitLength);
    InternalPacket* progress = work_->records.Allocate();
    *progress = *first;
    progress->splitCount = 0;
    progress->splitIndex = 0;
    progress->orderingChannel = kSplitReassemblyChannel;
    const uint32_t bytes = 13 + firstBytes;
    progress->data = new uint8_t[bytes];
    progress->bitLength = bytes * 8;
    uint8_t* out = progress->data;
    out[0] = uint8_t(ID_SPLIT_PROGRESS);
    WriteU32(out + 1, c.pieces.Size());
    WriteU32(out + 5, c.count);
    WriteU32(out + 9, firstBytes);
    std::memcpy(progress->data + 13, first->data, firstBytes);
    outputQueue_.Push(progress);
}

InternalPacket* ReliabilityChannel::JoinSplitChannel(uint32_t index) {
    SplitChannel* c = splitChannels_[index];
    uint64_t totalBits = 0;
    bool aligned = true;
    for (uint32_t i = 0; i < c->pieces.Size(); ++i) {
        totalBits += c->pieces[i]->bitLength;
        if (i + 1 < c->pieces.Size() && c->pieces[i]->bitLength % 8 != 0) aligned = false;
    }
    const uint32_t totalBytes = uint32_t((totalBits + 7) / 8);
    uint8_t* data = new uint8_t[totalBytes];
    if (aligned) {
        uint32_t offset = 0;
        for (uint32_t i = 0; i < c->pieces.Size(); ++i) {
            const uint32_t n = PayloadBytes(c->pieces[i]->bitLength);
            std::memcpy(data + offset, c->pieces[i]->data, n);
            offset += n;
        }
    } else {
        // Only a sender of its own making cuts pieces off the byte grid; join them bit by bit.
        BitStream bits{int32_t(totalBytes)};
        for (uint32_t i = 0; i < c->pieces.Size(); ++i)
            bits.WriteRawBits(c->pieces[i]->data, int32_t(c->pieces[i]->bitLength), false);
        std::memcpy(data, bits.GetData(), totalBytes);
    }

    InternalPacket* whole = c->pieces[0];
    for (uint32_t i = 1; i < c->pieces.Size(); ++i) ReleaseRecord(c->pieces[i]);
    FreePayload(*whole);
    whole->data = data;
    whole->bitLength = uint32_t(totalBits);
    whole->splitCount = 0;
    whole->splitIndex = 0;
    if (whole->reliability != RELIABILITY_RELIABLE_ORDERED && !IsSequencedKind(whole->reliability))
        whole->orderingChannel = kSplitReassemblyChannel;
    reassemblyBytes_ -= c->bytes;
    splitChannels_.RemoveAtIndex(index);
    delete c;
    return whole;
}

}  // namespace velt
