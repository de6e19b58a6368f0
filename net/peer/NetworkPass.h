#pragma once
// One pass of the network thread, and how the thread waits between passes. A pass reads the
// socket (each datagram goes through admission), carries out what the user thread queued, retries
// outgoing connection requests, then serves every slot that has something to do: keep-alive, the
// channel's pacing, the rules that close connections, the logon kick, pings, and the messages
// the channel delivers; what the channels wrote goes out in batches at its end.
//
// All the cache prefetching of the network thread is here: a busy server finds almost every
// connection's state cold, and the pass knows a step ahead which one it needs next.

#include <cstdint>
#include <vector>

#include "net/peer/CommandQueue.h"
#include "net/peer/NetworkWakeup.h"
#include "net/peer/OutgoingConnections.h"
#include "net/peer/PeerAdmission.h"
#include "net/peer/PeerCore.h"
#include "net/peer/PeerLines.h"
#include "net/peer/SlotSender.h"
#include "net/util/BitStream.h"

namespace velt {

class NetworkPass final : public DatagramSink {
public:
    // A slot still in the handshake this long is closed.
    static constexpr NetTime kHandshakeTimeoutMs = 10000;
    // A closing slot waits at most this long after its last reliable send for its channel to empty.
    static constexpr NetTime kDisconnectGraceMs = 20000;
    // The server kicks a connection whose player has not joined after this long.
    static constexpr NetTime kLogonTimeoutMs = 30000;

    NetworkPass(PeerCore& core, SlotSender& sender, PeerAdmission& admission, OutgoingConnections& outgoing,
                PeerLines& lines, CommandQueue& commands, NetworkWakeup& wakeup);

    // A connection quiet this long gets a keep-alive; pings go out this often, and this often
    // until the first one is answered.
    static constexpr NetTime kKeepAliveMs = 5000;
    static constexpr NetTime kPingIntervalMs = 5000;
    static constexpr NetTime kFirstPingIntervalMs = 1000;
    // The grid the deadlines that tolerate lateness meet on (see SetWaitsForDeadlines): a
    // keep-alive or ping of an idle connection goes out at most this much late.
    static constexpr uint64_t kDeadlineGridUs = 250000;

    // One pass.
    void Run() VELT_EXCLUDES(core_.slots.peerLock);
    // Waits until the socket has a datagram, a command is queued, or intervalMs passed; less
    // than 0: returns at once, 0 only yields. Waiting for deadlines, while nothing the last pass
    // saw is due within intervalMs (the pace of a busy peer), until the earliest deadline instead,
    // at most kLongestWaitUs.
    void WaitForWork(int32_t intervalMs);
    // How long that wait lasts when nothing arrives meanwhile.
    int64_t WaitUs(int32_t intervalMs) const;
    // Whether a network thread on the process clock drives the passes (a test's clock jumps, and
    // a manually driven peer waits for nothing): then the thread waits for the next deadline,
    // and the deadlines that tolerate some lateness (keep-alives, pings, the logon kick, the end
    // of a bandwidth measurement) meet on a grid of kDeadlineGridUs, so that the connections of
    // an idle server share their passes instead of each waking the thread on its own.
    // While no network thread runs; the first pass then reads every mark.
    void SetWaitsForDeadlines(bool waits) {
        waitsForDeadlines_ = waits;
        nextDueUs_ = 0;
    }
    // While no network thread runs.
    void Clear() { gameBehindLogged_ = false; }

    // DatagramSink: one datagram from the socket, and the hint for the one after it.
    void HandleDatagram(uint32_t binaryAddress, uint16_t port, const uint8_t* data, uint32_t length) override
        VELT_EXCLUDES(core_.slots.peerLock) VELT_NO_THREAD_SAFETY_ANALYSIS;
    void ExpectDatagram(uint32_t binaryAddress, uint16_t port) override {
        // Only noted here: HandleDatagram looks it up under the lock it takes anyway.
        expectedSender_ = PlayerID{binaryAddress, port};
    }

private:
    // A connection whose messages stay over their share of the queue to the game this long is
    // closed.
    static constexpr NetTime kGameBehindKickMs = 5000;
    // Datagrams read per pass before the slots get their turn.
    static constexpr uint32_t kMaxDatagramsPerCycle = 4096;
    // Datagrams a peer of one connection reads per call.
    static constexpr uint32_t kOneConnectionReceiveBatch = 8;
    // Slots or queued commands served under one take of the peer lock: a pass over hundreds of
    // connections would otherwise spend much of its time locking, while the user thread's
    // immediate sends still wait for a few items at most.
    static constexpr uint32_t kItemsPerLock = 16;
    // Under load, passes start at least this far apart: a pass for every datagram would cost a
    // busy server its batching (each pass reads and sends with a system call or two), while a
    // few hundred microseconds is little next to the pass interval it replaces.
    static constexpr uint32_t kMinPassGapUs = 500;
    // The longest wait while nothing is due: the periodic reports come about this often, and a
    // setting changed without a notice reaches the pass within it.
    static constexpr uint64_t kLongestWaitUs = 1000000;

