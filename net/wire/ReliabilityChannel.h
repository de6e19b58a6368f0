#pragma once
// The per-connection reliability layer: turns UDP datagrams into the five delivery kinds. It
// acknowledges, resends, orders and sequences per ordering channel, splits and reassembles large
// messages, paces its output by a measured bandwidth, and in the server role enforces the flood
// limits, whose breach drops what breached them.
//
// ReliabilityChannelSend.cpp holds its life cycle and sending side, ReliabilityChannelReceive.cpp
// its receiving side, ReliabilityChannelProof.cpp and ReliabilityChannelHold.cpp the server's
// judgement of whose datagram it is (the rule is in ProofRule.h).

#include <array>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "net/crypto/DatagramCipher.h"
#include "net/util/BPlusTree.h"
#include "net/util/BitStream.h"
#include "net/util/OrderedList.h"
#include "net/util/Queue.h"
#include "net/wire/ChannelLines.h"
#include "net/wire/DatagramProof.h"
#include "net/wire/InternalPacketPool.h"
#include "net/wire/NetworkStatistics.h"
#include "net/wire/NumberClaims.h"
#include "net/wire/OwnedPayload.h"
#include "net/wire/PlayerID.h"
#include "net/wire/ProbePlanner.h"
#include "net/wire/ProofRule.h"
#include "net/wire/ReliabilityWire.h"
#include "net/wire/RepeatThrottle.h"
#include "net/wire/TransportSettings.h"

namespace velt {

// Where a channel's finished datagrams go. The peer hands one per connection to Update.
class DatagramSender {
public:
    virtual ~DatagramSender() = default;
    virtual void SendDatagram(const uint8_t* data, uint32_t length) = 0;
    // A stream the channel builds this Update's datagrams in instead of its own, or null. An
    // owner of many channels hands all of them one stream, which stays in the cache, where each
    // channel's own would be cold by the time its turn comes. Nobody else may use it meanwhile.
    virtual BitStream* Scratch() { return nullptr; }
};

// Told of every message the channel writes into a datagram or reads out of one (the peer's
// attached plugins). frameNumber is the channel's count of datagrams built or handled.
class ChannelMessageObserver {
public:
    virtual ~ChannelMessageObserver() = default;
    virtual void OnInternalMessage(const InternalPacket& packet, uint32_t frameNumber, PlayerID remote,
                                   uint64_t timeUs, bool isSend) = 0;
};
using ChannelObservers = std::span<ChannelMessageObserver* const>;

// Threads: the channel holds no lock of its own. Its owner (the peer) serialises every call on
// one channel with its per-peer channel lock: the network thread calls Update, ProcessDatagram,
// ReceiveMessage and queued Send under it, the main thread's immediate sends call Send under
// it, and the main thread's readers (GetStatistics, the setters and getters) take it too. Each
// call is short: one datagram, one pacing step or one message.
//
// Times are microseconds on the transport's clock (GetTimeUs), passed in by the caller so that
// a whole pass uses one reading and tests can drive the channel in virtual time.
class alignas(64) ReliabilityChannel {
public:
    // Base of the resend delay before the first ping is measured.
    static constexpr uint32_t kInitialPingBasisMs = 1000;
    static constexpr double kInitialBandwidth = 512000.0;
    // Bits each datagram costs beyond its own: IP and UDP headers and framing.
    static constexpr uint32_t kDatagramOverheadBits = 224;
    // Unreliable split messages missing a piece for this long are given up.
    static constexpr uint64_t kUnreliableSplitTimeoutUs = 10000000;

    // What the channels of one owner may share (see below).
    struct Workspace;
    // Reliable messages sent and not yet acknowledged, by number.
    using ResendTree = DataStructures::BPlusTree<MessageNumberType, InternalPacket*, 32>;

    // settings must outlive the channel. The timeout is taken from it now; the limits are read
    // again for every datagram. shared: the workspace of the owner's channels, which it uses
    // under one lock (it must outlive the channel); null: one of the channel's own.
    explicit ReliabilityChannel(WireRole role, uint64_t timeUs = 0,
                                const TransportSettings& settings = TransportSettings::Defaults(),
                                WireLogFn log = nullptr, Workspace* shared = nullptr);
    ~ReliabilityChannel();
    ReliabilityChannel(const ReliabilityChannel&) = delete;
    ReliabilityChannel& operator=(const ReliabilityChannel&) = delete;

    // ---- sending --------------------------------------------------------------------------
    // Queues one message, taking its payload whatever the result (a heap block is kept as it is;
    // inline bytes are copied). False, with nothing queued, for an empty payload. Out-of-range
    // priorities become 1, reliabilities outside 6..10 become 8, ordering channels above 31
    // become 0.
    bool Send(OwnedPayload&& payload, PacketPriority priority, MessageReliability reliability,
              uint8_t orderingChannel, int32_t mtu, uint64_t time);
    // The same with a copy of bitLength bits of data, which stays the caller's.
    bool SendCopy(const uint8_t* data, uint32_t bitLength, PacketPriority priority,
                  MessageReliability reliability, uint8_t orderingChannel, int32_t mtu, uint64_t time);
    // The older form of the two: with makeCopy as SendCopy; without, the channel adopts data (a
    // new uint8_t[] buffer) on success. False, with data left with the caller, for a bit length of
    // 0 or no data.
    bool Send(uint8_t* data, uint32_t bitLength, PacketPriority priority, MessageReliability reliability,
              uint8_t orderingChannel, bool makeCopy, int32_t mtu, uint64_t time);

