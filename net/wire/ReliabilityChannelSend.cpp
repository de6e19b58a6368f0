// The reliability channel's life cycle and state, and its sending side: queuing and splitting,
// building datagrams, resends, and pacing by the measured bandwidth. The receiving side is in
// ReliabilityChannelReceive.cpp.
#include <algorithm>
#include <cassert>
#include <cstring>

#include "common/LittleEndian.h"
#include "net/util/Random.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/ReliabilityChannel.h"
#include "net/wire/ReliabilityChannelInternal.h"

namespace velt {

namespace {

constexpr double kGoodLoss = 0.02;
constexpr double kBadLoss = 0.2;
constexpr double kNearLoss = 0.04;
constexpr double kMinBandwidth = 144400.0;
constexpr double kSearchResolution = 36100.0;
constexpr int32_t kZeroLossResetCount = 9;
constexpr uint64_t kMeasureLengthUs = 250000;
constexpr uint64_t kMeasurePauseUs = 500000;

uint32_t NextEpoch(uint32_t epoch) { return epoch >= 0xFFFFFFFEu ? 0 : epoch + 1; }

int32_t HeaderBytes(int32_t mtu, bool cipherOn) {
    return mtu - (cipherOn ? kCipherDatagramHeaderBytes : kDatagramHeaderBytes);
}

// The server keeps room in every datagram for the ping it may add (see GenerateDatagram): a
// message or split piece that filled a datagram would leave its reliable content without the
// answer that acknowledges it.
int32_t PingReserveBytes(bool pings) { return pings ? (kPingReserveBits + 7) / 8 : 0; }

constexpr uint32_t kResendQueueCapacity = 512;
constexpr uint32_t kSmallQueueCapacity = 32;
constexpr uint32_t kResendTreePages = 64;

uint32_t TimeoutFromSettings(const TransportSettings& settings) {
    const int32_t ms = settings.GetPlayerTimeout();
    return ms < 0 ? 0u : uint32_t(ms);
}

}  // namespace

ReliabilityChannel::ReliabilityChannel(WireRole role, uint64_t timeUs, const TransportSettings& settings,
                                       WireLogFn log, Workspace* shared)
    : timeoutMs_(TimeoutFromSettings(settings)),
      settings_(&settings),
      role_(role),
      // The reader's own line would come once per refused piece: the channel logs it instead,
      // with the other lines a sender can repeat at will.
      reader_(role, nullptr),
      claims_(role == WireRole::Server ? NumberClaims::kServerRemembered : NumberClaims::kClientRemembered),
      lines_(log),
      updateStream_(int32_t(kMaxDatagramBytes)) {
    if (shared == nullptr) ownWork_ = std::make_unique<Workspace>(InternalPacketFreeList::kInitialRecords);
    work_ = shared != nullptr ? shared : ownWork_.get();
    // A shared workspace keeps the pages too: a page another connection gave back a moment ago is
    // still in the cache, where this connection's own would be cold by its next message.
    if (shared != nullptr) resendTree_.SharePagePool(&shared->resendPages);
    resendQueue_.ClearAndForceAllocation(kResendQueueCapacity);
    Reset(timeUs);
}

ReliabilityChannel::~ReliabilityChannel() { FreeMemory(); }

void ReliabilityChannel::ReleaseRecord(InternalPacket* packet) {
    FreePayload(*packet);
    work_->records.Release(packet);
}

InternalPacket* ReliabilityChannel::NewRecord(uint64_t time) {
    InternalPacket* p = work_->records.Allocate();
    // Pool records come back as they were left.
    *p = InternalPacket{};
    p->priority = HIGH_PRIORITY_LEVEL;
    p->reliability = RELIABILITY_RELIABLE;
    p->creationTime = time;
    return p;
}

void ReliabilityChannel::FlushRepeatedLines(PlayerID remote, uint64_t time, bool force) {
    lines_.Flush(remote, time, force);
}

void ReliabilityChannel::Prefetch() const {
    // The packed block from the first line up to the streams, and the counters.
    const char* begin = reinterpret_cast<const char*>(this);
    const char* end = reinterpret_cast<const char*>(&streams_[0]);
    for (const char* line = begin; line < end; line += 64) __builtin_prefetch(line);
    // The refusal counters at the end of the record are seldom touched.
    const char* stats = reinterpret_cast<const char*>(&stats_);
    const char* statsEnd = reinterpret_cast<const char*>(&stats_.rejected);
    for (const char* line = stats; line < statsEnd; line += 64) __builtin_prefetch(line);
}

void ReliabilityChannel::PrefetchForReceive() const {
    work_->incomingAcks.PrefetchEnd();
    resendQueue_.PrefetchEnds();
    receivedWindow_.PrefetchEnds();
    ackList_.PrefetchEnd();
    outputQueue_.PrefetchEnds();
    // Where the sender's next number is remembered once taken: most datagrams bring it.
    claims_.Prefetch(MessageNumberType(receivedBase_ + receivedWindow_.Size()));
    if (role_ == WireRole::Server) {
        proof_.Prefetch();
        planner_.Prefetch();
        // Most messages go on the first ordering stream.
        __builtin_prefetch(&takenOnStream_[0]);
    }
}

void ReliabilityChannel::PrefetchForUpdate() const {
    ackList_.PrefetchEnd();
    if (role_ == WireRole::Server) planner_.Prefetch();
    resendQueue_.PrefetchEnds();
    outputQueue_.PrefetchEnds();
    for (const auto& queue : sendQueues_)
        if (!queue.IsEmpty()) queue.PrefetchEnds();
}

void ReliabilityChannel::SetPing(uint32_t ms) {
    // A ping above the timeout is a measurement gone wrong; fall back to a middling basis.
    uint32_t basis = ms > timeoutMs_ ? 500u : ms;
    if (basis < 30) basis = 30;
    const uint32_t simulated = 2 * (simExtraLatencyMs_ + simVarianceMs_);
    if (basis < simulated) basis = simulated;
    pingBasisMs_ = basis;
    uint64_t delayMs = 3ull * basis;
    if (delayMs < 30) delayMs = 30;
    const uint64_t previousUs = resendDelayUs_;
    resendDelayUs_ = delayMs * 1000;
    if (resendDelayUs_ < previousUs) BringResendsForward();
}

void ReliabilityChannel::BringResendsForward() {
    // Messages sent before the first ping wait the initial delay of seconds; once the real round
    // trip is known, leaving them there lets a few lost acks run into the dead-link limit on a
    // lossy link. Each pending resend is due the new delay after its last send, or as it was if
    // that is sooner: a basis that wanders down and up again by a few milliseconds with every
    // measurement must not bring them forward each time (a server measures every answer to its
    // pings). The records stay in the order of their last sends, and so of their times (0 marks
    // an acknowledged record, so the earliest a moved one can get is 1).
    const uint64_t now = lastUpdateTime_;
    bool moved = false;
    for (uint32_t i = 0; i < resendQueue_.Size(); ++i) {
        InternalPacket* p = resendQueue_[i];
        if (p->resendTime == 0) continue;
        const uint64_t sent = now - uint32_t(uint32_t(now) - p->sentUs);
        const uint64_t due = std::max<uint64_t>(sent + resendDelayUs_, 1);
        if (due >= p->resendTime) continue;
        p->resendTime = due;
        moved = true;
    }
    if (moved) WakeNow();
}

void ReliabilityChannel::ApplyNetworkSimulator(double maxBitsPerSecond, uint16_t extraLatencyMs,
                                               uint16_t varianceMs) {
    simMaxBitsPerSecond_ = maxBitsPerSecond;
    simExtraLatencyMs_ = extraLatencyMs;
    simVarianceMs_ = varianceMs;
    WakeNow();
    // Resends must not fire before a simulated round trip could have brought the ack back.
    const uint32_t simulated = 2 * (uint32_t(extraLatencyMs) + varianceMs);
    if (pingBasisMs_ < simulated) {
        pingBasisMs_ = simulated;
        resendDelayUs_ = 3ull * simulated * 1000;
    }
}

bool ReliabilityChannel::IsDataWaiting() const {
    for (const auto& queue : sendQueues_)
        if (!queue.IsEmpty()) return true;
    if (ackList_.Size() > 0 || !resendTree_.IsEmpty() || !outputQueue_.IsEmpty() || splitChannels_.Size() > 0)
        return true;
    // A held message is data waiting; an ordering channel that merely once held one is not, or
    // a connection closing "when nothing is left" could never close. Every held message counts
    // in heldBytes_.
    return heldBytes_ != 0;
}

NetworkStatistics ReliabilityChannel::GetStatistics(bool quick) const {
    NetworkStatistics s = stats_;
    const WireRejectionCounters& r = reader_.Rejections();
    s.Rejections(Rejected::TruncatedHeader) += r.truncatedHeader;
    s.Rejections(Rejected::BadReliability) += r.badReliability;
    s.Rejections(Rejected::RefusedSplit) += r.refusedSplit;
    s.Rejections(Rejected::BadSplitFields) += r.badSplitFields;
    s.Rejections(Rejected::BadPayloadLength) += r.badPayloadLength;
    s.Rejections(Rejected::TruncatedPayload) += r.truncatedPayload;
    s.Rejections(Rejected::TruncatedAcks) += r.truncatedAcks;
    s.Rejections(Rejected::InvertedAckRange) += r.invertedAckRange;
    for (int i = 0; i < NUMBER_OF_PRIORITIES; ++i) s.messagesInSendBuffer[i] = sendQueues_[i].Size();
    s.acksPending = ackList_.Size();
    s.messagesWaitingForReassembly = splitChannels_.Size();
    s.internalOutputQueueSize = outputQueue_.Size();
    s.bitsPerSecond = bandwidth_;
    s.messagesWaitingForAck = quick ? 0 : resendTree_.Size();
    return s;
}

bool ReliabilityChannel::ReceiveMessage(OwnedPayload& out, bool* onWord) {
    if (outputQueue_.IsEmpty()) {
        out.Clear();
        return false;
    }
    InternalPacket* p = outputQueue_.Pop();
    const uint32_t bits = p->bitLength;
    if (onWord != nullptr) *onWord = p->proof == InternalPacket::Proof::OnWord;
    // A block too large for the payload's own room goes on as it is; anything smaller is copied
    // there and its block freed on this thread, which made it.
    if (p->data != nullptr && p->data != p->inlineData && PayloadBytes(bits) > OwnedPayload::kInlineBytes) {
        out = OwnedPayload::Adopt(p->data, bits);
        p->data = nullptr;
    } else {
        out.Assign(p->data, bits);
    }
    ReleaseRecord(p);
    return true;
}

uint32_t ReliabilityChannel::ReceiveMessage(uint8_t*& data, bool* onWord) {
    data = nullptr;
    if (outputQueue_.IsEmpty()) return 0;
    InternalPacket* p = outputQueue_.Pop();
    const uint32_t bits = p->bitLength;
    if (onWord != nullptr) *onWord = p->proof == InternalPacket::Proof::OnWord;
    data = TakePayload(*p, PayloadBytes(bits));
    work_->records.Release(p);
    return bits;
}

void ReliabilityChannel::FreeMemory() {
    for (auto& queue : sendQueues_) {
        while (!queue.IsEmpty()) ReleaseRecord(queue.Pop());
        queue.ClearAndForceAllocation(kSmallQueueCapacity);
    }
    queuedRecords_ = 0;
    // The resend queue holds every record of the tree, so the tree itself is only emptied.
    while (!resendQueue_.IsEmpty()) ReleaseRecord(resendQueue_.Pop());
    resendQueue_.ClearAndForceAllocation(kResendQueueCapacity);
    resendTree_.Clear();
    while (!outputQueue_.IsEmpty()) ReleaseRecord(outputQueue_.Pop());
    outputQueue_.ClearAndForceAllocation(kSmallQueueCapacity);
    for (Stream& stream : streams_) {
        if (!stream.held) continue;
        for (auto& entry : stream.held->messages) ReleaseRecord(entry.second);
        stream.held.reset();
    }
    heldBytes_ = 0;
    while (splitChannels_.Size() > 0) DropSplitChannel(splitChannels_.Size() - 1);
    splitChannels_.Clear();
    reassemblyBytes_ = 0;
    delayed_.clear();
    batchDue_ = 0;
    WakeNow();
    ackList_.Clear();
    work_->incomingAcks.Clear();
    std::vector<GivenUp>().swap(givenUp_);
    for (size_t i = heldForProof_.size(); i-- > 0;) DropHeldDatagram(i, Rejected::UnprovenMessage);
    heldProofMessages_ = 0;
    heldProofBytes_ = 0;
    if (ownWork_) ownWork_->records.Clear();
}

void ReliabilityChannel::Reset(uint64_t time) {
    FreeMemory();
    const uint32_t basis = pingBasisMs_;  // the previous connection's, or the initial one

    for (uint32_t i = 0; i < NUMBER_OF_ORDERED_STREAMS; ++i) {
        streams_[i].orderedWriteIndex = 0;
        streams_[i].sequencedWriteIndex = 0;
        streams_[i].orderedReadPosition = 0;
        streams_[i].sequencedReadIndex = 0;
        streams_[i].sequencedLeapSet = false;
    }
    stats_.Reset(uint32_t(time / 1000));
    refusedWindowStart_ = uint32_t(time / 1000);
    refusedWindowCount_ = 0;
    refusedLastSecond_ = 0;
    reader_.ResetRejections();
    lines_.Reset();
    messageNumber_ = 0;
    numbersWrapped_ = false;
    splitId_ = 0;
    batchWindowUs_ = 0;
    lastAckTime_ = 0;
    dead_ = false;
    nextAckTime_ = 0;

    measureEpoch_ = 0;
    measureAcks_ = 0;
    measureResends_ = 0;
    zeroLossCount_ = 0;
    bandwidthLimited_ = false;
    measureStart_ = time + 2000ull * basis + 500000;
    measureEnd_ = measureStart_ + 250000;
    lastUpdateTime_ = time;
    creditBase_ = 0;
    creditSince_ = time;
    bandwidth_ = kInitialBandwidth;
    lastGoodBandwidth_ = kInitialBandwidth;
    lastBadBandwidth_ = 0;
    SetPing(kInitialPingBasisMs);

    datagramsBuilt_ = 0;
    ackedFramesEnd_ = 0;
    datagramsHandled_ = 0;
    lastSplitExpiryScan_ = 0;
    receivedWindowReset_ = true;
    // What a slot's previous connection took says nothing about the next one's numbers.
    claims_.Clear();
    proof_.Clear();
    planner_.Reset();
    awaitedCount_ = 0;
    takenOnStream_ = {};
    onWordTurns_ = {};
    onWordTurnNext_ = 0;
    doubtUntil_ = 0;
    ownProvenShare_ = proof::kShareOne;
    provenContent_ = false;
    answeredAlone_ = 0;
    nextUnprovenPingUs_ = 0;
    answeredPingSet_ = false;
    awaitingSender_ = true;
    expectFirstMessage_ = false;
    firstMessage_.clear();
    // A token of the previous connection's server proves nothing to the next one.
    echoTokenSet_ = false;
    echoToken_ = 0;
    resendTree_.PreallocatePages(kResendTreePages);
}

int32_t ReliabilityChannel::ClampMtu(int32_t mtu) {
    // The peer keeps its MTU within 512..1492; anything else would leave no room for a piece
    // or build datagrams the other side cannot receive.
    constexpr int32_t kMinMtu = 128;
    if (mtu < kMinMtu) return kMinMtu;
    if (mtu > int32_t(kMaxDatagramBytes)) return int32_t(kMaxDatagramBytes);
    return mtu;
}

// ---- sending -------------------------------------------------------------------------------------
bool ReliabilityChannel::Send(OwnedPayload&& payload, PacketPriority priority, MessageReliability reliability,
                              uint8_t orderingChannel, int32_t mtu, uint64_t time) {
    const uint32_t bitLength = payload.BitLength();
    if (bitLength == 0) return false;
    InternalPacket* p = NewRecord(time);
    const uint32_t bytes = PayloadBytes(bitLength);
    if (bytes > kInlinePayloadBytes && payload.OnHeap()) {
        p->data = payload.Release();
    } else {
        std::memcpy(AllocatePayload(*p, bytes), payload.Data(), bytes);
        payload.Clear();
    }
    return Queue(p, bitLength, priority, reliability, orderingChannel, mtu);
}

bool ReliabilityChannel::SendCopy(const uint8_t* data, uint32_t bitLength, PacketPriority priority,
                                  MessageReliability reliability, uint8_t orderingChannel, int32_t mtu,
                                  uint64_t time) {
    if (bitLength == 0 || data == nullptr) return false;
    InternalPacket* p = NewRecord(time);
    const uint32_t bytes = PayloadBytes(bitLength);
    std::memcpy(AllocatePayload(*p, bytes), data, bytes);
    return Queue(p, bitLength, priority, reliability, orderingChannel, mtu);
}

bool ReliabilityChannel::Send(uint8_t* data, uint32_t bitLength, PacketPriority priority,
                              MessageReliability reliability, uint8_t orderingChannel, bool makeCopy,
                              int32_t mtu, uint64_t time) {
    if (bitLength == 0 || data == nullptr) return false;
    if (makeCopy) return SendCopy(data, bitLength, priority, reliability, orderingChannel, mtu, time);
    return Send(OwnedPayload::Adopt(data, bitLength), priority, reliability, orderingChannel, mtu, time);
}

bool ReliabilityChannel::Queue(InternalPacket* p, uint32_t bitLength, PacketPriority priority,
                               MessageReliability reliability, uint8_t orderingChannel, int32_t mtu) {
    mtu = ClampMtu(mtu);
    const bool queuedBefore = IsAnythingQueued();
    const uint32_t bytes = PayloadBytes(bitLength);
    p->bitLength = bitLength;
    p->priority = (priority < 0 || priority >= NUMBER_OF_PRIORITIES) ? HIGH_PRIORITY_LEVEL : priority;
    p->reliability = MessageReliability(WireReliability(reliability));
    p->orderingChannel = orderingChannel < NUMBER_OF_ORDERED_STREAMS ? orderingChannel : 0;
    p->messageNumber = NextMessageNumber();

    if (IsSequencedKind(p->reliability)) {
        p->orderingIndex = streams_[p->orderingChannel].sequencedWriteIndex++;
    } else if (p->reliability == RELIABILITY_RELIABLE_ORDERED) {
        p->orderingIndex = streams_[p->orderingChannel].orderedWriteIndex++;
    }

    const int32_t wholeLimit = HeaderBytes(mtu, CipherOn()) - int32_t((EstimateHeaderBits(*p) + 7) / 8) -
                               PingReserveBytes(WritesOwnPings() && !assumeProven_);
    if (int64_t(bytes) <= wholeLimit) {
        ++stats_.messagesUnsplit;
        sendQueues_[p->priority].Push(p);
        ++queuedRecords_;
        DueForQueued(*p, IsBatchable(*p), queuedBefore);
        return true;
    }
    ++stats_.messagesSplit;
    DueForQueued(*p, false, queuedBefore);
    SplitMessage(p, mtu);
    return true;
}

bool ReliabilityChannel::IsBatchable(const InternalPacket& p) const {
    // Sequenced unreliable messages (sync) of the user: the transport's own pings and notices,
    // and the user's other unreliable messages, never wait.
    return batchWindowUs_ != 0 && p.reliability == RELIABILITY_UNRELIABLE_SEQUENCED &&
           p.priority != SYSTEM_PRIORITY_LEVEL;
}

bool ReliabilityChannel::IsAnythingQueued() const {
    assert((queuedRecords_ != 0) == std::any_of(std::begin(sendQueues_), std::end(sendQueues_),
                                                [](const auto& q) { return !q.IsEmpty(); }));
    return queuedRecords_ != 0;
}

void ReliabilityChannel::DueForQueued(const InternalPacket& p, bool batchable, bool queuedBefore) {
    if (!batchable) {
        batchDue_ = 0;
        WakeNow();
        return;
    }
    // Joining what is queued already: a batch keeps its time, anything else is due now anyway.
    if (queuedBefore) return;
    batchDue_ = std::max<uint64_t>(p.creationTime + batchWindowUs_, 1);
    if (batchDue_ >= wakeTime_) return;
    wakeTime_ = batchDue_;
    // The owner's mirror only ever moves earlier here: it may already say "due now".
    if (wakeMirror_ != nullptr && wakeMirror_->load(std::memory_order_relaxed) > batchDue_)
        wakeMirror_->store(batchDue_, std::memory_order_relaxed);
}

void ReliabilityChannel::SplitMessage(InternalPacket* whole, int32_t mtu) {
    InternalPacket probe = *whole;
    probe.splitCount = 1;
    const uint32_t pieceBytes =
        uint32_t(HeaderBytes(mtu, CipherOn()) - int32_t((EstimateHeaderBits(probe) + 7) / 8) -
                 PingReserveBytes(WritesOwnPings() && !assumeProven_));
    const uint32_t totalBytes = PayloadBytes(whole->bitLength);
    const uint32_t pieces = (totalBytes - 1) / pieceBytes + 1;
    stats_.splitsPerformed += pieces;

    const SplitPacketIdType id = splitId_++;
    for (uint32_t j = 0; j < pieces; ++j) {
        InternalPacket* piece = work_->records.Allocate();
        *piece = *whole;
        // Piece 0 keeps the message's number; the rest take the following ones.
        if (j > 0) piece->messageNumber = NextMessageNumber();
        piece->splitId = id;
        piece->splitIndex = j;
        piece->splitCount = pieces;
        const uint64_t offset = uint64_t(j) * pieceBytes;
        const uint32_t bits = j + 1 < pieces ? pieceBytes * 8 : uint32_t(whole->bitLength - offset * 8);
        piece->bitLength = bits;
        const uint32_t n = PayloadBytes(bits);
        std::memcpy(AllocatePayload(*piece, n), whole->data + offset, n);
        sendQueues_[whole->priority].Push(piece);
        ++queuedRecords_;
    }
    ReleaseRecord(whole);
}

// One datagram in the making: what GenerateDatagram's steps write into and tell each other.
struct ReliabilityChannel::DatagramBuild {
    DatagramWriter writer;
    uint64_t time;
    PlayerID remote;
    ChannelObservers observers;
    uint32_t frame;
    bool server;
    // The server's reliable messages in this datagram: the answer to its ping acknowledges them.
    std::vector<MessageNumberType>& carried;
    // Messages on their first send, and resends.
    uint32_t fresh = 0;
    uint32_t resends = 0;
    bool wroteAcks = false;

