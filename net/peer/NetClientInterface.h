#pragma once
// The transport as the bot program sees it: one connection, to one server, and the operations the
// bot calls, no others. The program holds one object made by CreateNetClient
// (net/peer/NetworkFactory.h) and calls it from its main thread only. Every operation addressed
// to the server fails (false or null) while there is no connection slot, that is before Connect
// and after Disconnect. Pure virtual and without data, so a test can stand in a fake that
// overrides just these.
//
// The object behind it is the client face of the peer (NetClient, net/peer/NetClient.h), which
// is a whole NetPeer as well: a program that needs more of the library than the bot does uses
// that class or NetPeerInterface.

#include <cstdint>

#include "net/wire/NetworkTypes.h"
#include "net/wire/Packet.h"

namespace velt {

class BitStream;

class NetClientInterface {
public:
    virtual ~NetClientInterface() = default;

    // Stores the text with its terminating zero; null or "" means no password (unlike the
    // server side, where "" is a one-byte password).
    virtual void SetPassword(const char* password) = 0;
    // Restarts the peer with one slot on clientPort (0 = any) and sends the connection request
    // with the stored password. The outcome arrives later as a packet (accepted, refused, failed).
    // reserved is ignored.
    virtual bool Connect(const char* host, uint16_t serverPort, uint16_t clientPort, uint32_t reserved,
                         int32_t threadSleepTimer) = 0;
    // Exactly one fully connected system (the server).
    virtual bool IsConnected() const = 0;
    // With blockDuration > 0 tells the server and waits up to that long for the connection to
    // close; then stops the network thread.
    virtual void Disconnect(uint32_t blockDuration, uint8_t orderingChannel) = 0;

    // Next message or null; RPCs run inside. Seed messages and ping lists are consumed here.
    // The connection-accepted packet carries this side's player index in playerIndex.
    virtual Packet* Receive() = 0;
    // Gives back a packet from Receive; null is ignored.
    virtual void FreePacket(Packet* packet) = 0;
    // Before Connect, by a caller that will wait with WaitForMessages: messages with
    // identifiers in [firstId, lastId] are quiet (see NetPeerInterface).
    virtual void SetQuietMessages(uint8_t firstId, uint8_t lastId) = 0;
    // Blocks until a message that is not quiet waits for Receive, at most timeoutMs.
    virtual void WaitForMessages(int32_t timeoutMs) = 0;
    // Null id, id 0 or a null handler: nothing. Replaces an earlier handler of that id.
    virtual void RegisterRpc(const uint8_t* uniqueId, RpcHandler handler) = 0;
    // No effect: a registered handler stays registered.
    virtual void UnregisterRpc(const uint8_t* uniqueId) = 0;

    // Queued to the server.
    virtual bool Send(const BitStream* bitStream, PacketPriority priority, MessageReliability reliability,
                      uint8_t orderingChannel) = 0;
    // Queued call to the server; no object id, no reply.
    virtual bool Rpc(const uint8_t* uniqueId, const BitStream* parameters, PacketPriority priority,
                     MessageReliability reliability, uint8_t orderingChannel, bool shiftTimestamp) = 0;
};

}  // namespace velt