    // One pacing step: earns sending credit, detects a dead link, and emits as many datagrams
    // (acknowledgements, due resends, queued messages) as the credit allows.
    void Update(DatagramSender& out, PlayerID remote, int32_t mtu, uint64_t time,
                ChannelObservers observers = {});
    // False when an Update at this time would do nothing a later one would not do the same way:
    // nothing queued, no acks to send, no resend or dead-link check due, no measurement ending
    // and the pacing not held back. Credit earned meanwhile is the same whether it is added in
    // one step or many, so callers may skip Update while this is false without changing what is
    // sent or when. Reads one cache line: a peer asks this of every connection on every pass.
    bool IsUpdateDue(uint64_t time) const { return time >= wakeTime_ || time <= lastUpdateTime_; }
    // The two bounds of that answer: an Update is due from WakeTime() on, and at or before
    // LastUpdateTime() (the clock stepped back).
    uint64_t WakeTime() const { return wakeTime_; }
    uint64_t LastUpdateTime() const { return lastUpdateTime_; }
    // Set to 0 whenever something outside Update makes the channel due, from whichever thread
    // does it (under the owner's lock): an owner that keeps when each of its channels is next
    // due in one compact array learns of it there without reading the channel. Null: none.
    void SetWakeMirror(std::atomic<uint64_t>* mirror) { wakeMirror_ = mirror; }

    // ---- receiving ------------------------------------------------------------------------
    // Handles one datagram of this connection. limitBreached is set when the sender broke a
    // limit: whatever broke it is dropped without a trace (never acknowledged, never taken as
    // received), and mostly the rest of the datagram with it; the peer decides what else follows.
    // Returns true when the datagram carried acknowledgements or a message, on a breach, and for
    // a datagram shorter than 2 bytes (ignored); false for one that carried neither, unreadable
    // acknowledgements, or a failed decipher.
    //
    // The server acts on a datagram by the rule in ProofRule.h.
    bool ProcessDatagram(const uint8_t* buffer, uint32_t length, PlayerID sender, uint64_t time,
                         bool& limitBreached, ChannelObservers observers = {});

    // The next delivered message into out (emptied when there is none); false when none. onWord,
    // when given: whether the server took it on the word of a later datagram of its sender's
    // rather than on its own datagram's proof (see ProofRule.h).
    bool ReceiveMessage(OwnedPayload& out, bool* onWord = nullptr);
    // The older form: its bit length (0 when none) with its payload handed to the caller in data
    // (a new uint8_t[] the caller deletes).
    uint32_t ReceiveMessage(uint8_t*& data, bool* onWord = nullptr);
    bool HasDeliveredMessages() const { return !outputQueue_.IsEmpty(); }
    // Starts fetching what an Update or a received datagram reads first (a hint; changes nothing).
    void Prefetch() const;
    // Starts fetching the places in the channel's queues and lists that a received datagram,
    // or an Update, goes to next. Reads the channel's own fields to find them, so it pays
    // best a while after Prefetch. A hint; changes nothing.
    void PrefetchForReceive() const;
    void PrefetchForUpdate() const;

    // ---- settings and state ---------------------------------------------------------------
    // Each measured ping: sets the resend delay to three times it (see the .cpp for the floors).
    // A shorter delay brings every pending resend forward by the difference.
    void SetPing(uint32_t ms);
    void SetTimeoutTime(uint32_t ms) {
        timeoutMs_ = ms;
        WakeNow();  // the dead-link check moved
    }
    uint32_t GetTimeoutTime() const { return timeoutMs_; }
    // 0 = off; else every n-th piece of a split message yields a progress message.
    void SetSplitMessageProgressInterval(uint32_t n) { progressInterval_ = n; }
    // 0 = off; else unreliable messages queued longer than this are dropped unsent.
    void SetUnreliableTimeout(uint32_t ms) { unreliableTimeoutUs_ = uint64_t(ms) * 1000; }
    // 0 = off (a fresh connection's setting); else a sequenced unreliable message (sync) that is
    // not of system priority, queued while nothing else waits to go out, waits up to this long
    // for company, and what is queued meanwhile leaves with it in one datagram. For a connection
    // that reads what others do at its leisure (a bot): it then wakes once per window, however
    // many players it hears of, where it would wake once per message. Anything else queued, an
    // acknowledgement or a resend takes the waiting messages along at once, so nothing else
    // waits and the order stays as queued.
    void SetUnreliableBatchWindow(uint32_t ms) {
        batchWindowUs_ = uint64_t(ms) * 1000;
        // A batch waiting under a window that is switched off goes at once.
        if (ms == 0 && batchDue_ != 0) {
            batchDue_ = 0;
            WakeNow();
        }
    }
    // Whether sync waits for company now (see SetUnreliableBatchWindow).
    bool IsBatchWaiting() const { return batchDue_ != 0; }
    // 0 = acknowledgements go out at the first Update after the datagram that asked for them;
    // else those of the user's messages wait up to this long for a datagram with messages to
    // ride on, when the owner's user usually answers within it (a server echoing or relaying
    // what it hears): one datagram then carries both where two would go. Anything queued or
    // resent takes them along at once; the transport's own messages get no answer to wait for.
    // Kept across Reset: it belongs to the owner, not to the connection.
    void SetAckHold(uint32_t ms) { ackHoldUs_ = uint64_t(ms) * 1000; }
    // Test aid: the server takes every datagram as proven its sender's, as if each carried an
    // answer to our ping (for tests of what the channel does with messages once taken).
    void AssumeSenderProven(bool on) { assumeProven_ = on; }
    // Test aid: drops datagrams at a rate tied to maxBitsPerSecond and delays them by
    // extraLatencyMs plus up to varianceMs. All zero switches it off.
    void ApplyNetworkSimulator(double maxBitsPerSecond, uint16_t extraLatencyMs, uint16_t varianceMs);
    // Null switches the block cipher off. The cipher must outlive its use by the channel.
    void SetEncryption(DatagramCipher* cipher) { cipher_ = cipher; }
    bool Enciphered() const { return cipher_ != nullptr; }
    void SetLog(WireLogFn log) { lines_.SetLog(log); }
    WireRole Role() const { return role_; }

