#include "server/game/GameServer.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "net/peer/NetServerInterface.h"
#include "net/peer/QueryInbox.h"
#include "net/util/BitStream.h"
#include "net/util/Clock.h"
#include "net/wire/MessageIdentifiers.h"
#include "server/console/Console.h"
#include "server/console/ConsoleHost.h"
#include "server/console/ConsoleVariables.h"
#include "server/console/Log.h"
#include "server/game/AnnounceRuns.h"
#include "server/game/ClientProtocol.h"
#include "server/game/NetworkWarnings.h"
#include "server/game/ObjectPoolEvents.h"
#include "server/game/Player.h"
#include "server/game/PlayerPool.h"
#include "server/game/ServerStartup.h"
#include "server/game/StreamingIndexes.h"
#include "server/runtime/RaiseCallback.h"
#include "server/runtime/ScriptServices.h"
#include "server/runtime/ScriptTimers.h"
#include "server/shared/GameRpc.h"
#include "server/shared/PathUtil.h"
#include "server/world/WorldPools.h"

namespace velt {

GameServer* TheGameServer = nullptr;

namespace {

// The join password: a text starting with '0' has always meant "no password".
bool IsPasswordSet(const char* password) {
    return password != nullptr && password[0] != '\0' && password[0] != '0';
}

}  // namespace

// ---- what the console commands reach ---------------------------------------------------------

class GameServer::ConsoleBridge : public ConsoleHost {
public:
    explicit ConsoleBridge(GameServer& server) : server_(server) {}

