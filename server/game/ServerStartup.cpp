#include "server/game/ServerStartup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include "net/peer/NetServerInterface.h"
#include "net/util/Clock.h"
#include "server/console/Console.h"
#include "server/console/Log.h"
#include "server/game/ArtworkList.h"
#include "server/game/GameServer.h"
#include "server/game/PluginManager.h"
#include "server/game/Signals.h"
#include "server/runtime/ScriptServices.h"

namespace velt {

std::atomic<uint32_t> ServerChallenge{0};
std::atomic<uint32_t> CookieSeed{0};

namespace {

std::atomic<uint32_t> g_lastReseed{0};

void Clamp(int32_t& value, SettingRange range) {
    if (value < range.low) value = range.low;
    if (value > range.high) value = range.high;
}

// NaN compares false both ways: it ends at the low bound instead of slipping through.
void Clamp(float& value, SettingRange range) {
    if (!(value >= float(range.low))) value = float(range.low);
    if (value > float(range.high)) value = float(range.high);
}

static_assert(kMaxPlayersRange.high == kMaxPlayers, "maxplayers is bounded by the player slots");

void OnPasswordChanged(Console& console) {
    GameServer* game = TheGameServer;
    if (game == nullptr || game->GetNetServer() == nullptr) return;
    const char* password = console.GetStringVariable("password");
    if (password != nullptr && password[0] != '\0' && password[0] != '0') {
        LogPrintf("Setting server password to: \"%s\"", password);
        game->GetNetServer()->SetPassword(password);
    } else {
        LogPrintf("Server password has been removed.");
        console.SetStringVariable("password", "");
        game->GetNetServer()->SetPassword(nullptr);
    }
}

// The custom models when "useartwork" is set: the list of "artconfig.txt" in "artpath".
std::unique_ptr<ArtworkList> LoadArtwork(const Console& console, const ServerSettings& settings) {
    if (settings.useArtwork == 0) return nullptr;
    const char* path = console.GetStringVariable("artpath");
    auto artwork = std::make_unique<ArtworkList>(path != nullptr ? path : "");
    artwork->LoadConfig("artconfig.txt");
    return artwork;
}

// Named with the directory: an operator who started the server from the wrong one sees which.
void LogConfigurationRefusal(const Console::ExecFailure& failure) {
    char directory[4096];
    if (::getcwd(directory, sizeof directory) == nullptr) std::snprintf(directory, sizeof directory, ".");
    if (failure.missing)
        LogError("Unable to start server: there is no server.cfg in %s (the directory it runs in).",
                 directory);
    else
        LogError("Unable to start server: cannot read server.cfg in %s (%s).", directory,
                 failure.reason.c_str());
}

void SleepPass(int32_t ms) {
    if (ms <= 0) return;
    timespec request{ms / 1000, long(ms % 1000) * 1000000L};
    // One nanosleep: a stop signal cuts the sleep short and the loop ends at once.
    nanosleep(&request, nullptr);
}

}  // namespace

uint32_t DrawSecret() {
    uint32_t value = 0;
    uint8_t* out = reinterpret_cast<uint8_t*>(&value);
    size_t got = 0;
    while (got < sizeof value) {
        ssize_t n = getrandom(out + got, sizeof value - got, 0);
        if (n > 0) {
            got += size_t(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (got == sizeof value) return value;
    std::random_device device;
    return uint32_t(device());
}

void DrawConnectionSecrets(uint32_t nowMs) {
    ServerChallenge.store(DrawSecret());
    CookieSeed.store(DrawSecret());
    g_lastReseed.store(nowMs);
}

bool ReseedCookieIfDue(int32_t connSeedTime, uint32_t nowMs) {
    if (int32_t(nowMs - g_lastReseed.load()) <= connSeedTime) return false;
    CookieSeed.store(DrawSecret());
    g_lastReseed.store(nowMs);
    return true;
}

double TickDeltaSeconds() {
    static bool started = false;
    static long double last = 0.0L;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long double seconds = (long double)now.tv_sec + (long double)now.tv_nsec / 1e9L;
    if (!started) {
        started = true;
        last = seconds;
        return 0.0;
    }
    long double delta = seconds - last;
    last = seconds;
    return double(delta);
}

ServerVariableCallbacks MakeServerVariableCallbacks(Console& console, ServerSettings& settings) {
    ServerVariableCallbacks callbacks;
    callbacks.maxPlayers = [&settings] {
        Clamp(settings.maxPlayers, kMaxPlayersRange);
        if (GameServer* game = TheGameServer; game != nullptr && game->GetNetServer() != nullptr) {
            Clamp(settings.maxPlayers, kMaxPlayersRange);
            game->GetNetServer()->SetMaxPlayers(uint16_t(settings.maxPlayers));
        }
    };
    callbacks.streamRate = [&settings] { Clamp(settings.streamRate, kStreamRateRange); };
    callbacks.streamDistance = [&settings] { Clamp(settings.streamDistance, kStreamDistanceRange); };
    callbacks.password = [&console] { OnPasswordChanged(console); };
    return callbacks;
}

void LogBanner() {
    LogPrintf("%s", "");
    LogPrintf("VELT Dedicated Server");
    LogPrintf("----------------------");
    LogPrintf("v%s", kServerVersion);
    LogPrintf("%s", "");
}

bool RefuseDefaultPassword(const Console& console) {
    const char* password = console.GetStringVariable("rcon_password");
    if (password == nullptr || std::strcmp(password, kDefaultRconPassword) != 0) return false;
    LogError("Error: Your password must be changed from the default password, please change it.");
    // Every other refusal names its setting and value; this one's familiar line does not.
    LogError(
        "Unable to start server: rcon_password is the default one, \"%s\"; set a password of your own in "
        "server.cfg.",
        kDefaultRconPassword);
    return true;
}

bool CheckPortSetting(const Console& console, int32_t port) {
    // A port outside the UDP range must not wrap round to another one, nor pass for one in use;
    // 0 would let the system pick a port no client knows.
    if (port >= kPortRange.low && port <= kPortRange.high) return true;
    LogError("Unable to start server: port %s is not a port number (%d to %d).",
             console.ValueAsWritten("port").c_str(), int(kPortRange.low), int(kPortRange.high));
    return false;
}

bool CheckMaxPlayersSetting(const Console& console, int32_t maxPlayers) {
    // The transport takes no connection at all with none allowed; its start would fail and be
    // taken for a port in use.
    if (maxPlayers >= 1) return true;
    LogError("Unable to start server: maxplayers %s is not a player count (1 to %d).",
             console.ValueAsWritten("maxplayers").c_str(), kMaxPlayers);
    return false;
}

int ProbeGamePort(const char* bindOrNull, uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bindOrNull != nullptr && inet_pton(AF_INET, bindOrNull, &local.sin_addr) != 1) return EINVAL;
    // Like the game socket: no address reuse, which would let the bind succeed beside a running
    // server.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s == -1) return errno;
    const int error = ::bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
    ::close(s);
    return error;
}

void LogPortRefusal(const char* bindOrNull, int32_t port, int error) {
    if (error == EINVAL && bindOrNull != nullptr) {
        LogError("Unable to start server: bind %s is not an IPv4 address.", bindOrNull);
    } else if (error == EADDRNOTAVAIL && bindOrNull != nullptr) {
        LogError("Unable to start server: bind %s is not an address of this machine.", bindOrNull);
    } else if (error != 0 && error != EADDRINUSE) {
        if (bindOrNull != nullptr)
            LogError("Unable to start server on %s:%d (%s).", bindOrNull, port, std::strerror(error));
        else
            LogError("Unable to start server on port: %d (%s).", port, std::strerror(error));
    } else if (bindOrNull != nullptr) {
        LogError("Unable to start server on %s:%d. Port in use?", bindOrNull, port);
    } else {
        LogError("Unable to start server on port: %d. Port in use?", port);
    }
}

void LogServerStarted(const Console& console, const ServerSettings& settings) {
    const char* bind = console.GetStringVariable("bind");
    const char* lanMode = settings.lanMode ? "ON" : "OFF";
    LogNotice("%s", "");
    if (bind != nullptr && bind[0] != '\0')
        LogNotice("Started server on %s:%d, with maxplayers: %d lanmode is %s.", bind, settings.port,
                  settings.maxPlayers, lanMode);
    else
        LogNotice("Started server on port: %d, with maxplayers: %d lanmode is %s.", settings.port,
                  settings.maxPlayers, lanMode);
    LogNotice("%s", "");
}

void RunMainLoopPass(GameServer& game, const ServerSettings& settings) {
    game.Process();
    if (GameModeChangePending.load() == 1) {
        game.EndGameMode();
        GameModeChangePending.store(0);
    }
    if (ReseedCookieIfDue(settings.connSeedTime, GetTimeMs())) game.PublishTransportSettings();
    ReopenLogIfRequested();
    if (TakeBanReloadRequest()) game.Bans().Load();
}

int RunServer(const NetServerFactory& net, ScriptHostFactory& scripts, ClientProtocol& protocol,
              const std::function<void()>& perPass) {
    InstallSignalHandlers();
    HoldLogLines();
    LogBanner();
    DrawConnectionSecrets(GetTimeMs());

    ServerSettings settings;
    auto console = std::make_unique<Console>();
    ServerConsole = console.get();
    RegisterServerVariables(*console, settings, MakeServerVariableCallbacks(*console, settings));
    // "exec server". Without it nothing the operator meant can run; and a directory without a
    // configuration is most likely not a server's at all (a newcomer in the source tree), so it is
    // left without a log.
    if (Console::ExecFailure noConfiguration; !console->ExecFile("server", &noConfiguration)) {
        LogConfigurationRefusal(noConfiguration);
        CloseLogFile();
        return 1;
    }

    // A refused start is a failed one: status 1, so that scripts and service managers notice.
    // Its log says why, unless the port is taken: then it is most likely this directory's own
    // server that runs, and its log is left alone.
    auto refuseStart = [](bool intoLog) {
        if (intoLog) OpenLogFile();
        CloseLogFile();
        return 1;
    };
    if (RefuseDefaultPassword(*console) || !CheckPortSetting(*console, settings.port) ||
        !CheckMaxPlayersSetting(*console, settings.maxPlayers))
        return refuseStart(true);
    const char* bind = console->GetStringVariable("bind");
    const char* bindOrNull = bind != nullptr && bind[0] != '\0' ? bind : nullptr;
    if (const int error = ProbeGamePort(bindOrNull, uint16_t(settings.port)); error != 0) {
        if (error != EADDRINUSE) OpenLogFile();
        LogPortRefusal(bindOrNull, settings.port, error);
        return refuseStart(false);
    }
    OpenLogFile();

    LockStartupVariables(*console);
    RegisterDerivedServerVariables(*console, settings);
    // Plugins come before any script, so they hear of every script load.
    auto plugins = std::make_unique<PluginManager>();
    // Before the loads: the hosts fill data words a plugin may copy in its Load.
    scripts.SetPlugins(plugins.get());
    plugins->LoadFromConfig(*console, "plugins");
    std::unique_ptr<ArtworkList> artwork = LoadArtwork(*console, settings);

    auto game = std::make_unique<GameServer>(*console, settings, net, scripts, protocol);
    auto endPlugins = [&] {
        scripts.SetPlugins(nullptr);
        plugins.reset();
    };
    if (game->StartFailed() != StartFailure::None) {
        // Nothing half-built runs on: the transport is stopped, the log closed, status 1.
        game.reset();
        endPlugins();
        console.reset();
        CloseLogFile();
        return 1;
    }
    game->SetArtworkList(artwork.get());
    game->SetPluginTick([p = plugins.get()] { p->ProcessTick(); });
    TheGameServer = game.get();
    // A first gamemode that is there but does not load leaves nothing to run: like a missing one,
    // it ends the start. A later one that fails (a rotation, "changemode") leaves the server up.
    const bool gameModeLoaded = game->Init(true);
    // A stop signal during the start (a script that held it, stopped) ends the server before its
    // first pass: it never ran, and says no start line.
    if (gameModeLoaded && ExitRequested.load() == 0)
        LogServerStarted(*console, settings);
    else if (!gameModeLoaded)
        LogError("Unable to start server: the gamemode '%s' could not be loaded.",
                 game->Rotation().NextPath().c_str());

    while (gameModeLoaded && ExitRequested.load() == 0) {
        RunMainLoopPass(*game, settings);
        if (perPass) perPass();
        SleepPass(settings.sleep);
    }

    // Whatever runs during the teardown finds no game server rather than a half-destroyed one.
    TheGameServer = nullptr;
    game.reset();
    // Each plugin has seen every script go before its own Unload.
    endPlugins();
    ServerConsole = nullptr;
    console.reset();
    CloseLogFile();
    return gameModeLoaded ? 0 : 1;
}

}  // namespace velt