    bool IsDead() const { return dead_; }
    bool AreAcksWaiting() const { return ackList_.Size() > 0; }
    // Reliable messages sent and not yet acknowledged.
    bool AreMessagesAwaitingAck() const { return !resendTree_.IsEmpty(); }
    // Anything to send, resend, acknowledge, deliver or complete.
    bool IsDataWaiting() const;

    // A copy of the counters with the fetch-time fields filled in; quick leaves "messages
    // waiting for ack" at 0 (counting it walks the resend tree).
    NetworkStatistics GetStatistics(bool quick) const;
    // Input of this connection that its owner refused (the channel counts its own).
    void CountRejected(Rejected kind) { ++stats_.Rejections(kind); }

    // ---- pings and proof ------------------------------------------------------------------
    // Client: the four bytes for a ping its owner queues now; the answer echoes them.
    uint32_t IssueProbeToken(uint64_t time);
    // Server: a ping goes with the next datagram, at once (the owner's own occasional ping). The
    // server's channel writes its pings into its datagrams itself (see ProbePlanner).
    void RequestPing(uint64_t time);
    // Whether the channel writes its own pings (the server's does); the owner then asks for one
    // with RequestPing instead of queueing it.
    bool WritesOwnPings() const { return role_ == WireRole::Server; }
    // Server: whether pings go for what the sender may send (on by default). A connection that
    // is closing wants only the answers that acknowledge what it still sends.
    void SetAwaitingSender(bool on) { awaitingSender_ = on; }
    // Client, on a ping from its server carrying token: the token is echoed again in every
    // datagram with a message, so that the server takes each as it comes, and what has waited
    // long for its acknowledgement goes out again with the answer (see the .cpp).
    void HeardPing(uint32_t token, uint64_t time);
    // What an answer naming token measures (see DatagramProof::Measure).
    DatagramProof::Measured MeasureProbe(uint32_t token, uint32_t& sentMs, uint32_t& answeredMs,
                                         uint64_t time) {
        return proof_.Measure(token, sentMs, answeredMs, time);
    }
    // Server: the first message of a new connection is its request, these bytes (its identifier
    // first); nothing else under its number can be its sender's.
    void ExpectFirstMessage(std::span<const uint8_t> request) {
        firstMessage_.assign(request.begin(), request.end());
        expectFirstMessage_ = !firstMessage_.empty();
    }
    // Server, whenever the owner serves the connection: what waited too long for proof goes. The
    // channel's wake time covers when this next has something to do.
    void ServeHeld(PlayerID remote, uint64_t time);
    // Server: a ping is planned, or something waits for proof; its time must be kept (a ping
    // aimed at a moment is worth little later).
    bool IsProbing() const { return ProofWakeTime() != UINT64_MAX; }

    // The warning lines a sender can trigger are logged once per kind and interval; the ones held
    // back are counted. This logs the counts of runs whose interval has passed (all with force).
    void FlushRepeatedLines(PlayerID remote, uint64_t time, bool force);

    // Releases every queued, held, split and delayed message and the record pool.
    void FreeMemory();
    // Back to a fresh connection: FreeMemory, then every counter and index.
    void Reset(uint64_t time);

    // ---- introspection (tests, fuzzing, the peer's diagnostics) --------------------------
    uint64_t ResendDelayUs() const { return resendDelayUs_; }
    uint32_t PingBasisMs() const { return pingBasisMs_; }
    double CurrentBandwidth() const { return bandwidth_; }
    uint32_t HeldOrderingBytes() const { return heldBytes_; }
    uint32_t ReassemblyBytes() const { return reassemblyBytes_; }
    uint32_t ReceivedWindowSize() const { return receivedWindow_.Size(); }
    // Server: messages waiting for their sender's proof.
    uint32_t MessagesAwaitingProof() const { return heldProofMessages_; }
    // Server: how many of his datagrams with messages for the game proved themselves of late, out
    // of 1024 (see CannotProveOwn).
    uint32_t OwnProvenShare() const { return ownProvenShare_; }
    // Server: whether a stranger's datagram showed itself lately (see ProofRule.h).
    bool SuspectsStrangers(uint64_t time) const;
    const WireRejectionCounters& Rejections() const { return reader_.Rejections(); }

private:
    struct SplitChannel;
    struct HeldChannel;
    struct Limits {
        int32_t holeLimit;
        int32_t messagesLimit;
        int32_t acksLimit;
    };
    enum class Verdict : uint8_t { Ok, Breach };
    struct DelayedDatagram {
        uint64_t sendTime;
        uint32_t length;
        uint8_t data[kMaxDatagramBytes];
    };

    void WakeNow() {
        wakeTime_ = 0;
        if (wakeMirror_ != nullptr) wakeMirror_->store(0, std::memory_order_relaxed);
    }