    void Tell(const InternalPacket& p) const {
        for (ChannelMessageObserver* o : observers) o->OnInternalMessage(p, frame, remote, time, true);
    }
};

int32_t ReliabilityChannel::GenerateDatagram(BitStream& out, int32_t mtu, uint64_t time, PlayerID remote,
                                             ChannelObservers observers) {
    out.Clear();
    DatagramBuild d{DatagramWriter(out, mtu, CipherOn()),
                    time,
                    remote,
                    observers,
                    datagramsBuilt_,
                    role_ == WireRole::Server,
                    work_->carried};
    // Room for the last message: the server's ping, or the client's echo of the server's token.
    if (d.server && !assumeProven_)
        d.writer.Reserve(kPingReserveBits);
    else if (echoTokenSet_)
        d.writer.Reserve(kAnswerReserveBits);
    d.carried.clear();

    WriteDueAcks(d);
    if (!d.server) WriteAnswersAhead(d);
    if (WriteDueResends(d)) WriteQueued(d);
    d.writer.Reserve(0);
    WriteProofRequest(d);

    const int32_t bits = out.GetNumberOfBitsUsed();
    if (bits > 0) {
        ++datagramsBuilt_;
        if (d.fresh == 0 && d.resends == 0 && d.wroteAcks) ++stats_.packetsWithOnlyAcks;
        if (d.fresh == 0 && d.resends > 0) ++stats_.packetsWithOnlyAcksAndResends;
    }
    return bits;
}

void ReliabilityChannel::WriteFresh(DatagramBuild& d, InternalPacket& p, int prio) {
    const int32_t bits = d.writer.WriteMessage(p);
    ++d.fresh;
    ++stats_.messagesSent[prio];
    stats_.messageDataBitsSent[prio] += p.bitLength;
    stats_.messageTotalBitsSent[prio] += uint64_t(bits);
    p.sendFrame = d.frame;
    d.Tell(p);
}

void ReliabilityChannel::WriteDueAcks(DatagramBuild& d) {
    // All that fit go into the first datagram after the last flush, the rest into the datagrams
    // that follow.
    if (ackList_.Size() == 0) {
        nextAckTime_ = d.time;
    } else if (d.time > nextAckTime_) {
        stats_.ackBitsSent += uint64_t(d.writer.WriteAcks(ackList_));
        d.wroteAcks = true;
        if (ackList_.Size() == 0) nextAckTime_ = d.time;
    }
}

void ReliabilityChannel::WriteAnswersAhead(DatagramBuild& d) {
    // A client's answers to its server's pings go ahead of its resends: the server takes a
    // datagram at once only with an answer in it, and a sender whose resends fill every datagram
    // would never get one out.
    auto& system = sendQueues_[SYSTEM_PRIORITY_LEVEL];
    while (!system.IsEmpty()) {
        InternalPacket* p = system.Peek();
        if (!IsAnswerToPing(*p) || !d.writer.Fits(*p)) break;
        system.Pop();
        --queuedRecords_;
        WriteFresh(d, *p, SYSTEM_PRIORITY_LEVEL);
        ReleaseRecord(p);
    }
}

bool ReliabilityChannel::WriteDueResends(DatagramBuild& d) {
    // Due resends before anything new; one that does not fit ends the datagram (false) so that it
    // keeps its place at the front.
    while (!resendQueue_.IsEmpty()) {
        InternalPacket* p = resendQueue_.Peek();
        if (p->resendTime == 0) {
            resendQueue_.Pop();
            ReleaseRecord(p);
            continue;
        }
        if (p->resendTime > d.time) break;
        if (!d.writer.Fits(*p)) return false;
        resendQueue_.Pop();
        const int32_t bits = d.writer.WriteMessage(*p);
        ++d.resends;
        if (d.server) d.carried.push_back(p->messageNumber);
        ++stats_.messagesResent;
        stats_.messageDataBitsResent += p->bitLength;
        stats_.messageTotalBitsResent += uint64_t(bits);
        p->sendFrame = d.frame;
        p->sentUs = uint32_t(d.time);
        p->resendTime = d.time + resendDelayUs_;
        if (d.time >= measureStart_ && p->measureEpoch == measureEpoch_) ++measureResends_;
        p->measureEpoch = measureEpoch_;
        resendQueue_.Push(p);
        d.Tell(*p);
    }
    return true;
}

void ReliabilityChannel::WriteQueued(DatagramBuild& d) {
    for (int prio = 0; prio < NUMBER_OF_PRIORITIES; ++prio) {
        auto& queue = sendQueues_[prio];
        while (!queue.IsEmpty()) {
            InternalPacket* p = queue.Peek();
            if (IsUnreliableKind(p->reliability) && unreliableTimeoutUs_ != 0 && d.time > p->creationTime &&
                d.time - p->creationTime > unreliableTimeoutUs_) {
                queue.Pop();
                --queuedRecords_;
                ReleaseRecord(p);
                continue;
            }
            if (!d.writer.Fits(*p)) break;  // smaller messages of later priorities may still fit
            const bool reliable = IsReliableKind(p->reliability);
            // 65536 numbers later the same number can still await its ack (a huge split message
            // on a slow link). Sending it would make one ack stand for two messages, so the
            // channel waits for the old one instead.
            if (reliable && !resendTree_.Insert(p->messageNumber, p)) return;
            queue.Pop();
            --queuedRecords_;
            WriteFresh(d, *p, prio);
            if (!reliable) {
                ReleaseRecord(p);
                continue;
            }
            if (d.server) d.carried.push_back(p->messageNumber);
            ++stats_.reliableMessagesSent[prio];
            p->resendTime = d.time + resendDelayUs_;
            p->sentUs = uint32_t(d.time);
            p->measureEpoch = measureEpoch_;
            resendQueue_.Push(p);
            // 0 means "nothing awaits an ack", so a send at time 0 is stamped 1.
            if (lastAckTime_ == 0) lastAckTime_ = d.time ? d.time : 1;
        }
    }
}

void ReliabilityChannel::WriteProofRequest(DatagramBuild& d) {
    const uint64_t time = d.time;
    if (d.server && ((!d.carried.empty() && !assumeProven_ && !planner_.Echoes()) || PingDue(time)) &&
        ProofCanIssue(time)) {
        // The server's ping: its answer proves the datagram that carries it the player's, and
        // shows this one arrived (see ReliabilityChannelProof.cpp).
        InternalPacket* p = NewPing(time);
        if (d.writer.Fits(*p)) {
            const uint64_t aimedAt = planner_.Sent(time);
            WriteU32(p->data + 1, proof_.Issue(time, aimedAt, d.carried));
            p->messageNumber = NextMessageNumber();
            WriteFresh(d, *p, SYSTEM_PRIORITY_LEVEL);
        }
        ReleaseRecord(p);
    } else if (!d.server && echoTokenSet_ && (d.fresh != 0 || d.resends != 0 || d.wroteAcks)) {
        // A client's datagram ends with the server's last token echoed, so that the server takes
        // its messages and acknowledgements as they come (see HeardPing). Beside an answer too:
        // the token answered twice tells the server that this end echoes, so that it need not
        // ping for what this end sends.
        InternalPacket* p = NewEchoedToken(time);
        if (d.writer.Fits(*p)) {
            p->messageNumber = NextMessageNumber();
            WriteFresh(d, *p, SYSTEM_PRIORITY_LEVEL);
        }
        ReleaseRecord(p);
    }
}

void ReliabilityChannel::SendBitStream(DatagramSender& out, const uint8_t* data, uint32_t length) {
    if (simMaxBitsPerSecond_ > 0 && double(TwisterUniform()) < bandwidth_ / simMaxBitsPerSecond_) return;
    assert(length <= kMaxDatagramBytes);
    if (length > kMaxDatagramBytes) return;  // cannot happen with a clamped MTU
    if (!cipher_) {
        ++stats_.packetsSent;
        stats_.totalBitsSent += uint64_t(length) * 8;
        out.SendDatagram(data, length);
        return;
    }
    uint8_t buffer[kMaxDatagramBytes + DatagramCipher::kCipherGrowthBytes + 7];
    std::memcpy(buffer, data, length);
    uint32_t sent = length;
    cipher_->Encrypt(buffer, length, sent);
    assert(sent <= length + DatagramCipher::kCipherGrowthBytes);
    if (sent > sizeof buffer) return;
    stats_.encryptionBitsSent += uint64_t(sent > length ? sent - length : 0) * 8;
    ++stats_.packetsSent;
    stats_.totalBitsSent += uint64_t(sent) * 8;
    out.SendDatagram(buffer, sent);
}

void ReliabilityChannel::StartMeasurement(uint64_t start) {
    measureAcks_ = 0;
    measureResends_ = 0;
    measureStart_ = start;
    measureEnd_ = start + kMeasureLengthUs;
    measureEpoch_ = NextEpoch(measureEpoch_);
}

void ReliabilityChannel::EvaluateMeasurement(uint64_t time, bool limited) {
    const uint32_t total = measureAcks_ + measureResends_;
    const double loss = total == 0 ? 0.0 : double(measureResends_) / double(total);
    double& good = lastGoodBandwidth_;
    double& bad = lastBadBandwidth_;

    if (limited) {
        if (loss <= kGoodLoss)
            good = bandwidth_;
        else
            bad = bandwidth_;
        if (loss != 0) {
            zeroLossCount_ = 0;
        } else if (zeroLossCount_ == kZeroLossResetCount) {
            // A long quiet spell: forget the old ceiling and probe upwards again.
            zeroLossCount_ = 0;
            bad = 0;
        } else {
            ++zeroLossCount_;
        }
        if (bad != 0) {
            if (loss > kBadLoss) good = std::max(good * 0.5, kMinBandwidth);
            if ((bad - good) / 2 < kSearchResolution) {
                if (loss == 0)
                    bad *= 1.5;
                else if (loss < kGoodLoss)
                    bad *= 1.05;
                else if (loss < kNearLoss)
                    good = std::max(good * 0.9, kMinBandwidth);
            }
            bandwidth_ = good + (bad - good) / 2;
        } else {
            bandwidth_ *= 2;
        }
    } else if (loss > kGoodLoss) {
        bad = bandwidth_;
        good = std::max(good * (loss > kBadLoss ? 0.5 : 0.9), kMinBandwidth);
        zeroLossCount_ = 0;
        bandwidth_ = good + (bandwidth_ - good) / 2;
    }
    StartMeasurement(time + 2000ull * pingBasisMs_ + kMeasurePauseUs);
}

InternalPacket* ReliabilityChannel::NewPing(uint64_t time) {
    InternalPacket* p = NewRecord(time);
    uint8_t* data = AllocatePayload(*p, 5);
    data[0] = ID_INTERNAL_PING;
    WriteU32(data + 1, 0);
    p->bitLength = 40;
    p->priority = SYSTEM_PRIORITY_LEVEL;
    p->reliability = RELIABILITY_UNRELIABLE;
    return p;
}

InternalPacket* ReliabilityChannel::NewEchoedToken(uint64_t time) {
    // An answer as the peer writes one; the clock it carries is not read (see MeasureProbe).
    InternalPacket* p = NewRecord(time);
    uint8_t* data = AllocatePayload(*p, 9);
    data[0] = ID_INTERNAL_PONG;
    WriteU32(data + 1, echoToken_);
    WriteU32(data + 5, uint32_t(time / 1000));
    p->bitLength = 72;
    p->priority = SYSTEM_PRIORITY_LEVEL;
    p->reliability = RELIABILITY_UNRELIABLE;
    return p;
}

bool ReliabilityChannel::IsAnswerToPing(const InternalPacket& p) {
    return p.reliability == RELIABILITY_UNRELIABLE && p.splitCount == 0 && p.bitLength == 72 &&
           p.data != nullptr && p.data[0] == ID_INTERNAL_PONG;
}

bool ReliabilityChannel::HasSomethingToWrite(uint64_t time) const {
    // What GenerateDatagram would look at, in its order: acknowledgements due, the front of the
    // resend queue (due, or acknowledged and to be released there), queued messages.
    if (ackList_.Size() > 0 && time > nextAckTime_ && time >= acksDue_) return true;
    if (!resendQueue_.IsEmpty() && resendQueue_.Peek()->resendTime <= time) return true;
    return IsAnythingQueued() || PingDue(time);
}

uint64_t ReliabilityChannel::NextWakeTime() const {
    if (dead_) return UINT64_MAX;  // nothing goes out any more; the peer closes the connection
    if (bandwidthLimited_ || !delayed_.empty()) return 0;
    uint64_t wake = measureEnd_;
    if (ackList_.Size() > 0) wake = std::min(wake, acksDue_);
    if (IsAnythingQueued()) {
        if (batchDue_ == 0) return 0;
        wake = std::min(wake, batchDue_);
    }
    if (!resendQueue_.IsEmpty()) {
        // Acknowledged records at the front hide what is due behind them; an Update pops them.
        const uint64_t front = resendQueue_.Peek()->resendTime;
        if (front == 0) return 0;
        wake = std::min(wake, front);
    }
    if (!resendTree_.IsEmpty() && lastAckTime_ != 0) {
        const uint64_t limit = uint64_t(timeoutMs_) * 1000;
        const uint64_t deadAt = lastAckTime_ > UINT64_MAX - limit - 1 ? UINT64_MAX : lastAckTime_ + limit + 1;
        wake = std::min(wake, deadAt);
    }
    wake = std::min(wake, ProofWakeTime());
    return wake;
}

double ReliabilityChannel::CreditAt(uint64_t time) const {
    const uint64_t since = time > creditSince_ ? time - creditSince_ : 0;
    return std::min(creditBase_ + double(since) * bandwidth_ / 1000000.0, bandwidth_);
}

void ReliabilityChannel::Update(DatagramSender& out, PlayerID remote, int32_t mtu, uint64_t time,
                                ChannelObservers observers) {
    if (time <= lastUpdateTime_) {
        // The clock stepped back: keep the credit held at the last pass and earn from here, so
        // a backwards step neither adds credit nor stalls sending until the clock catches up.
        if (time < lastUpdateTime_) {
            creditBase_ = CreditAt(lastUpdateTime_);
            creditSince_ = time;
        }
        lastUpdateTime_ = time;
        WakeNow();
        return;
    }
    mtu = ClampMtu(mtu);
    lastUpdateTime_ = time;
    double credit = CreditAt(time);

    // Once dead, nothing more goes out; the peer closes the connection.
    if (dead_) {
        wakeTime_ = NextWakeTime();
        return;
    }
    if (!resendTree_.IsEmpty() && lastAckTime_ != 0 && time > lastAckTime_ &&
        time - lastAckTime_ > uint64_t(timeoutMs_) * 1000) {
        dead_ = true;
        wakeTime_ = NextWakeTime();
        return;
    }

    const double threshold = std::min(double(mtu) * 8 + kDatagramOverheadBits, bandwidth_);
    bool spent = false;
    BitStream* const scratch = out.Scratch();
    BitStream& stream = scratch != nullptr ? *scratch : updateStream_;
    while (credit > threshold) {
        // Most Updates write one datagram or none: asking GenerateDatagram for one more only to
        // find it empty costs more than the one it wrote. It would only have moved the ack clock.
        if (!HasSomethingToWrite(time)) {
            if (ackList_.Size() == 0) nextAckTime_ = time;
            break;
        }
        const int32_t bits = GenerateDatagram(stream, mtu, time, remote, observers);
        if (bits == 0) break;
        const uint32_t bytes = uint32_t(stream.GetNumberOfBytesUsed());
        if (simExtraLatencyMs_ > 0) {
            auto d = std::make_unique<DelayedDatagram>();
            const uint64_t jitter = simVarianceMs_ ? uint64_t(TwisterNext() % simVarianceMs_) * 1000 : 0;
            d->sendTime = time + uint64_t(simExtraLatencyMs_) * 1000 + jitter;
            d->length = bytes;
            assert(bytes <= sizeof d->data);  // a clamped MTU keeps every datagram within it
            std::memcpy(d->data, stream.GetData(), bytes);
            delayed_.push_back(std::move(d));
        } else {
            SendBitStream(out, stream.GetData(), bytes);
        }
        credit -= double(bits) + kDatagramOverheadBits;
        spent = true;
    }

    // A batch that went out ends; one that met an empty credit goes on with the next Update.
    if (!IsAnythingQueued()) batchDue_ = 0;
    // Credit exactly at the threshold sends nothing either: with something to write, that is
    // being held back.
    const bool limited = credit < threshold || (credit <= threshold && HasSomethingToWrite(time));
    if (limited && !bandwidthLimited_) StartMeasurement(time + 2000ull * pingBasisMs_);
    bandwidthLimited_ = limited;
    const bool evaluate = time >= measureEnd_;
    if (spent || evaluate) {
        // Both happen only on passes every caller runs, so the anchor stays caller-independent.
        creditBase_ = credit;
        creditSince_ = time;
    }
    if (evaluate) EvaluateMeasurement(time, limited);

    for (size_t i = 0; i < delayed_.size();) {
        if (delayed_[i]->sendTime <= time) {
            SendBitStream(out, delayed_[i]->data, delayed_[i]->length);
            delayed_[i] = std::move(delayed_.back());
            delayed_.pop_back();
        } else {
            ++i;
        }
    }
    wakeTime_ = NextWakeTime();
}

}  // namespace velt
