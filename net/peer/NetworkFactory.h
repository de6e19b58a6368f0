#pragma once
// Plain functions that make and unmake the transport's objects, so callers never name the
// concrete classes. Each create returns a new object built with its default construction; each
// destroy ignores null and deletes through the object's destructor.
//
// The factory also fixes a peer's role on the wire, once, at construction:
//   CreateNetServer: the game server (descrambles what it receives, answers queries, applies the
//                    flood limits, refuses split messages, kicks connections that never log on);
//   CreateNetClient: the bot program (scrambles what it sends, accepts split messages);
//   CreateNetPeer:   any other program (plain both ways, accepts split messages), so two such
//                    peers can talk to each other.
//
// The library's optional components have a factory of their own (net/ext/ExtensionFactory.h).

#include "net/peer/NetClientInterface.h"
#include "net/peer/NetPeerInterface.h"
#include "net/peer/NetServerInterface.h"

namespace velt {

NetClientInterface* CreateNetClient();
void DestroyNetClient(NetClientInterface* client);

NetServerInterface* CreateNetServer();
void DestroyNetServer(NetServerInterface* server);

NetPeerInterface* CreateNetPeer();
void DestroyNetPeer(NetPeerInterface* peer);

}  // namespace velt