    FilterScripts* GetFilterScripts() override { return server_.GetFilterScripts(); }
    GameMode* GetGameMode() override { return server_.GetGameMode(); }
    bool IsPlayerSlotUsed(uint16_t id) override {
        PlayerPool* pool = server_.GetPlayerPool();
        return pool != nullptr && pool->IsConnected(id);
    }
    std::string GetPlayerName(uint16_t id) override {
        PlayerPool* pool = server_.GetPlayerPool();
        return pool != nullptr ? pool->GetName(id) : "";
    }
    std::string GetPlayerIp(uint16_t id) override {
        NetServerInterface* net = server_.GetNetServer();
        PlayerID address = net != nullptr ? net->GetPlayerIDFromIndex(id) : UNASSIGNED_PLAYER_ID;
        char dotted[PlayerID::kStringSize];
        return address.ToString(false, dotted, sizeof dotted);
    }
    int32_t GetPlayerPing(uint16_t id) override {
        PlayerPool* pool = server_.GetPlayerPool();
        Player* player = pool != nullptr ? pool->GetAt(id) : nullptr;
        return player != nullptr ? player->GetPing() : -1;
    }
    uint32_t GetConnectedCount() override {
        NetServerInterface* net = server_.GetNetServer();
        return net != nullptr ? net->GetConnectedCount() : 0;
    }
    void KickPlayer(uint16_t id) override { server_.KickPlayer(id); }
    void AddBan(const char* name, const char* ip, const char* reason) override {
        server_.Bans().Add(name, ip, reason);
    }
    Unban RemoveBan(const char* ip) override {
        // The transport's list is the bans in force; the file follows it either way.
        NetServerInterface* net = server_.GetNetServer();
        Unban unban;
        unban.removed = net != nullptr && net->BanEntryFor(ip) == ip;
        server_.Bans().Remove(ip);
        if (net != nullptr) unban.stillBannedBy = net->BanEntryFor(ip);
        return unban;
    }
    void LoadBanList() override { server_.Bans().Load(); }
    bool SetNextGameModeFromRotation() override {
        return server_.PrepareNextGameMode(GameServer::NextGameMode::NextEntry);
    }
    bool SetNextGameMode(const char* name) override {
        return server_.PrepareNextGameMode(GameServer::NextGameMode::Named, name);
    }
    void SendClientMessageToAll(uint32_t colour, const char* text) override {
        server_.SendClientMessageToAll(colour, "%s", text != nullptr ? text : "");
    }
    void SetGravity(float gravity) override { server_.SetGravity(gravity); }
    void SetWeather(uint8_t weather) override { server_.SetWeather(weather); }

private:
    GameServer& server_;
};

// ---- construction and destruction -----------------------------------------------------------

GameServer::GameServer(Console& console, ServerSettings& settings, const NetServerFactory& net,
                       ScriptHostFactory& scripts, ClientProtocol& protocol)
    : console_(console),
      settings_(settings),
      netFactory_(net),
      scripts_(scripts),
      protocol_(protocol),
      indexes_(std::make_unique<StreamingIndexes>()),
      rotation_(console),
      tickRate_(GetTimeMs()),
      bans_(*this) {
    intermission_ = 0.0f;
    scriptTimers_ = scripts_.CreateScriptTimers();
    requestPool_ = scripts_.CreateHttpRequestPool();

    if (settings_.maxPlayers > kMaxPlayers) settings_.maxPlayers = kMaxPlayers;
    const char* bind = console_.GetStringVariable("bind");
    bindAddress_ = bind != nullptr ? bind : "";
    const char* bindOrNull = bindAddress_.empty() ? nullptr : bindAddress_.c_str();
    int32_t port = settings_.port;
    port_ = uint16_t(port);
    announce_ = std::make_unique<AnnounceRuns>(port_, bindAddress_);

    netServer_ = netFactory_.create != nullptr ? netFactory_.create() : nullptr;
    queryInbox_ = &protocol_.Attach(*this);
    // What peers make the server log shares one ceiling, and a new server starts with all of it.
    ResetNetworkWarnings();
    if (netServer_ != nullptr) {
        netServer_->SetLogHook(&LogNetworkWarning);
        // What a connection logs concerns a connected player: strangers' lines must not crowd it out.
        netServer_->SetConnectionLogHook(&LogPlayerWarning);
        // Before the start: the network thread reads the inbox from its first datagram on.
        netServer_->SetQueryInbox(queryInbox_);
        netServer_->SetTransportSettings(&transportSettings_);
        // Movement reports come at a steady pace, many a second, each stale a moment later: the
        // transport times its pings so that they prove themselves as they come.
        for (uint8_t id :
             {ID_VEHICLE_SYNC, ID_AIM_SYNC, ID_WEAPONS_UPDATE, ID_STATS_UPDATE, ID_BULLET_SYNC,
              ID_PLAYER_SYNC, ID_UNOCCUPIED_SYNC, ID_TRAILER_SYNC, ID_PASSENGER_SYNC, ID_SPECTATOR_SYNC})
            transportSettings_.MarkMovementReport(id);
        PublishTransportSettings();
    }

    // The descrambler key follows from the listening port: the transport takes it from the port
    // it is started on, before its network thread reads the first datagram.
    if (!CheckPortSetting(console_, port)) {
        startFailure_ = StartFailure::BadPort;
        return;
    }
    if (!CheckMaxPlayersSetting(console_, settings_.maxPlayers)) {
        startFailure_ = StartFailure::BadMaxPlayers;
        return;
    }
    bool started = false;
    if (netServer_ != nullptr) {
        if (!netServer_->SetMTUSize(settings_.mtu)) LogPrintf("Can't set the fucking MTU");
        started = netServer_->Start(uint16_t(settings_.maxPlayers), 0, settings_.sleep, port_, bindOrNull);
    }
    if (!started) {
        LogPortRefusal(bindOrNull, port, 0);
        startFailure_ = StartFailure::PortInUse;
        return;
    }

    bans_.Load();

    if (rotation_.SetNext(nullptr) == 0) {
        rotation_.LogNoFirstGameMode();
        startFailure_ = StartFailure::NoGameMode;
        return;
    }

    netServer_->StartOccasionalPing();
    const char* password = console_.GetStringVariable("password");
    if (IsPasswordSet(password)) {
        netServer_->SetPassword(password);
    } else if (password != nullptr && password[0] != '\0') {
        console_.SetStringVariable("password", "");
    }

    RegisterWorldTimeVariable(console_, int(world.worldTimeHour));

    lanMode_ = settings_.lanMode;

    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
        std::string root = cwd;
        if (root.empty() || root.back() != '/') root += '/';
        root += "scriptfiles/";
        setenv("VMFILE", root.c_str(), 1);
    }

    filterScripts_ = scripts_.CreateFilterScripts();

    // "Started server on ..." comes from the start once the gamemode runs: a gamemode that fails
    // to load must not be preceded by it.
    SetGameState(GAME_STATE_STARTING);
    consoleBridge_ = std::make_unique<ConsoleBridge>(*this);
    console_.SetHost(consoleBridge_.get());
}