    // sending
    // Numbers, orders and queues (or splits) a record whose payload is in place.
    bool Queue(InternalPacket* p, uint32_t bitLength, PacketPriority priority, MessageReliability reliability,
               uint8_t orderingChannel, int32_t mtu);
    bool IsAnythingQueued() const;
    static bool IsAnswerToPing(const InternalPacket& p);
    // Client: a record answering the server's last ping again (see HeardPing), numbered by the
    // caller when it is written.
    InternalPacket* NewEchoedToken(uint64_t time);
    // Server: a ping record whose token is written when it goes into a datagram.
    InternalPacket* NewPing(uint64_t time);
    bool IsBatchable(const InternalPacket& p) const;
    // After a message was queued: when the channel is due for it (see SetUnreliableBatchWindow).
    void DueForQueued(const InternalPacket& p, bool batchable, bool queuedBefore);
    uint64_t NextWakeTime() const;
    // Whether GenerateDatagram at this time would write anything or release an acknowledged
    // record; when not, all it would do is set nextAckTime_ to time for an empty ack list.
    bool HasSomethingToWrite(uint64_t time) const;
    double CreditAt(uint64_t time) const;
    InternalPacket* NewRecord(uint64_t time);
    void ReleaseRecord(InternalPacket* packet);
    void SplitMessage(InternalPacket* whole, int32_t mtu);
    int32_t GenerateDatagram(BitStream& out, int32_t mtu, uint64_t time, PlayerID remote,
                             ChannelObservers observers);
    // GenerateDatagram's steps, in their order.
    struct DatagramBuild;
    void WriteFresh(DatagramBuild& d, InternalPacket& p, int prio);
    void WriteDueAcks(DatagramBuild& d);
    void WriteAnswersAhead(DatagramBuild& d);
    bool WriteDueResends(DatagramBuild& d);
    void WriteQueued(DatagramBuild& d);
    void WriteProofRequest(DatagramBuild& d);
    void SendBitStream(DatagramSender& out, const uint8_t* data, uint32_t length);
    void BringResendsForward();
    void StartMeasurement(uint64_t start);
    void EvaluateMeasurement(uint64_t time, bool limited);
    bool CipherOn() const { return cipher_ != nullptr; }
    static int32_t ClampMtu(int32_t mtu);

    // receiving
    // What a received datagram is read with: who sent it, when, who is told of its messages, its
    // count among those handled, and where the reader's refusals stood before it.
    struct DatagramRead {
        PlayerID sender;
        uint64_t time;
        ChannelObservers observers;
        uint32_t frame;
        uint32_t refusedBefore;
        uint32_t splitsBefore;
    };
    // The datagram's bytes in the clear (in plain, of capacity bytes, when enciphered), their
    // count in size; null when they cannot be deciphered.
    const uint8_t* Decipher(const uint8_t* buffer, uint32_t length, uint8_t* plain, uint32_t capacity,
                            uint32_t& size);
    // The client's way with the rest of a datagram once its acknowledgements are read, and the
    // server's (which holds what does not prove itself). Both return as ProcessDatagram does.
    bool HandleDatagram(BitStream& stream, AckBlockResult acks, const DatagramRead& read,
                        const Limits& limits, bool& limitBreached);
    bool ServeDatagram(BitStream& stream, AckBlockResult acks, const DatagramRead& read, const Limits& limits,
                       bool& limitBreached);
    // The next message of the datagram, fingerprinted and shown to the observers; null at its end
    // or where it cannot be read.
    InternalPacket* ReadMessage(BitStream& stream, const DatagramRead& read);
    // Counts what the reader refused of the datagram against the messages limit (see the .cpp);
    // true when that breaches it.
    bool RefuseRest(const DatagramRead& read, bool messages, bool carried, const Limits& limits);
    // Server: whether work_->batch proves itself, and whether it asks for a ping (it has more than
    // answers); tells the ping planner of it.
    struct BatchProof {
        bool proven;
        bool asks;
    };
    BatchProof ProveBatch(uint64_t time);
    // An acknowledgement matched this many messages: the dead-link check learns whether it shows
    // the other side alive.
    void NoteAckMatched(uint32_t matched, uint64_t time);
    // What a datagram's acknowledgements did to it: all taken, or a limit breached that drops the
    // whole datagram, or only the acknowledgements after the one that passed the per-second limit,
    // or (the server) a number we never sent, which shows a datagram not written by our peer.
    enum class AckVerdict : uint8_t { Ok, DropDatagram, DropRestOfAcks, NotOurs };
    AckVerdict ProcessAcks(PlayerID sender, uint64_t time, const Limits& limits);
    uint32_t AcknowledgeRange(MessageNumberType min, MessageNumberType max, uint64_t time);
    // Makes due now the messages still unacknowledged that went out in a datagram before one
    // whose messages were acknowledged: the datagram that carried them was lost.
    void ResendOvertaken(uint64_t time);
    static constexpr uint32_t kMaxOvertakenWalk = 256;
    // Server: whether every acknowledged number is one this channel has sent.
    bool AcksNameSentNumbers() const;
    MessageNumberType NextMessageNumber() {
        if (++messageNumber_ == 0) numbersWrapped_ = true;
        return MessageNumberType(messageNumber_ - 1);
    }
    // Where a message's number stands, worked out without changing anything, so that a message
    // refused by a limit, or held, leaves no trace.
    enum class Judgement : uint8_t {
        Resend,  // taken before: acknowledged again and dropped
        Rival,   // a second, different message under a number already taken
        New,     // not taken before
        Late,    // behind the base, its hole given up before it came
        Breach,  // past the hole limit (the server's)
    };
    // The same for the server, which also tells where the number stands against the sender's
    // proven ones.
    enum class Standing : uint8_t {
        Resend,         // taken before with these bytes
        Rival,          // taken before with other bytes, on its own proof: not its sender's
        RivalOfOnWord,  // taken before with other bytes, on another datagram's word
        Fresh,          // beyond every number taken or given up so far
        Hole,           // behind, never taken (its hole may have been given up)
        Breach,         // past the hole limit
    };

    // A message to take, and how far from the window's base it lies; held: which of the datagrams
    // that waited for proof it came in (-1: the proven datagram itself); it is taken only on that
    // datagram's word (see ProofRule.h).
    struct ProvenMessage {
        int32_t distance;
        InternalPacket* packet;
        int32_t held;
    };

public:
    // The pool of message records and the buffers for the datagram being handled. The channels
    // of one owner take their turns under its one lock, so one workspace serves all of them and
    // stays in the cache, where each channel's own would be cold by its next turn.
    struct Workspace {
        static constexpr uint32_t kSharedInitialRecords = 256;
        // At most this many free records are kept once a burst is over (about 2 MB).
        static constexpr uint32_t kSharedRecordsKept = 16384;

