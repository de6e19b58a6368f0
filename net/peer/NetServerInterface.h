#pragma once
// The transport as the game server sees it: the operations the game calls, and no others. The
// game holds one object made by CreateNetServer (net/peer/NetworkFactory.h) and calls it from its
// main thread only. Pure virtual and without data, so a test can stand in a fake that overrides
// just these.
//
// The object behind it is the server face of the peer (NetServer, net/peer/NetServer.h), which is
// a whole NetPeer as well: a program that needs more of the library than the game does uses that
// class or NetPeerInterface.

#include <cstdint>
#include <string>

#include "net/peer/PeerSettings.h"
#include "net/peer/SlotMessenger.h"
#include "net/wire/NetworkTypes.h"
#include "net/wire/Packet.h"
#include "net/wire/PlayerID.h"
#include "net/wire/ReliabilityWire.h"

namespace velt {

class BitStream;
class QueryInbox;
class TransportSettings;
struct ConnectedSystem;
struct NetworkStatistics;

class NetServerInterface {
public:
    virtual ~NetServerInterface() = default;

    // ---- wiring the game supplies -------------------------------------------------------------
    // The transport never reads the console from its network thread; these carry what it needs
    // instead. Set them before Start; the settings themselves may be republished at any time.

    // "conncookies", "cookielogging", "minconnectiontime", CookieSeed and ServerChallenge.
    virtual PeerSettings& GetPeerSettings() = 0;
    // "playertimeout" and the flood limits; null = their defaults. Must outlive the server.
    virtual void SetTransportSettings(const TransportSettings* settings) = 0;
    // Printf-style sink of the transport's log lines (the server passes LogPrintf).
    virtual void SetLogHook(WireLogFn log) = 0;
    // The sink of the lines each connection logs about itself (a connected player); null = the
    // one above.
    virtual void SetConnectionLogHook(WireLogFn log) = 0;
    // Where query and remote-console datagrams go (the main thread answers them); null = none.
    virtual void SetQueryInbox(QueryInbox* inbox) = 0;

    // ---- start and stop ------------------------------------------------------------------------
    // Stops a running peer first, then listens on port (0 = any) with allowedPlayers slots and
    // the same admission limit, and draws the synchronized seeds. reserved is ignored.
    virtual bool Start(uint16_t allowedPlayers, uint32_t reserved, int32_t threadSleepTimer, uint16_t port,
                       const char* forceHostAddress) = 0;
    // Stores the text with its terminating zero, so "" is a one-byte password; null removes it.
    virtual void SetPassword(const char* password) = 0;
    // Admission limit for incoming connections; may change at any time.
    virtual void SetMaxPlayers(uint16_t numberAllowed) = 0;
    // Refused (false) while running; clamped to 512..1492.
    virtual bool SetMTUSize(int32_t size) = 0;
    virtual int32_t GetMTUSize() const = 0;
    // Pings every connection every 5 s for its whole life (else only until the first answer).
    virtual void StartOccasionalPing() = 0;
    // With blockDuration > 0 notifies every connection and waits up to that long for them to
    // close; then stops the network thread and frees every slot and queued packet.
    virtual void Disconnect(uint32_t blockDuration, uint8_t orderingChannel) = 0;

    // ---- receiving -----------------------------------------------------------------------------
    // Next message or null; RPCs run inside. With synchronized seeds on, also broadcasts the
    // seeds every 9 s and to each new connection (the packet is returned unchanged).
    virtual Packet* Receive() = 0;
    // Gives back a packet from Receive; null is ignored.
    virtual void FreePacket(Packet* packet) = 0;
    // Null id, id 0 or a null handler: nothing. Replaces an earlier handler of that id.
    virtual void RegisterRpc(const uint8_t* uniqueId, RpcHandler handler) = 0;
    // No effect: a registered handler stays registered.
    virtual void UnregisterRpc(const uint8_t* uniqueId) = 0;

    // ---- sending -------------------------------------------------------------------------------
    // The game's sending surface: messages, calls and kicks addressed by slot index.
    virtual SlotMessenger& Slots() = 0;
    // A call to a sender that holds no slot of the game yet (a joining one, by address): built
    // and sent from the calling thread at once, to target only (broadcast is ignored); a null
    // stream sends no arguments.
    virtual bool RpcNow(const uint8_t* uniqueId, const BitStream* parameters, PacketPriority priority,
                        MessageReliability reliability, uint8_t orderingChannel, PlayerID target,
                        bool broadcast, bool shiftTimestamp, NetworkID networkId,
                        BitStream* replyFromTarget) = 0;
    // Sends the disconnection notice at once; the slot closes when nothing is left to send.
    virtual void Kick(PlayerID target) = 0;

    // ---- connections ---------------------------------------------------------------------------
    // Fully connected systems.
    virtual uint16_t GetConnectedCount() = 0;
    // The slot record of target, active or not (the game reads and sets its loggedOn byte);
    // null for UNASSIGNED_PLAYER_ID or an unknown address.
    virtual ConnectedSystem* GetConnectedSystem(PlayerID target) = 0;
    // True when target holds an active slot.
    virtual bool IsActivePlayerID(PlayerID target) = 0;
    // Slot index of an active connection, -1 when none.
    virtual int32_t GetIndexFromPlayerID(PlayerID playerId) const = 0;
    // Address of a fully connected slot, else UNASSIGNED_PLAYER_ID.
    virtual PlayerID GetPlayerIDFromIndex(int32_t index) const = 0;
    // Whatever address the slot holds, connected or not; UNASSIGNED_PLAYER_ID past the slots.
    virtual PlayerID GetSlotPlayerID(int32_t index) const = 0;
    // Milliseconds of the last round trip; -1 when the target has no slot.
    virtual int32_t GetLastPing(PlayerID target) const = 0;
    // Lets the sync relayed to target (sequenced unreliable messages) wait up to windowMs for
    // company, so that it arrives a window's worth to a datagram; 0 switches it off, as every new
    // connection starts. No effect for an address without a slot.
    virtual void SetUnreliableBatchWindow(PlayerID target, uint32_t windowMs) = 0;
    // One connection's counters, or the sums over all for UNASSIGNED_PLAYER_ID; null when there
    // is nothing to report. The record stays valid until the next call.
    virtual NetworkStatistics* GetStatistics(PlayerID target) = 0;

    // ---- bans (dotted text, '*' matches the rest of a field) -----------------------------------
    // milliseconds 0 bans until removed.
    virtual void AddToBanList(const char* ip, uint32_t milliseconds) = 0;
    virtual void RemoveFromBanList(const char* ip) = 0;
    virtual void ClearBanList() = 0;
    // Drops expired entries on the way, hence not const.
    virtual bool IsBanned(const char* ip) = 0;
    // The entry that bans ip: the one of exactly that text when there is one, else the first
    // pattern that takes it in; "" when none does.
    virtual std::string BanEntryFor(const char* ip) = 0;
};

}  // namespace velt