GameServer::~GameServer() {
    // A server that never started has nothing to announce and nothing of the game to end.
    if (startFailure_ == StartFailure::None) LogPrintf("--- Server Shutting Down.");
    if (consoleBridge_ && console_.Host() == consoleBridge_.get()) console_.SetHost(nullptr);

    // Each owner pointer is empty before its object goes, so whatever runs during a teardown
    // (a script's exit code, the pool's disconnect callbacks) finds the hosts already gone
    // instead of half-destroyed.
    gameMode_.reset();
    nextGameMode_.reset();
    filterScripts_.reset();
    scriptTimers_.reset();
    requestPool_.reset();
    textLabelPool_.reset();
    vehiclePool_.reset();
    playerPool_.reset();
    objectPool_.reset();
    pickupPool_.reset();
    menuPool_.reset();
    textDrawPool_.reset();
    gangZonePool_.reset();
    actorPool_.reset();

    if (netServer_ != nullptr) {
        netServer_->Disconnect(100, 0);
        protocol_.Detach(*this);
        NetServerInterface* net = netServer_;
        netServer_ = nullptr;
        if (netFactory_.destroy != nullptr) netFactory_.destroy(net);
    }
    // Nothing logs for the transport any more: the ceiling goes back to the monotonic clock.
    if (clock_) SetNetworkWarningClock({});
    // Runs still going are left to end on their own; the finished ones are collected.
    if (announce_) announce_->Reap();
}

uint32_t GameServer::GetTickMs() const { return clock_ ? clock_() : GetTimeMs(); }

void GameServer::SetClock(std::function<uint32_t()> clock) {
    clock_ = std::move(clock);
    SetNetworkWarningClock(clock_);
}

void GameServer::PublishTransportSettings() {
    if (netServer_ == nullptr) return;
    transportSettings_.SetPlayerTimeout(settings_.playerTimeout);
    transportSettings_.SetMessageHoleLimit(settings_.messageHoleLimit);
    transportSettings_.SetMessagesLimit(settings_.messagesLimit);
    transportSettings_.SetAcksLimit(settings_.acksLimit);
    PeerSettings& peer = netServer_->GetPeerSettings();
    peer.SetConnCookies(settings_.connCookies);
    peer.SetCookieLogging(settings_.cookieLogging);
    peer.SetMinConnectionTime(settings_.minConnectionTime);
    peer.SetServerChallenge(ServerChallenge.load());
    peer.SetCookieSeed(CookieSeed.load());
}

// ---- gamemode lifecycle ---------------------------------------------------------------------

void GameServer::ResetWorldAtInit() {
    world.worldTimeHour = 12;
    world.weather = 1;
    world.globalChatRadius = 10000.0f;
    world.playerMarkerRadius = 10000.0f;
    world.nameTagDrawDistance = 70.0f;
    world.showNameTags = 1;
    world.playerMarkerMode = 1;
    world.nameTagLineOfSight = 1;
    world.usePlayerPedAnims = 0;
    world.limitGlobalChatRadius = 0;
    world.limitPlayerMarkerRadius = 0;
    world.disableInteriorEnterExits = 0;
    world.manualVehicleEngineAndLights = 0;
}

void GameServer::ApplyStartupWorld() {
    // Marked only by server.cfg lines, so this acts at the first start and never again.
    const Console::StartupWorld given = console_.TakeStartupWorld();
    if (given.gravity) {
        const char* text = console_.GetStringVariable("gravity");
        world.gravity = ParseConsoleFloat(text != nullptr ? text : "");
    }
    if (given.weather) {
        const char* text = console_.GetStringVariable("weather");
        world.weather = uint8_t(ParseConsoleInt(text != nullptr ? text : "") & 0xFF);
    }
}

bool GameServer::Init(bool loadFilterScripts) {
    classes_.Clear();
    if (playerPool_)
        playerPool_->ResetGameModeStats();
    else
        playerPool_ = std::make_unique<PlayerPool>(*this);
    if (!vehiclePool_) vehiclePool_ = std::make_unique<VehiclePool>(*this);
    if (!pickupPool_) pickupPool_ = std::make_unique<PickupPool>(*this);
    if (!objectEvents_) objectEvents_ = std::make_unique<ObjectPoolEvents>(*this);
    if (!objectPool_) objectPool_ = std::make_unique<ObjectPool>(objectEvents_.get());
    if (!menuPool_) menuPool_ = std::make_unique<MenuPool>(*this);
    if (!textDrawPool_) textDrawPool_ = std::make_unique<TextDrawPool>(*this);
    if (!gangZonePool_) gangZonePool_ = std::make_unique<GangZonePool>(*this);
    if (!textLabelPool_) textLabelPool_ = std::make_unique<TextLabelPool>(*this);
    if (!actorPool_) actorPool_ = std::make_unique<ActorPool>(*this);
    // The next gamemode's host, when one was prepared: its script is the one that was found able
    // to run before the last gamemode ended.
    if (!gameMode_) gameMode_ = nextGameMode_ ? std::move(nextGameMode_) : scripts_.CreateGameMode();

    ResetWorldAtInit();
    ApplyStartupWorld();
    if (loadFilterScripts) LoadFilterScripts();
    // A gamemode that fails to load leaves an empty host; whether that ends the server is the
    // caller's choice.
    const bool loaded = gameMode_ && gameMode_->Load(rotation_.NextPath().c_str()) != 0;
    LogPrintf("Number of vehicle models: %d", vehiclePool_ ? vehiclePool_->GetModelsUsed() : 0);
    SetGameState(GAME_STATE_RUNNING);
    return loaded;
}

