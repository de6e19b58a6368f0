#pragma once

// The server process from start to end, split into the steps the program runs in order: signal
// handlers, log, banner, connection secrets, console variables, "exec server", the refusal of the
// default remote-console password, read-only locking, the game server, the main loop and the
// ordered shutdown.

#include <atomic>
#include <cstdint>
#include <functional>

#include "server/console/ConsoleVariables.h"

namespace velt {

class ClientProtocol;
class Console;
class GameServer;
class ScriptHostFactory;
struct NetServerFactory;

// Secrets of the connection handshake: the challenge a joining client must answer, and the seed
// of the connection cookies (redrawn every "connseedtime" ms). Read by the transport's network
// thread, written by the main thread as single 32-bit stores.
extern std::atomic<uint32_t> ServerChallenge;
extern std::atomic<uint32_t> CookieSeed;

// 32 bits from the system's random source; these must not be guessable from the start time.
uint32_t DrawSecret();
// Draws ServerChallenge, then CookieSeed, and notes the time of the draw.
void DrawConnectionSecrets(uint32_t nowMs);
// Redraws CookieSeed when more than connSeedTime ms passed since the last draw. True when it did.
bool ReseedCookieIfDue(int32_t connSeedTime, uint32_t nowMs);

// Seconds since the previous call, from the monotonic clock (so a step of the wall clock cannot
// make a pass look hours long or negative); the first call returns 0.
double TickDeltaSeconds();

// The change callbacks that clamp "maxplayers", "stream_rate" and "stream_distance" and hand
// "password" to the transport once the game server exists.
ServerVariableCallbacks MakeServerVariableCallbacks(Console& console, ServerSettings& settings);

// The opening lines of the log.
void LogBanner();

// True (and the error logged) while "rcon_password" is still the shipped default.
bool RefuseDefaultPassword(const Console& console);

// The settings the network start needs. False, with the refusal logged naming the setting and
// its value as the configuration wrote it, when "port" is no port number or "maxplayers" no
// player count the transport can take.
bool CheckPortSetting(const Console& console, int32_t port);
bool CheckMaxPlayersSetting(const Console& console, int32_t maxPlayers);

// Binds a socket to the game port the way the server's transport does and closes it again: 0
// when the port can be had now, else why not (an errno value; EINVAL for a "bind" text that is no
// IPv4 address).
int ProbeGamePort(const char* bindOrNull, uint16_t port);
// The refusal of a game port that could not be bound, for the cause `error` names (0: unknown).
void LogPortRefusal(const char* bindOrNull, int32_t port, int error);

// "Started server on ...": on standard output and in the log once the gamemode runs.
void LogServerStarted(const Console& console, const ServerSettings& settings);

// One pass of the main loop without its sleep: the game's processing, a pending gamemode change,
// the cookie reseed, and the log reopen and ban reload that signals asked for.
void RunMainLoopPass(GameServer& game, const ServerSettings& settings);

// The whole program. perPass runs after every pass (the stand-in script hosts use it to drop
// what they recorded). Returns the exit status.
//
// The log file opens once the configuration has been read and the game port is known to be free,
// not first thing: a second server started by mistake in the directory of a running one is
// refused for the port, and the running server's log is not the second one's to write. Lines
// logged before are held and follow the file's header.
int RunServer(const NetServerFactory& net, ScriptHostFactory& scripts, ClientProtocol& protocol,
              const std::function<void()>& perPass = {});

}  // namespace velt
