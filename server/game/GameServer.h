#pragma once

// The one central object of the server program: it owns the transport's server peer and every
// world pool, the script hosts, the world settings each joining client receives and the player
// classes; it runs the gamemode rotation and the per-pass work the main loop asks of it. Every
// other part reaches it through TheGameServer.

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/wire/TransportSettings.h"
#include "server/game/GameModeRotation.h"
#include "server/game/PlayerClasses.h"
#include "server/game/PlayerState.h"
#include "server/game/RconLoginGuard.h"
#include "server/game/ServerBans.h"
#include "server/game/TickRate.h"
#include "server/shared/GameRpc.h"

namespace velt {

class ActorPool;
class AnnounceRuns;
class ArtworkList;
class BitStream;
class ClientProtocol;
class Console;
class ConsoleHost;
class FilterScripts;
class GameMode;
class GangZonePool;
class HttpRequestPool;
class MenuPool;
class NetServerInterface;
class ObjectPool;
class ObjectPoolEvents;
class PickupPool;
class Player;
class PlayerPool;
class QueryInbox;
class ScriptHostFactory;
class ScriptTimers;
class TextDrawPool;
class TextLabelPool;
class VehiclePool;
struct ServerSettings;
struct StreamingIndexes;

// How the game server makes and unmakes its transport: the real factory in the program, a fake
// in tests.
struct NetServerFactory {
    NetServerInterface* (*create)();
    void (*destroy)(NetServerInterface*);
};

inline constexpr float kIntermissionSeconds = 12.0f;

enum GameState : int32_t {
    GAME_STATE_STARTING = 0,
    GAME_STATE_RUNNING = 1,
    GAME_STATE_ENDED = 2,  // between gamemodes
};

// Why construction stopped short; the program then ends with status 1.
enum class StartFailure { None, BadPort, BadMaxPlayers, PortInUse, NoGameMode };

// Settings sent to every joining client in GameInit. Natives store into these directly.
struct WorldSettings {
    uint32_t playerMarkerMode = 1;
    uint8_t showNameTags = 1;
    uint8_t worldTimeHour = 12;
    uint8_t allowInteriorWeapons = 0;
    uint8_t stuntBonus = 1;
    uint8_t objectsDefaultCameraCollision = 0;
    uint8_t weather = 1;
    float gravity = 0.008f;
    int32_t deathDropAmount = 0;
    uint8_t reservedInitFlag = 0;
    uint8_t joinCheckByte = 1;
    uint8_t limitGlobalChatRadius = 0;
    uint8_t usePlayerPedAnims = 0;
    float globalChatRadius = 10000.0f;
    float nameTagDrawDistance = 70.0f;
    uint8_t disableInteriorEnterExits = 0;
    uint8_t nameTagLineOfSight = 1;
    uint8_t manualVehicleEngineAndLights = 0;
    uint8_t limitPlayerMarkerRadius = 0;
    float playerMarkerRadius = 10000.0f;
    int32_t vehicleFriendlyFire = 0;
};

class GameServer {
public:
    // Construction starts the transport on "port" and "bind", loads the ban list and picks the
    // first gamemode of the rotation. When that fails the object is left without pools or
    // gamemode and StartFailed() tells why; the caller ends the program. The script hosts'
    // factory and the protocol outlive the game server.
    GameServer(Console& console, ServerSettings& settings, const NetServerFactory& net,
               ScriptHostFactory& scripts, ClientProtocol& protocol);
    ~GameServer();
    GameServer(const GameServer&) = delete;
    GameServer& operator=(const GameServer&) = delete;

    StartFailure StartFailed() const { return startFailure_; }

    // Makes the pools, loads the filterscripts when asked and the chosen gamemode. True when the
    // gamemode loaded.
    bool Init(bool loadFilterScripts);
    void LoadFilterScripts();
    // One main-loop pass; the first form measures the time since the previous pass itself.
    void Process();
    void Process(float elapsedSeconds);
    void EndGameMode();
    void RestartGameMode();