bool GameServer::PrepareNextGameMode(NextGameMode how, const char* name) {
    const GameModeRotation::State before = rotation_.Saved();
    bool chosen = false;
    switch (how) {
        case NextGameMode::Rotation: chosen = rotation_.SetNext(nullptr) != 0; break;
        case NextGameMode::NextEntry: chosen = rotation_.SetNextFromRotation(); break;
        case NextGameMode::Named: chosen = name != nullptr && rotation_.SetNext(name) != 0; break;
    }
    const std::string tried = rotation_.TriedPath();
    std::string why;
    if (chosen) {
        std::unique_ptr<GameMode> next = scripts_.CreateGameMode();
        if (next && next->Prepare(tried.c_str(), why)) {
            // A choice made before and not started yet gives way (released unseen).
            nextGameMode_ = std::move(next);
            return true;
        }
    } else if (!tried.empty()) {
        const RegularFile file = OpenRegularFile(tried.c_str());
        if (file.fd >= 0) ::close(file.fd);
        why = file.failure != nullptr ? file.failure : "";
    }
    // Nothing of the running gamemode has ended: it goes on. The next choice of the rotation passes
    // over a line of its own that failed; a name leaves the rotation as it was.
    const int32_t triedIndex = rotation_.Index();
    rotation_.Restore(before);
    if (how != NextGameMode::Named) rotation_.MoveOnFrom(triedIndex);
    if (tried.empty())
        LogPrintf("No gamemode to change to: the rotation has no gamemode0; the gamemode is not changed.");
    else
        LogPrintf("Gamemode '%s' cannot be loaded (%s); the gamemode is not changed.", tried.c_str(),
                  why.empty() ? "it cannot be opened" : why.c_str());
    return false;
}

void GameServer::LoadFilterScripts() {
    LogPrintf("%s", "");
    LogPrintf("Filterscripts");
    LogPrintf("---------------");
    int loaded = 0;
    std::string dead;
    const char* list = console_.GetStringVariable("filterscripts");
    std::string names = list != nullptr ? list : "";
    size_t pos = 0;
    while (pos < names.size()) {
        size_t end = names.find(' ', pos);
        if (end == std::string::npos) end = names.size();
        std::string name = names.substr(pos, end - pos);
        pos = end + 1;
        if (name.empty()) continue;
        LogPrintf("  Loading filterscript '%s.vmb'...", name.c_str());
        FilterScripts* fs = filterScripts_.get();
        const bool taken = fs != nullptr && fs->LoadFilterScript(name.c_str());
        const std::string note = fs != nullptr ? fs->LastLoadNote() : "no filterscript host";
        if (taken && note.empty()) {
            ++loaded;
        } else if (taken) {
            // Its load named what it lacks; it is no running filterscript.
            dead += (dead.empty() ? "" : ", ") + name;
        } else {
            // The operator's business like a gamemode that cannot be loaded, also with "output" off.
            LogError("  Unable to load filterscript 'filterscripts/%s.vmb' (%s).", name.c_str(),
                     note.empty() ? "refused" : note.c_str());
        }
    }
    if (dead.empty())
        LogPrintf("  Loaded %d filterscripts.\n", loaded);
    else
        LogPrintf("  Loaded %d filterscripts; also loaded, but none of their code can run: %s.\n", loaded,
                  dead.c_str());
}

void GameServer::Process() { Process(float(TickDeltaSeconds())); }

namespace {
// Timers count whole milliseconds; a NaN, negative or huge pass length must not wrap the
// conversion (float to integer is undefined outside the target's range).
uint32_t ElapsedMilliseconds(float elapsed) {
    if (!(elapsed > 0.0f)) return 0;
    const float ms = elapsed * 1000.0f;
    return ms >= 4294967040.0f ? UINT32_MAX : uint32_t(ms);
}
}  // namespace

