/*
 * Defines the create and destroy pairs. Each create allocates with new and the default
 * constructor, and each destroy deletes, which does nothing for null. An object from a create
 * should go back to its matching destroy, so that it is allocated and freed in this one
 * translation unit.
 */
#include "net/ext/ExtensionFactory.h"

#include "net/ext/ConnectionGraph.h"
#include "net/ext/ConsoleServer.h"
#include "net/ext/LogCommandParser.h"
#include "net/ext/NetCommandParser.h"
#include "net/ext/NetTransport.h"
#include "net/ext/PacketLogger.h"
#include "net/ext/ReplicaManager.h"
#include "net/ext/Router.h"
#include "net/ext/TelnetTransport.h"

namespace velt {

ConsoleServer* CreateConsoleServer() { return new ConsoleServer(); }
void DestroyConsoleServer(ConsoleServer* server) { delete server; }

ReplicaManager* CreateReplicaManager() { return new ReplicaManager(); }
void DestroyReplicaManager(ReplicaManager* manager) { delete manager; }

LogCommandParser* CreateLogCommandParser() { return new LogCommandParser(); }
void DestroyLogCommandParser(LogCommandParser* parser) { delete parser; }

PacketLogger* CreatePacketLogger() { return new PacketLogger(); }
void DestroyPacketLogger(PacketLogger* logger) { delete logger; }

// The name lacks the "Net" of the class it makes, a NetCommandParser.
NetCommandParser* CreateCommandParser() { return new NetCommandParser(); }
void DestroyCommandParser(NetCommandParser* parser) { delete parser; }

NetTransport* CreateTransport() { return new NetTransport(); }
void DestroyTransport(NetTransport* transport) { delete transport; }

TelnetTransport* CreateTelnetTransport() { return new TelnetTransport(); }
void DestroyTelnetTransport(TelnetTransport* transport) { delete transport; }

PacketConsoleLogger* CreatePacketConsoleLogger() { return new PacketConsoleLogger(); }
void DestroyPacketConsoleLogger(PacketConsoleLogger* logger) { delete logger; }

PacketFileLogger* CreatePacketFileLogger() { return new PacketFileLogger(); }
void DestroyPacketFileLogger(PacketFileLogger* logger) { delete logger; }

Router* CreateRouter() { return new Router(); }
void DestroyRouter(Router* router) { delete router; }

ConnectionGraph* CreateConnectionGraph() { return new ConnectionGraph(); }
void DestroyConnectionGraph(ConnectionGraph* graph) { delete graph; }

}  // namespace velt