        explicit Workspace(uint32_t initialRecords = kSharedInitialRecords,
                           uint32_t recordsKept = kSharedRecordsKept)
            : records(initialRecords, recordsKept) {}

        InternalPacketFreeList records;
        ResendTree::Pool resendPages;
        // The server's proof (ReliabilityChannelProof.cpp): the messages of the datagram being
        // judged, in datagram order, and where each of them stands before any is taken.
        std::vector<InternalPacket*> batch;
        // Which of the datagrams that waited had a message taken on a proven one's word, and
        // which share a number with another.
        std::vector<uint8_t> settledTook;
        std::vector<uint8_t> contested;
        // What a proof lets through, in the order of the numbers (see TakeProvenDatagram).
        std::vector<ProvenMessage> proven;
        // The reliable messages a datagram being built carries (its ping's answer acknowledges
        // them).
        std::vector<MessageNumberType> carried;
        AckRangeList incomingAcks;
        // The numbers an acknowledgement range matched (see AcknowledgeRange).
        DataStructures::List<MessageNumberType> acked;
    };

private:
    // The client's judgement.
    Judgement Judge(const InternalPacket& packet, const Limits& limits) const;
    void LogHoleBreach(const InternalPacket& packet, PlayerID sender, uint64_t time, const Limits& limits);
    // The client's way with a message: judged and taken at once.
    Verdict HandleMessage(InternalPacket* packet, PlayerID sender, uint64_t time, const Limits& limits);
    // Takes a message whose number is new (or a rival let in): limits, window, acknowledgement,
    // reassembly, delivery. One taken on another datagram's word is not acknowledged (see
    // ProofRule.h).
    Verdict TakeMessage(InternalPacket* packet, Judgement judgement, bool rival, PlayerID sender,
                        uint64_t time, const Limits& limits);
    void Reacknowledge(InternalPacket* packet, uint64_t time);
    // answerLikely: a message for the user, who may answer it within the ack hold.
    void QueueAck(MessageNumberType number, uint64_t time, bool answerLikely);
    // The first message of a connection starts its window afresh at number 0.
    void OpenReceivedWindow();
    // Takes a new arrival into the window (its number received, holes opened or given up).
    void RecordArrival(MessageNumberType number, bool late, uint64_t time);
    void MarkReceived(MessageNumberType number, uint64_t time);
    // How long a hole of the window waits for its message before it is given up.
    uint32_t HoleLifetimeMs() const;
    // Holes whose time is up move out of the window into the given-up numbers. The server does it
    // before judging a datagram too, not only after taking a message: a base that stays put while
    // its sender's numbers run on would read each datagram of his as a breach, and so never take
    // one that moves it.
    void GiveUpExpiredHoles(uint64_t time);
    void AdvanceReceivedBase();
    void RememberGivenUp(MessageNumberType number, uint64_t time);
    bool IsGivenUp(MessageNumberType number) const;
    void TakeGivenUp(MessageNumberType number);
    void ForgetOldGivenUp(uint64_t time);