void GameServer::Process(float elapsed) {
    // Players who left during the previous pass are freed now that nothing can still use them.
    if (playerPool_) playerPool_->ReleaseRetired();
    CountTick();
    // Console lines may have changed the limits since the last pass, the main loop the seed.
    PublishTransportSettings();
    ProcessPackets();
    protocol_.AnswerQueries();
    ReportNetworkWarnings();
    if (gameState_ == GAME_STATE_RUNNING) {
        if (playerPool_) playerPool_->Process(elapsed);
        if (vehiclePool_) vehiclePool_->Process(elapsed);
        if (objectPool_) objectPool_->Process(elapsed);
        if (gameMode_) gameMode_->Process(elapsed);
        if (scriptTimers_) scriptTimers_->Process(ElapsedMilliseconds(elapsed));
        if (requestPool_) requestPool_->Process();
    }
    if (gameState_ == GAME_STATE_ENDED) {
        intermission_ += elapsed;
        if (intermission_ > kIntermissionSeconds) RestartGameMode();
    }
    if (settings_.announce) announce_->Tick(elapsed);
    if (announce_->AnyRunning()) announce_->Reap();
    if (pluginTick_) pluginTick_();
}

void GameServer::SetGameState(int32_t state) {
    gameState_ = state;
    if (queryInbox_ != nullptr) queryInbox_->SetGameRunning(state == GAME_STATE_RUNNING);
}

void GameServer::EndGameMode() {
    BitStream empty;
    SendRpcToAll(RPC_GameModeRestart, &empty, kNoPlayer, RpcChannel::World);
    if (playerPool_) playerPool_->ResetAll();
    gameMode_.reset();
    vehiclePool_.reset();
    pickupPool_.reset();
    objectPool_.reset();
    menuPool_.reset();
    textDrawPool_.reset();
    gangZonePool_.reset();
    textLabelPool_.reset();
    actorPool_.reset();
    world.allowInteriorWeapons = 0;
    intermission_ = 0.0f;
    world.worldTimeHour = 12;
    world.weather = 1;
    world.gravity = 0.008f;
    world.deathDropAmount = 0;
    world.reservedInitFlag = 0;
    world.manualVehicleEngineAndLights = 0;
    SetGameState(GAME_STATE_ENDED);
}

void GameServer::RestartGameMode() {
    Init(false);
    for (uint16_t id = 0; id < kMaxPlayers; ++id) {
        if (!playerPool_ || !playerPool_->IsConnected(id)) continue;
        if (objectPool_) objectPool_->SendAllToPlayer(id);
        SendGameInit(id);
        RaiseCallback(
            *this, {}, [&] { return playerPool_ && playerPool_->IsConnected(id); },
            [&](auto& side) { return side.OnPlayerConnect(id); });
    }
}

// ---- world settings -------------------------------------------------------------------------

void GameServer::SendWorldByte(uint8_t rpcId, uint8_t value) {
    BitStream bs;
    bs.Write(value);
    SendRpcToAll(rpcId, &bs, kNoPlayer, RpcChannel::World);
}

void GameServer::SetWorldTime(uint8_t hour) {
    world.worldTimeHour = hour;
    SendWorldByte(RPC_WorldTimeSet, hour);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d", int(hour), 0);
    console_.SetStringVariable("worldtime", text);
}

void GameServer::SetWeather(uint8_t weather) {
    world.weather = weather;
    SendWorldByte(RPC_WeatherSet, weather);
    char text[16];
    std::snprintf(text, sizeof text, "%d", int(weather));
    console_.SetStringVariable("weather", text);
}

void GameServer::SetGravity(float gravity) {
    world.gravity = gravity;
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(gravity));
    console_.SetStringVariable("gravity", text);
    BitStream bs;
    bs.Write(gravity);
    SendRpcToAll(RPC_GravitySet, &bs, kNoPlayer, RpcChannel::World);
}

// ---- players --------------------------------------------------------------------------------

int GameServer::KickPlayer(uint16_t id) {
    if (id >= kMaxPlayers) return 0;
    if (netServer_ != nullptr) netServer_->Slots().KickSlot(id);
    if (playerPool_ && playerPool_->IsConnected(id)) playerPool_->Disconnect(id, DISCONNECT_KICK);
    return 1;
}

}  // namespace velt