    // How the next gamemode is chosen: the rotation's own course (the next run of the current
    // entry while it has runs left), the rotation's next entry ("gmx"), or a script by name
    // ("changemode").
    enum class NextGameMode { Rotation, NextEntry, Named };
    // Chooses the next gamemode and loads it without running any of it, while the current one
    // runs on. True when it loaded: the gamemode change (EndGameMode, then RestartGameMode after
    // the intermission) starts that very script. Else logs which file cannot be loaded and why,
    // and nothing changes: the rotation moves past an entry of its own that failed, a name leaves
    // it alone. `name` is read for Named only.
    bool PrepareNextGameMode(NextGameMode how, const char* name = nullptr);

    // The rotation and the gamemode chosen to run next.
    GameModeRotation& Rotation() { return rotation_; }
    // The classes the gamemode added; cleared at every gamemode start.
    PlayerClasses& Classes() { return classes_; }
    // The ban file and the transport's ban list, kept in step.
    ServerBans& Bans() { return bans_; }

    void SetWorldTime(uint8_t hour);
    void SetWeather(uint8_t weather);
    void SetGravity(float gravity);
    int KickPlayer(uint16_t id);
    void CountTick() { tickRate_.Count(GetTickMs()); }

    // Received packets (RPCs run inside the transport's receive call).
    void ProcessPackets();
    // Hands the transport the console's admission and flood settings and the connection
    // secrets. Its network thread never reads the console; it reads these copies instead.
    void PublishTransportSettings();

    // ---- sending (PlayerSending.cpp) --------------------------------------------------------
    void SendRpcToPlayer(uint8_t rpcId, const BitStream* bs, uint16_t player, RpcChannel channel);
    void SendRpcToAll(uint8_t rpcId, const BitStream* bs, uint16_t exceptPlayer, RpcChannel channel);
    void SendRpcToPlayersStreamingPlayer(uint8_t rpcId, const BitStream* bs, uint16_t player,
                                         RpcChannel channel);
    void SendRpcToPlayersStreamingVehicle(uint8_t rpcId, const BitStream* bs, uint16_t vehicle,
                                          uint16_t exceptPlayer, RpcChannel channel);
    void SendPacketToPlayer(const BitStream* bs, uint16_t player);
    void SendPacketToAll(const BitStream* bs);
    void SendPacketToPlayerStreamers(const BitStream* bs, uint16_t player, bool thin);
    void SendPacketToVehicleStreamers(const BitStream* bs, uint16_t vehicle, uint16_t exceptPlayer);