    // Where a slot's channel sends its datagrams: the batch of the pass.
    class ChannelOut final : public DatagramSender {
    public:
        ChannelOut(NetworkPass& pass, PlayerID to) : pass_(pass), to_(to) {}
        void SendDatagram(const uint8_t* data, uint32_t length) override {
            pass_.core_.SendRawBatched(to_, data, length);
        }
        // Every connection builds its datagrams in the one scratch stream (under the peer lock).
        BitStream* Scratch() override VELT_NO_THREAD_SAFETY_ANALYSIS { return &pass_.datagramScratch_; }

    private:
        NetworkPass& pass_;
        PlayerID to_;
    };

    void ReadSocket() VELT_EXCLUDES(core_.slots.peerLock) VELT_NO_THREAD_SAFETY_ANALYSIS;
    void HandleDatagramLocked(PlayerID sender, const uint8_t* data, uint32_t length)
        VELT_REQUIRES(core_.slots.peerLock);
    void RunCommands(uint64_t timeUs) VELT_EXCLUDES(core_.slots.peerLock);
    void RunCommand(QueuedCommand& command, uint64_t timeUs) VELT_REQUIRES(core_.slots.peerLock);
    // Every active slot that has something to do, the peer lock held for runs of kItemsPerLock.
    // plannedDueUs: the earliest deadline the pass before found.
    void ServeSlots(NetTime now, uint64_t timeUs, uint64_t plannedDueUs) VELT_EXCLUDES(core_.slots.peerLock);
    void ServeSlot(uint32_t index, NetTime now, uint64_t timeUs) VELT_REQUIRES(core_.slots.peerLock);
    // At the end of a serve: the span of time in which serving the slot again would do nothing
    // (its own rules and its channel have nothing due).
    void NoteSlotIdleUntil(uint32_t index, NetTime now, uint64_t timeUs) VELT_REQUIRES(core_.slots.peerLock);
    // The first point of the deadline grid at or after timeUs (0 and the far end stay).
    static uint64_t OnDeadlineGrid(uint64_t timeUs);

    // ---- a slot's delivered messages (NetworkPassMessages.cpp) ----
    // Returns false when the slot was closed while its message was handled.
    bool HandleMessage(uint32_t index, OwnedPayload&& message, NetTime now, uint64_t timeUs, bool onWord)
        VELT_REQUIRES(core_.slots.peerLock);
    // A message of the slot for the user, within the slot's share of the queue (else dropped);
    // false when the slot was closed meanwhile.
    bool HandToGame(uint32_t index, OwnedPayload&& message, NetTime now, uint64_t timeUs, bool onWord = false)
        VELT_REQUIRES(core_.slots.peerLock);
    // Whether a message of length bytes from the slot may still join the queue to the user; when
    // not, it is counted, and a slot that stays over its share is closed.
    bool RoomForGame(uint32_t index, uint32_t length, NetTime now, uint64_t timeUs)
        VELT_REQUIRES(core_.slots.peerLock);
    void HandlePong(ConnectedSystem& slot, const uint8_t* data, NetTime now, uint64_t timeUs)
        VELT_REQUIRES(core_.slots.peerLock);

    PeerCore& core_;
    SlotSender& sender_;
    PeerAdmission& admission_;
    OutgoingConnections& outgoing_;
    PeerLines& lines_;
    CommandQueue& commands_;
    NetworkWakeup& wakeup_;

    // Every connection builds its datagrams here during its Update (see DatagramSender::Scratch).
    BitStream datagramScratch_ VELT_GUARDED_BY(core_.slots.peerLock){int32_t(kMaxDatagramBytes)};
    std::vector<uint16_t> targets_ VELT_GUARDED_BY(core_.slots.peerLock);
    // Network thread.
    std::vector<uint16_t> slotsToServe_;  // one pass's list, kept for its room
    // The slots this pass's datagrams and commands reached, and whether every slot's mark must
    // be read instead (see ServeSlots).
    std::vector<uint16_t> touched_;
    bool readAllMarks_ = true;
    // While the socket is read: the datagrams of one read take the peer lock once for each
    // kItemsPerLock of them (held for the ones handled so far, 0: not held).
    bool readingSocket_ = false;
    uint32_t datagramsUnderLock_ = 0;
    // The clock as the datagrams of one read found it (0: not read yet): they all arrived by the
    // time the read returned.
    uint64_t readTimeUs_ = 0;
    bool pingPeriodicallySeen_ = false;  // the setting the idle marks were made under
    bool gameBehindLogged_ = false;
    bool waitsForDeadlines_ = false;
    PlayerID expectedSender_ = UNASSIGNED_PLAYER_ID;
    // When the last pass found the next thing due (its clock; 0: at once, UINT64_MAX: nothing).
    uint64_t nextDueUs_ = UINT64_MAX;
};

}  // namespace velt