    // The server's way with a datagram's messages, by the rule in ProofRule.h
    // (ReliabilityChannelProof.cpp, and the hold in ReliabilityChannelHold.cpp).
    struct HeldDatagram;
    // What becomes of a message of a datagram without an answer.
    enum class Unproven : uint8_t {
        Hold,           // waits for a later datagram's proof
        AlreadyHeld,    // a copy of one that waits
        TakeNow,        // a new connection's expected request
        Reacknowledge,  // a resend of what was taken under its number
        Duplicate,      // a resend under a number too old to tell
        Drop,           // cannot wait to be taken (his own copy must prove itself)
        MadeUp,         // cannot be his: the datagram goes whole
        Breach,         // beyond the hole limit: made up, and a breach of the limit
        NotHis,         // not the joining player's first message: the datagram goes whole
    };
    // How a pass over an unproven datagram's messages ended: read of them were dealt with, the
    // last one as stop says.
    struct UnprovenPass {
        size_t read = 0;
        Unproven stop = Unproven::Hold;
        Verdict verdict = Verdict::Ok;
        // It stopped at a message that showed the datagram not his.
        bool EndsDatagram() const {
            return stop == Unproven::MadeUp || stop == Unproven::Breach || stop == Unproven::NotHis;
        }
    };
    // The proven datagram's own new numbers: from start to last (any: it has some ahead of the
    // frontier).
    struct ProvenRun {
        bool any = false;
        MessageNumberType last = 0;
        MessageNumberType start = 0;
    };
    Verdict ServeBatch(PlayerID sender, uint64_t time, const Limits& limits, bool proven);
    Standing Stand(const InternalPacket& packet, const Limits& limits) const;
    Unproven JudgeUnproven(size_t index, const Limits& limits) const;
    // Whether a copy of the message waits already.
    bool IsHeld(const InternalPacket& packet) const;
    // A datagram without an answer: it waits for the next one that has one.
    Verdict HoldUnproven(PlayerID sender, uint64_t time, const Limits& limits);
    // Deals with each message of work_->batch in turn, those to wait into held, until one shows the
    // datagram not his or a limit breached.
    UnprovenPass HandleUnprovenMessages(HeldDatagram& held, PlayerID sender, uint64_t time,
                                        const Limits& limits);
    // What a pass left of work_->batch goes, counted, and with it all that was held of a datagram
    // not his.
    void DropUnread(HeldDatagram& held, const UnprovenPass& pass, PlayerID sender, uint64_t time);
    // Into the hold, the oldest going where the caps are full.
    void Hold(HeldDatagram&& held);
    // Out of the hold: the only way a datagram leaves it.
    HeldDatagram Unhold(size_t index);
    // Releases a datagram's messages, counted as rejected for reason.
    void Discard(const HeldDatagram& held, Rejected reason);
    void DropHeldDatagram(size_t index, Rejected reason);
    // A datagram with an answer: all of it is its sender's, and it settles what waited.
    Verdict TakeProvenDatagram(PlayerID sender, uint64_t time, const Limits& limits);
    // Moves work_->batch into work_->proven, which it sorts by number; whether it had a message
    // for the game.
    bool JoinProvenBatch();
    // One message of work_->proven: taken, acknowledged again, or dropped unvouched.
    Verdict TakeProvenMessage(const ProvenMessage& message, bool doubting, PlayerID sender, uint64_t time,
                              const Limits& limits);
    // Settles every held datagram sent before the proven one in work_->batch: what fits its
    // sender's numbers joins work_->proven, made-up ones go, the rest is awaited again.
    void SettleHeld(uint64_t time, MessageNumberType frontier, PlayerID sender, const Limits& limits);
    ProvenRun FindProvenRun(MessageNumberType frontier) const;
    // The proven datagram's message under number, or null.
    const InternalPacket* InProvenBatch(MessageNumberType number) const;
    // Fills work_->contested: per held datagram, whether another one has other bytes under one of
    // its numbers.
    void MarkContested();
    // A held datagram sent before the proven one: what fits his numbers joins work_->proven, to be
    // taken on its word.
    void OfferOnWord(HeldDatagram&& held, MessageNumberType frontier, const ProvenRun& run, uint64_t time,
                     const Limits& limits);
    // Whether a message that waited and fits may be taken on the proven datagram's word.
    bool MayTakeOnWord(const InternalPacket& packet, bool doubting) const;
    // Whether a message's index on its stream follows the last one taken there (set: one was),
    // under number and index.
    bool Follows(const InternalPacket& packet, bool set, MessageNumberType number,
                 OrderingIndexType index) const;
    // How many numbers from `from` up to `to` (not included) may still hold a message not taken,
    // counted up to `enough`.
    uint32_t UntakenNumbers(MessageNumberType from, MessageNumberType to, uint32_t enough) const;
    // Whether a number behind the frontier is a hole left less than a reordering ago before
    // arrival.
    bool FreshHole(MessageNumberType number, uint64_t arrival) const;
    // Whether an awaited message of his came again with the same bytes, as his resend.
    bool IsRepeatedCopy(const InternalPacket& packet) const;
    struct Awaited;
    bool AwaitedContested(const Awaited& awaited) const;
    // Whether a resend into an older hole may be taken on the proven datagram's word.
    bool ResendFits(const InternalPacket& packet, uint64_t time, const Limits& limits) const;
    // Whether he has shown that he answers our pings only in datagrams of their own, and so can
    // prove no message of his own (see ProofRule.h).
    bool CannotProveOwn() const;
    // From a proven datagram: whether he puts answers beside what he says.
    void NoteHowHeAnswers();
    // When the hole at number opened (0: it is no hole of the window).
    uint64_t HoleOpenedAt(MessageNumberType number) const;
    // One past the highest number taken.
    MessageNumberType Frontier() const;
    // Whether a message starts with what a new connection's first message starts with.
    bool IsFirstMessage(const InternalPacket& packet) const;
    // Whether it is, byte for byte and sent reliably, the request a new connection expects.
    bool IsExpectedRequest(const InternalPacket& packet) const;
    void AnswerUnprovenPing(const InternalPacket& packet, uint64_t time);
    // A copy of a reliable message of his that was awaited came: his resend delay is learnt.
    void NoteAwaitedCopy(const InternalPacket& packet, uint64_t time);
    void ForgetAwaited(uint64_t time);
    // What the answer to a ping shows: the reliable messages its datagram carried arrived.
    void AcknowledgeCarried(DatagramProof::Ping& ping, uint64_t time);
    // A held message that is not taken: a reliable one of its sender's is awaited again.
    // fitted: it fitted his numbers, but was not to be taken on another's word.
    void DropUnvouched(InternalPacket* packet, uint64_t time, bool fitted = false);
    // Server: a message of his taken under its number (so that no hole is left there) but not
    // delivered.
    void TakeUndelivered(InternalPacket* p, uint64_t time);
    // A datagram that cannot be his came: counted, logged (unless another line says it), and, where
    // it was aimed at his numbers, for a while reliable messages are taken only on their own proof.
    void FoundMadeUp(PlayerID sender, uint64_t time, bool logged = true, bool aimed = true);
    // A message taken: remembered where its ordering stream stood (for MayTakeOnWord and Deliver).
    void NoteTaken(const InternalPacket& packet);
    // Whether a message of another than p took p's turn on its ordered stream on another's word.
    bool TurnTakenOnWord(const InternalPacket& packet) const;
    uint64_t ProofWakeTime() const;
    // Whether a ping goes with the datagram built at time although it carries nothing reliable.
    bool PingDue(uint64_t time) const;
    // Whether a token may be issued now without more of them alive than the proof allows.
    bool ProofCanIssue(uint64_t time);
    // True (with its warning) when holding the message back for its ordered turn, or as a piece
    // of a split message, would pass a limit or cap.
    bool RefusesHolding(const InternalPacket& packet, PlayerID sender, uint64_t time, const Limits& limits);
    bool RefusesOrderedHold(const InternalPacket& packet, PlayerID sender, const Limits& limits);
    // Gives up the index an ordered stream has waited for too long and delivers what it held.
    void SkipStalledOrderedIndex(uint8_t channel, uint64_t time);
    // Files the piece; returns the joined message once the last piece is in, else null.
    InternalPacket* AddSplitPiece(InternalPacket* piece, uint64_t time);
    InternalPacket* JoinSplitChannel(uint32_t channelIndex);
    void DeliverProgress(const SplitChannel& channel);
    void ExpireUnreliableSplits(uint64_t time);
    void DropSplitChannel(uint32_t channelIndex);
    Verdict Deliver(InternalPacket* packet, PlayerID sender, uint64_t time, const Limits& limits);
    // A sequenced message: delivered unless older than the last one delivered on its stream.
    void DeliverSequenced(InternalPacket* packet);
    // Delivers the held messages whose turn has come.
    void DeliverHeldInTurn(uint8_t channel, uint64_t time);
    bool IsOlderSequenced(const InternalPacket& packet) const;
    struct Stream;
    bool MovesSequencedStream(Stream& stream, OrderingIndexType index);
    // Counts n more messages (or refused pieces of input) into their one-second window. True (with
    // its warning) when the server's limit is passed, by the window running now or the last closed.
    bool CountMessages(uint32_t n, bool refused, PlayerID sender, uint64_t time, const Limits& limits);