    // The player and vehicle grids and the vehicles' audiences (StreamingIndexes.h).
    StreamingIndexes& StreamIndexes() { return *indexes_; }
    void SendClientMessage(uint16_t player, uint32_t colour, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    void SendClientMessageToAll(uint32_t colour, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    void SendClientMessageText(uint16_t player, uint32_t colour, const char* text);
    void SendGameInit(uint16_t player);
    // Whether to skip one far receiver of a relayed record.
    bool RelayThinning(float distance);
    // The coin RelayThinning tosses; tests fix it.
    void SetRelayRandom(std::function<int()> random) { relayRandom_ = std::move(random); }

    // ---- owned objects ----------------------------------------------------------------------
    NetServerInterface* GetNetServer() { return netServer_; }
    PlayerPool* GetPlayerPool() { return playerPool_.get(); }
    VehiclePool* GetVehiclePool() { return vehiclePool_.get(); }
    PickupPool* GetPickupPool() { return pickupPool_.get(); }
    ObjectPool* GetObjectPool() { return objectPool_.get(); }
    MenuPool* GetMenuPool() { return menuPool_.get(); }
    TextDrawPool* GetTextDrawPool() { return textDrawPool_.get(); }
    GangZonePool* GetGangZonePool() { return gangZonePool_.get(); }
    TextLabelPool* GetTextLabelPool() { return textLabelPool_.get(); }
    ActorPool* GetActorPool() { return actorPool_.get(); }
    GameMode* GetGameMode() { return gameMode_.get(); }
    FilterScripts* GetFilterScripts() { return filterScripts_.get(); }
    ScriptTimers* GetScriptTimers() { return scriptTimers_.get(); }
    HttpRequestPool* GetHttpRequestPool() { return requestPool_.get(); }
    Console& GetConsole() { return console_; }
    ServerSettings& Settings() { return settings_; }
    RconLoginGuard& GetRconLoginGuard() { return rconLoginGuard_; }
    // The "bind" address the server listens on; empty for every local address.
    const std::string& BindAddress() const { return bindAddress_; }

    int32_t GetGameState() const { return gameState_; }
    uint32_t GetTickRate() const { return tickRate_.PerSecond(); }

    // The server's millisecond clock; tests may replace it.
    uint32_t GetTickMs() const;
    // The clock of the game and of the ceiling on network warnings (tests set one).
    void SetClock(std::function<uint32_t()> clock);

    // Called once per pass after the game's own work (the plugins' tick).
    void SetPluginTick(std::function<void()> tick) { pluginTick_ = std::move(tick); }

    // The custom models when the server serves them ("useartwork"), else null; owned by main.
    ArtworkList* GetArtworkList() { return artwork_; }
    void SetArtworkList(ArtworkList* artwork) { artwork_ = artwork; }

    WorldSettings world;

private:
    class ConsoleBridge;

    void ResetWorldAtInit();
    void ApplyStartupWorld();
    void SendWorldByte(uint8_t rpcId, uint8_t value);
    // Stores the state and tells the transport's query sorting whether the game runs.
    void SetGameState(int32_t state);

    Console& console_;
    ServerSettings& settings_;
    NetServerFactory netFactory_;
    ScriptHostFactory& scripts_;
    ClientProtocol& protocol_;
    // The query port's inbox the transport fills (the protocol's).
    QueryInbox* queryInbox_ = nullptr;
    // Before the pools: the players leaving as their pool goes still take themselves out.
    std::unique_ptr<StreamingIndexes> indexes_;

    std::unique_ptr<GameMode> gameMode_;
    // The host of the next gamemode, loaded but not started (PrepareNextGameMode).
    std::unique_ptr<GameMode> nextGameMode_;
    std::unique_ptr<FilterScripts> filterScripts_;
    std::unique_ptr<PlayerPool> playerPool_;
    std::unique_ptr<VehiclePool> vehiclePool_;
    std::unique_ptr<PickupPool> pickupPool_;
    std::unique_ptr<ObjectPool> objectPool_;
    std::unique_ptr<ObjectPoolEvents> objectEvents_;
    std::unique_ptr<MenuPool> menuPool_;
    std::unique_ptr<TextDrawPool> textDrawPool_;
    std::unique_ptr<TextLabelPool> textLabelPool_;
    std::unique_ptr<GangZonePool> gangZonePool_;
    std::unique_ptr<ActorPool> actorPool_;
    std::unique_ptr<HttpRequestPool> requestPool_;
    std::unique_ptr<ScriptTimers> scriptTimers_;
    NetServerInterface* netServer_ = nullptr;

    GameModeRotation rotation_;
    PlayerClasses classes_;
    TickRate tickRate_;
    uint8_t lanMode_ = 0;
    int32_t gameState_ = GAME_STATE_STARTING;
    float intermission_ = 0.0f;
    StartFailure startFailure_ = StartFailure::None;
    std::string bindAddress_;
    uint16_t port_ = 0;
    std::unique_ptr<AnnounceRuns> announce_;

    TransportSettings transportSettings_;
    ServerBans bans_;
    std::unique_ptr<ConsoleBridge> consoleBridge_;
    RconLoginGuard rconLoginGuard_;
    std::function<int()> relayRandom_;
    // The connected players but except for which wanted(id, player) holds, in id order; the span
    // lasts until the next call.
    template <class Wanted>
    std::span<const uint16_t> Receivers(uint16_t except, Wanted&& wanted);
    // The same among a list of candidates in id order (those streaming an entity).
    template <class Wanted>
    std::span<const uint16_t> ReceiversAmong(std::span<const uint16_t> candidates, uint16_t except,
                                             Wanted&& wanted);
    std::vector<uint16_t> receivers_;  // one send's receivers, kept for its room
    std::function<uint32_t()> clock_;
    std::function<void()> pluginTick_;
    ArtworkList* artwork_ = nullptr;
};

// The process-wide game server; null before start-up creates it and after shutdown.
extern GameServer* TheGameServer;

}  // namespace velt
