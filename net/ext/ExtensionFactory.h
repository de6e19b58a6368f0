#pragma once
// Plain functions that make and unmake the library's optional components, so callers never name
// the concrete classes. Each create returns a new object built with its default construction; each
// destroy ignores null and deletes through the object's destructor. Kept apart from the peers'
// factory (net/peer/NetworkFactory.h) so that a program that makes none of them links none of them.

namespace velt {

class ConsoleServer;
class ReplicaManager;
class LogCommandParser;
class PacketLogger;
class NetCommandParser;
class NetTransport;
class TelnetTransport;
class PacketConsoleLogger;
class PacketFileLogger;
class Router;
class ConnectionGraph;

ConsoleServer* CreateConsoleServer();
void DestroyConsoleServer(ConsoleServer* server);

ReplicaManager* CreateReplicaManager();
void DestroyReplicaManager(ReplicaManager* manager);

LogCommandParser* CreateLogCommandParser();
void DestroyLogCommandParser(LogCommandParser* parser);

PacketLogger* CreatePacketLogger();
void DestroyPacketLogger(PacketLogger* logger);

NetCommandParser* CreateCommandParser();
void DestroyCommandParser(NetCommandParser* parser);

NetTransport* CreateTransport();
void DestroyTransport(NetTransport* transport);

TelnetTransport* CreateTelnetTransport();
void DestroyTelnetTransport(TelnetTransport* transport);

PacketConsoleLogger* CreatePacketConsoleLogger();
void DestroyPacketConsoleLogger(PacketConsoleLogger* logger);

PacketFileLogger* CreatePacketFileLogger();
void DestroyPacketFileLogger(PacketFileLogger* logger);

Router* CreateRouter();
void DestroyRouter(Router* router);

ConnectionGraph* CreateConnectionGraph();
void DestroyConnectionGraph(ConnectionGraph* graph);

}  // namespace velt