    using Line = ChannelLines::Line;

    // ---- the first cache line: what the pass reads for every connection ----
    // Earliest time an Update has something to do; 0 = at the next pass. Whatever queues, acks
    // or changes a deadline outside Update sets it to 0, and Update works out the next one.
    uint64_t wakeTime_ = 0;
    uint64_t lastUpdateTime_ = 0;
    std::atomic<uint64_t>* wakeMirror_ = nullptr;
    bool dead_ = false;
    bool bandwidthLimited_ = false;
    DataStructures::Queue<InternalPacket*> outputQueue_;

    // ---- what an Update, a send and a received datagram touch, packed together ----
    // On a busy server every pass finds a connection's state cold: the fewer lines, the faster.
    // The credit is creditBase_ at creditSince_ plus what the bandwidth earns since, computed in
    // one step from the integer time in between. Summing per Update would round differently
    // depending on how often Update runs, and then skipping idle passes would change pacing.
    // Moved only where every caller runs Update alike: on a spend or a bandwidth change.
    double creditBase_ = 0;
    uint64_t creditSince_ = 0;
    double bandwidth_ = kInitialBandwidth;
    uint64_t lastAckTime_ = 0;
    uint64_t nextAckTime_ = 0;
    // When the acknowledgements waiting go out even alone (see SetAckHold); read only while
    // some wait.
    uint64_t acksDue_ = 0;
    uint64_t ackHoldUs_ = 0;
    uint64_t resendDelayUs_ = 3ull * kInitialPingBasisMs * 1000;
    uint64_t measureStart_ = 0;
    uint64_t measureEnd_ = 0;
    uint64_t unreliableTimeoutUs_ = 0;
    uint64_t batchWindowUs_ = 0;
    // When the queued messages go out, all of them unreliable ones waiting for company; 0: what
    // is queued goes at the next Update (or nothing is).
    uint64_t batchDue_ = 0;
    uint32_t measureEpoch_ = 0;
    uint32_t measureAcks_ = 0;
    uint32_t measureResends_ = 0;
    uint32_t timeoutMs_;
    uint32_t datagramsBuilt_ = 0;
    // One past the newest datagram built that had a message acknowledged (0: none yet), and when
    // it went out (low 32 bits of the time).
    uint32_t ackedFramesEnd_ = 0;
    uint32_t ackedSentUs_ = 0;
    uint32_t datagramsHandled_ = 0;
    DatagramCipher* cipher_ = nullptr;
    const TransportSettings* settings_;
    // Network simulator (read for every datagram sent, so here; off unless a test sets it).
    double simMaxBitsPerSecond_ = 0;
    uint32_t simExtraLatencyMs_ = 0;
    uint32_t simVarianceMs_ = 0;
    MessageNumberType messageNumber_ = 0;
    // One entry per message number from receivedBase_ on: 0 = received, else the time after
    // which the hole is given up. In the server the window ends where its sender has shown his
    // numbers reach (see ProofRule.h).
    MessageNumberType receivedBase_ = 0;
    bool receivedWindowReset_ = true;
    // Every number has been sent at least once (an acknowledgement of any number may be real).
    bool numbersWrapped_ = false;
    WireRole role_;
    DataStructures::Queue<InternalPacket*> sendQueues_[NUMBER_OF_PRIORITIES];
    // Records in all of sendQueues_: every pass asks whether any is waiting, several times.
    uint32_t queuedRecords_ = 0;
    // Reliable messages in the order of their next resend; acknowledged ones (resendTime 0)
    // stay until they reach the front. Holds every record of the resend tree.
    DataStructures::Queue<InternalPacket*> resendQueue_;
    AckRangeList ackList_;
    DataStructures::Queue<uint64_t> receivedWindow_;
    ResendTree resendTree_;
    // ownWork_, or the owner's shared one.
    Workspace* work_;
    ReliabilityWireReader reader_;
    // Numbers whose hole the window gave up, oldest first. The sender of a reliable message keeps
    // resending it for as long as the link lives, so a give-up is no proof the message is gone:
    // when it turns up it is still new, and an ordered stream waiting for it would stall for
    // good if it were taken for a duplicate. Remembered for a while only: each is a number under
    // which anyone's message would be taken.
    struct GivenUp {
        MessageNumberType number;
        uint32_t atMs;
    };
    std::vector<GivenUp> givenUp_;
    // What was taken under the latest numbers: a second message under one is told from a resend.
    NumberClaims claims_;
    // The server's proof (ReliabilityChannelProof.cpp): datagrams without an answer that came
    // since the last one with an answer, in arrival order.
    std::vector<HeldDatagram> heldForProof_;
    uint32_t heldProofMessages_ = 0;
    uint32_t heldProofBytes_ = 0;
    uint32_t heldBytes_ = 0;
    // Network simulator.
    std::vector<std::unique_ptr<DelayedDatagram>> delayed_;
    // The proof's state that every datagram reads (ReliabilityChannelProof.cpp).
    bool assumeProven_ = false;
    bool awaitingSender_ = true;
    // Client: the token of the last ping heard from the server, echoed again (see HeardPing).
    bool echoTokenSet_ = false;
    uint32_t echoToken_ = 0;
    // Server: until when reliable messages are taken only on their own proof (see FoundMadeUp).
    uint64_t doubtUntil_ = 0;
    // Server: how many of his datagrams with messages of his own proved themselves of late (see
    // CannotProveOwn), out of kShareOne; all of them until he shows otherwise (NoteHowHeAnswers).
    uint32_t ownProvenShare_ = proof::kShareOne;
    // Server: a datagram of his with a message for the game beside its answer proved itself. Only a
    // client that puts its answers beside what it says does that, and a stranger cannot make one.
    bool provenContent_ = false;
    // Server: proven datagrams of his that held nothing but answers, under numbers past ones that
    // never proved themselves (see CannotProveOwn).
    uint32_t answeredAlone_ = 0;
    uint32_t unprovenOwn_ = 0;
    // Server: how many held datagrams the proven one being taken settled.
    uint32_t settledCount_ = 0;
    // Server: when a copy of an unproven ping of the sender's may be answered at once next.
    uint64_t nextUnprovenPingUs_ = 0;
    // The number of the last such ping, not to be answered again once it proves itself.
    bool answeredPingSet_ = false;
    MessageNumberType answeredPing_ = 0;
    uint32_t awaitedCount_ = 0;

