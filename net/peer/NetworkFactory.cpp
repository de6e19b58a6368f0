#include "net/peer/NetworkFactory.h"

#include "net/peer/NetClient.h"
#include "net/peer/NetPeer.h"
#include "net/peer/NetServer.h"

namespace velt {

// Every destroy goes through the virtual destructor of the interface, so an interface pointer
// that is not the object's first base is still deleted whole.

NetClientInterface* CreateNetClient() { return new NetClient(SocketRole::BotClient); }
void DestroyNetClient(NetClientInterface* client) { delete client; }

NetServerInterface* CreateNetServer() { return new NetServer(); }
void DestroyNetServer(NetServerInterface* server) { delete server; }

NetPeerInterface* CreateNetPeer() { return new NetPeer(SocketRole::Library); }
void DestroyNetPeer(NetPeerInterface* peer) { delete peer; }

}  // namespace velt