    // ---- per ordering stream: what a message of the stream touches, on either side ----
    // A connection uses few streams, and each then costs one cache line, two streams to a line.
    struct Stream {
        // Unwrapped position of the next ordered message; its low 16 bits are the ordering
        // index awaited.
        uint64_t orderedReadPosition = 0;
        // Ordered messages that arrived ahead of their turn, created on demand.
        std::unique_ptr<HeldChannel> held;
        OrderingIndexType orderedWriteIndex = 0;
        OrderingIndexType sequencedWriteIndex = 0;
        OrderingIndexType sequencedReadIndex = 0;
        // Server: an index far ahead of the awaited one that a message was delivered at without
        // moving the stream there (see Deliver), while it is one.
        OrderingIndexType sequencedLeap = 0;
        bool sequencedLeapSet = false;
    };
    alignas(64) Stream streams_[NUMBER_OF_ORDERED_STREAMS];

    // Its counters touched by every datagram fill its first lines.
    alignas(64) NetworkStatistics stats_;

    // ---- seldom touched ----
    std::unique_ptr<Workspace> ownWork_;
    // The warning lines of the receiving side.
    ChannelLines lines_;
    DatagramProof proof_;
    ProbePlanner planner_;
    // Server: a new connection's first message, its request.
    bool expectFirstMessage_ = false;
    std::vector<uint8_t> firstMessage_;
    // Server: reliable messages of the sender's that were not taken and that he will resend, the
    // latest few: their next copy is looked out for with pings (see DropUnvouched).
    struct Awaited {
        MessageNumberType number;
        uint32_t fingerprint;
        uint64_t lastSeenUs;
        // Where his resends of it arrive, one resend delay apart (see NoteAwaitedCopy), and that
        // delay as its copies tell it (0: not yet).
        uint64_t gridUs;
        uint64_t gapUs;
        // It fitted his numbers when it first came (so its copies are his own).
        bool fitted;
        // Copies of it that came since, a resend delay or more apart.
        uint16_t copies;
    };
    static constexpr uint32_t kAwaitedKept = 16;
    std::array<Awaited, kAwaitedKept> awaited_{};
    // Server: per ordering stream, the number and index of the last sequenced and the last ordered
    // message taken (one taken on another datagram's word must follow them, see MayTakeOnWord).
    struct TakenOnStream {
        bool sequencedSet = false;
        bool orderedSet = false;
        MessageNumberType sequencedNumber = 0;
        OrderingIndexType sequencedIndex = 0;
        MessageNumberType orderedNumber = 0;
        OrderingIndexType orderedIndex = 0;
    };
    std::array<TakenOnStream, NUMBER_OF_ORDERED_STREAMS> takenOnStream_{};
    // Server: the last few turns on ordered streams that messages taken on another's word took.
    struct OnWordTurn {
        bool used = false;
        uint8_t channel = 0;
        OrderingIndexType index = 0;
        uint32_t fingerprint = 0;
    };
    std::array<OnWordTurn, 8> onWordTurns_{};
    uint32_t onWordTurnNext_ = 0;
    SplitPacketIdType splitId_ = 0;
    uint32_t pingBasisMs_ = kInitialPingBasisMs;
    uint32_t progressInterval_ = 0;
    // pacing
    double lastGoodBandwidth_ = kInitialBandwidth;
    double lastBadBandwidth_ = 0;
    int32_t zeroLossCount_ = 0;
    DataStructures::List<SplitChannel*> splitChannels_;  // sorted by split id
    uint32_t reassemblyBytes_ = 0;
    // The messages limit's window for refused input (see ProcessDatagram).
    uint32_t refusedWindowStart_ = 0;
    uint32_t refusedWindowCount_ = 0;
    uint32_t refusedLastSecond_ = 0;
    uint64_t lastSplitExpiryScan_ = 0;
    BitStream updateStream_;
};

}  // namespace velt
