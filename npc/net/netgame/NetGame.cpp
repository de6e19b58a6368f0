/*
 * Runs the bot's side of the connection. The constructor makes this object the one TheNetGame
 * returns and installs the exit hook. Start builds the script host, timers and pools, loads the
 * npcmode and begins connecting, after which the main loop alternates Process and
 * WaitForNextFrame. Each frame first drains received packets; state_ is Connecting after Start and
 * becomes Joining when the server accepts. Only while it is InGame does a frame continue main,
 * fire timers and send the bot's own sync. Fatal conditions go through Fail, which sets ended_
 * before exiting, and the frame and send paths check ended_ after each step.
 */
#include "npc/net/netgame/NetGame.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "net/peer/NetworkFactory.h"
#include "net/util/BitStream.h"
#include "net/wire/MessageIdentifiers.h"
#include "npc/NpcClock.h"
#include "npc/NpcExit.h"
#include "npc/NpcLog.h"
#include "npc/NpcRecordingConverter.h"
#include "npc/net/netgame/NetGameRpc.h"
#include "server/shared/GameRpc.h"
#include "server/shared/SyncRecordsRelay.h"

namespace velt {

namespace {

// The single game that natives and the exit hook reach.
NetGame* g_game = nullptr;

// Before the process ends on a failure: let the server see an ordinary disconnect, and stop the
// network thread before nothing else can.
void DisconnectBeforeExit() {
    // Runs from the NpcExit hook, so it only acts while a game and its client still exist.
    if (g_game != nullptr && g_game->Client() != nullptr) g_game->Client()->Disconnect(0, 0);
}

}  // namespace

NetGame* TheNetGame() { return g_game; }

uint8_t NpcPacketId(const uint8_t* data, uint32_t length) {
    if (data == nullptr || length == 0) return 0xFF;
    // A timestamped message carries its real id after the kTimestampPrefixBytes prefix. For
    // example, a message of exactly kTimestampPrefixBytes bytes has no id and yields 0xFF, which
    // no handled case matches.
    if (data[0] == ID_TIMESTAMPED) return length > kTimestampPrefixBytes ? data[kTimestampPrefixBytes] : 0xFF;
    return data[0];
}

NetGame::ClientFactory NetGame::DefaultClientFactory() {
    return ClientFactory{CreateNetClient, DestroyNetClient};
}

// The latest NetGame becomes the global one and installs the exit hook.
NetGame::NetGame(ClientFactory factory) : factory_(factory) {
    g_game = this;
    SetNpcExitHook(DisconnectBeforeExit);
}

// The client is disconnected, unregistered and destroyed before mode_ is reset. Unload's exit
// public then finds client_ null, and SendRpc and SendOwnSync return early. Players and vehicles
// are reset after mode_, so they still exist while the exit public runs.
NetGame::~NetGame() {
    if (client_ != nullptr) {
        client_->Disconnect(0, 0);
        if (rpcsRegistered_) {
            UnregisterNpcCoreRpcs(client_);
            UnregisterNpcScriptingRpcs(client_);
        }
        if (factory_.destroy != nullptr) factory_.destroy(client_);
        client_ = nullptr;
    }
    // The script's exit public still sees the world; it can no longer send anything.
    mode_.reset();
    timers_.reset();
    players_.reset();
    vehicles_.reset();
    // Clears the global and the hook only if they still belong to this object, so another
    // NetGame's registration is kept.
    if (g_game == this) {
        g_game = nullptr;
        SetNpcExitHook(nullptr);
    }
}

bool NetGame::Start(const char* host, uint16_t port, const char* name, const char* password,
                    const char* npcmode) {
    settings_ = NpcGameSettings{};
    std::snprintf(host_, sizeof host_, "%s", host != nullptr ? host : "");
    port_ = port;

    mode_ = std::make_unique<NpcMode>();
    // The timers ask this predicate whether a script is loaded. The predicate reads mode_ each
    // time, so it sees the state at the moment it is asked.
    timers_ = std::make_unique<NpcScriptTimers>([this] { return mode_ != nullptr && mode_->IsLoaded(); });
    players_ = std::make_unique<NpcPlayerPool>();
    players_->SetOwnName(name);
    vehicles_ = std::make_unique<NpcVehiclePool>();

    // A factory without create counts as a failure to start the client.
    client_ = factory_.create != nullptr ? factory_.create() : nullptr;
    if (client_ == nullptr) {
        Fail("cannot start the network client");
        return false;
    }
    // The datagram key comes from the same port: the client sets it when it connects.
    RegisterNpcCoreRpcs(client_);
    RegisterNpcScriptingRpcs(client_);
    rpcsRegistered_ = true;

    // For example, mode "guard" gives npcmodes/guard.vmb. A null mode yields npcmodes/.vmb, which
    // then fails to load.
    const std::string path = std::string("npcmodes/") + (npcmode != nullptr ? npcmode : "") + ".vmb";
    if (!mode_->Load(path.c_str())) {
        Fail("cannot load the npcmode %s: %s", path.c_str(), mode_->LoadFailure());
        return false;
    }

    // Other players' sync waits for the next frame instead of waking the bot for each record.
    client_->SetQuietMessages(ID_VEHICLE_SYNC, ID_SPECTATOR_SYNC);
    client_->SetPassword(password);
    state_ = NpcConnectionState::Connecting;
    settings_ = NpcGameSettings{};
    // Own and other players' sync start from empty records for the new connection.
    ClearWorldState();
    playback_.Stop();
    // The idle sync interval is measured from here, so the first idle record waits a full interval
    // after spawning.
    lastSyncSend_ = NpcTickMs();
    self_.kind = NpcOwnSyncKind::None;
    // An address that cannot be resolved or used would otherwise leave the bot waiting for an
    // answer that never comes.
    if (!client_->Connect(host_, port, 0, 0, 10)) {
        Fail("cannot connect to %s:%u: not a usable address", host_, unsigned(port));
        return false;
    }
    std::srand(0);
    return true;
}

void NetGame::ClearWorldState() {
    self_.onFoot = OnFootSyncRecord{};
    self_.inCar = InCarSyncRecord{};
    players_->ClearSync();
}

void NetGame::Process() { ProcessFrame(NpcFrameSeconds()); }

// The ended_ checks follow each step because any of them may reach Fail.
void NetGame::ProcessFrame(float elapsedSeconds) {
    if (ended_ || client_ == nullptr) return;
    ProcessPackets();
    if (ended_ || state_ != NpcConnectionState::InGame) return;
    mode_->Process(elapsedSeconds);
    if (ended_) return;
    const float ms = elapsedSeconds * 1000.0f;
    // Negative times and times near or beyond the uint32_t range become 0, because converting such
    // floats to uint32_t is undefined behavior.
    timers_->Process(ms > 0.0f && ms < 4.0e9f ? uint32_t(ms) : 0u);
    if (ended_ || !spawned_) return;
    // A recording being played sends its own blocks instead.
    if (playback_.IsRunning()) {
        NpcPlayback::Io io;
        io.send = [this](NpcOwnSyncKind kind) { SendOwnSync(kind); };
        io.ended = [this] {
            if (mode_->IsLoaded()) mode_->OnRecordingPlaybackEnd();
        };
        playback_.Step(NpcTickMs(), self_, lastSyncSend_, io);
    } else {
        IdleSync();
        // Records that the bot's last own sync was on foot.
        self_.kind = NpcOwnSyncKind::OnFoot;
    }
}

uint32_t NetGame::MsUntilDue() const {
    // Outside the game only messages move the bot on.
    if (ended_ || client_ == nullptr || state_ != NpcConnectionState::InGame) return kNpcLongestWaitMs;
    // Starts from the longest wait and is lowered by each pending reason to wake up.
    int64_t due = kNpcLongestWaitMs;
    if (mode_->IsSleeping()) {
        // main continues in the frame after the one that counts its sleep down to nothing.
        const float sleepMs = mode_->SleepRemaining() * 1000.0f;
        // Rounded up so main is not woken early. For example, 0.0123 s left gives 12.3 ms, which
        // becomes 13. A sleep already at or below 0 makes the wait 0.
        due = sleepMs > 0.0f ? std::min<int64_t>(due, int64_t(std::ceil(sleepMs))) : 0;
    }
    due = std::min<int64_t>(due, timers_->ShortestRemaining());
    if (spawned_) {
        // While a recording plays, every frame is due.
        if (playback_.IsRunning()) return 0;
        if (self_.vehicleId == kNpcNoVehicle) {
            // The idle sync goes once more than kNpcIdleSyncIntervalMs have passed.
            const uint32_t since = NpcTickMs() - lastSyncSend_;
            // Matches IdleSync's strict comparison. For example, with a 1000 ms interval and 400
            // ms elapsed, the wait is 601 ms, so the frame after it sees 1001 > 1000.
            due = std::min<int64_t>(due,
                                    since > kNpcIdleSyncIntervalMs ? 0 : kNpcIdleSyncIntervalMs + 1 - since);
        }
    }
    return due > 0 ? uint32_t(due) : 0u;
}

void NetGame::WaitForNextFrame() {
    const uint32_t due = MsUntilDue();
    // Short waits, or waits with no client, use the fixed frame pause. Longer ones block on the
    // client until a message arrives or due ms pass.
    if (due <= kNpcFramePauseMs || client_ == nullptr) {
        usleep(kNpcFramePauseMs * 1000);
        return;
    }
    client_->WaitForMessages(int32_t(due));
}

void NetGame::ProcessPackets() {
    // Drains every message waiting this frame, stopping as soon as one ends the game.
    while (client_ != nullptr && !ended_) {
        Packet* packet = client_->Receive();
        if (packet == nullptr) break;
        if (!ended_) HandlePacket(*packet);
        // A handler may have ended the game and released the client.
        if (client_ != nullptr) client_->FreePacket(packet);
    }
}

void NetGame::HandlePacket(const Packet& packet) {
    const uint8_t* data = packet.data;
    const uint32_t length = packet.data != nullptr ? packet.length : 0;
    const uint8_t id = NpcPacketId(data, length);
    const char* const host = host_;
    const unsigned port = port_;
    switch (id) {
        // Connection outcomes below end the process through Fail. Only acceptance and the three
        // sync kinds lead to further work.
        case ID_CONN_ATTEMPT_FAILED:
            Fail("no answer from %s:%u (is a server running on that port?)", host, port);
            break;
        case ID_CONN_NO_FREE_SLOT: Fail("the server at %s:%u is full", host, port); break;
        case ID_PUBLIC_KEY_MISMATCH:
            Fail("the server at %s:%u refused the connection's key", host, port);
            break;
        case ID_CONN_BANNED: Fail("this address is banned by the server at %s:%u", host, port); break;
        case ID_CONN_CLOSED:
            // The connection is dropped locally before the failure is reported.
            client_->Disconnect(0, 0);
            Fail("the server at %s:%u closed the connection", host, port);
            break;
        case ID_CONN_LOST:
            client_->Disconnect(0, 0);
            Fail("lost the connection to the server at %s:%u", host, port);
            break;
        case ID_CONN_BAD_PASSWORD:
            client_->Disconnect(0, 0);
            Fail("the server at %s:%u refused the join password", host, port);
            break;
        case ID_CONN_ACCEPTED: SendJoinRequest(data, length); break;
        case ID_VEHICLE_SYNC:
        case ID_PLAYER_SYNC:
        case ID_PASSENGER_SYNC: ReadSync(data, length, id); break;
        default: break;
    }
}

void NetGame::SendJoinRequest(const uint8_t* data, uint32_t length) {
    // The id came from NpcPacketId, so a timestamped message is known to be longer than the prefix
    // and offset < length.
    const uint32_t offset = data[0] == ID_TIMESTAMPED ? kTimestampPrefixBytes : 0;
    BitStream in(data + offset, length - offset, false);
    uint8_t id = 0;
    uint32_t address = 0, value = 0;
    uint16_t port = 0, index = 0;
    // Reads the id, address, port, slot index and a 32-bit value. A message too short for all five
    // is logged and the state stays Connecting.
    if (!in.Read(id) || !in.Read(address) || !in.Read(port) || !in.Read(index) || !in.Read(value)) {
        NpcLog("Dropped a short connection-accepted message (%u bytes)", unsigned(length));
        return;
    }
    state_ = NpcConnectionState::Joining;
    // The own id arrives with GameInit; the slot index is not needed.
    const char* name = players_->OwnName();
    // Names are expected to fit one byte of length, the same limit SendChat applies.
    const uint8_t nameLength = uint8_t(std::strlen(name));
    BitStream out;
    out.Write(kNpcJoinVersion);
    out.Write(kNpcJoinKind);
    out.Write(nameLength);
    out.WriteBytes(name, nameLength);
    // The accepted message's value goes back combined with kNpcJoinVersion by XOR.
    out.Write(uint32_t(value ^ kNpcJoinVersion));
    SendRpc(RPC_NpcJoin, out, RELIABILITY_RELIABLE);
}

void NetGame::ReadSync(const uint8_t* data, uint32_t length, uint8_t id) {
    // Sync relayed before the bot is in game is ignored. offset is safe for the same reason as in
    // SendJoinRequest.
    if (state_ != NpcConnectionState::InGame) return;
    const uint32_t offset = data[0] == ID_TIMESTAMPED ? kTimestampPrefixBytes : 0;
    BitStream in(data + offset, length - offset, false);
    uint16_t player = 0;
    if (id == ID_PLAYER_SYNC) {
        OnFootSyncRecord record;
        // A record is stored only when it reads completely, under the player id the relay names.
        if (ReadOnFootRelay(in, player, record)) players_->StoreOnFoot(player, record);
    } else if (id == ID_VEHICLE_SYNC) {
        InCarSyncRecord record;
        if (ReadDriverRelay(in, player, record)) players_->StoreDriver(player, record);
    } else if (id == ID_PASSENGER_SYNC) {
        PassengerSyncRecord record;
        if (ReadPassengerRelay(in, player, record)) players_->StorePassenger(player, record);
    }
}

void NetGame::IdleSync() {
    const uint32_t now = NpcTickMs();
    // Sends only when more than kNpcIdleSyncIntervalMs have passed and the bot has no vehicle.
    if (now - lastSyncSend_ <= kNpcIdleSyncIntervalMs || self_.vehicleId != kNpcNoVehicle) return;
    BitStream out;
    out.Write(uint8_t(ID_PLAYER_SYNC));
    WriteSyncRecord(out, self_.onFoot);
    // Sequenced and unreliable, so an older record that arrives late is not applied after a newer
    // one.
    client_->Send(&out, HIGH_PRIORITY_LEVEL, RELIABILITY_UNRELIABLE_SEQUENCED,
                  ChannelNumber(RpcChannel::Request));
    lastSyncSend_ = now;
}

void NetGame::SendOwnSync(NpcOwnSyncKind kind) {
    if (client_ == nullptr || ended_) return;
    BitStream out;
    // Driver blocks go as vehicle sync from inCar. Every other kind goes as on-foot sync from
    // onFoot.
    if (kind == NpcOwnSyncKind::Driver) {
        out.Write(uint8_t(ID_VEHICLE_SYNC));
        WriteSyncRecord(out, self_.inCar);
    } else {
        out.Write(uint8_t(ID_PLAYER_SYNC));
        WriteSyncRecord(out, self_.onFoot);
    }
    client_->Send(&out, HIGH_PRIORITY_LEVEL, RELIABILITY_UNRELIABLE_SEQUENCED,
                  ChannelNumber(RpcChannel::Request));
}

void NetGame::StartPlayback(int32_t type, const char* name) {
    // Any other playback type is ignored without a failure.
    if (type != RECORDING_DRIVER && type != RECORDING_ONFOOT) return;
    char clean[kRecordingNameMax + 1];
    if (!CleanRecordingName(name, clean, sizeof clean)) {
        Fail("cannot play a recording: no usable recording name");
        return;
    }
    // For example, a clean name "route1" gives ./npcmodes/recordings/route1.rec.
    const std::string path = std::string("./npcmodes/recordings/") + clean + ".rec";
    Recording recording;
    const RecordingStatus status = LoadRecording(path.c_str(), type, recording);
    if (status == RecordingStatus::Ok) {
        playback_.Start(std::move(recording), NpcTickMs());
        return;
    }
    // An older file is rewritten for the next start; this start ends either way.
    if (status == RecordingStatus::OtherVersion) {
        // The conversion result only changes the failure text, because the process ends here in
        // both cases.
        const bool converted = ConvertRecordingFile(path.c_str(), type);
        Fail("cannot play the recording %s: %s; %s", path.c_str(), RecordingStatusText(status),
             converted ? "converted, it plays from the next start" : "it could not be converted");
        return;
    }
    Fail("cannot play the recording %s: %s", path.c_str(), RecordingStatusText(status));
}

void NetGame::SendRpc(uint8_t id, const BitStream& payload, MessageReliability reliability) {
    if (client_ == nullptr || ended_) return;
    client_->Rpc(&id, &payload, HIGH_PRIORITY_LEVEL, reliability, ChannelNumber(RpcChannel::Request), false);
}

void NetGame::SendChat(const char* text) {
    if (text == nullptr) return;
    // The length travels in one byte: a longer line keeps its first 255 bytes.
    size_t length = std::strlen(text);
    // For example, a 300-byte line sends a length of 255 and its first 255 bytes.
    if (length > 255) length = 255;
    BitStream out;
    out.Write(uint8_t(length));
    out.WriteBytes(text, int32_t(length));
    SendRpc(RPC_ChatText, out, RELIABILITY_RELIABLE);
}

void NetGame::SendCommand(const char* text) {
    if (text == nullptr) return;
    // Commands carry a 32-bit length, so they are not cut short the way chat lines are.
    const uint32_t length = uint32_t(std::strlen(text));
    BitStream out;
    out.Write(length);
    out.WriteBytes(text, int32_t(length));
    SendRpc(RPC_CommandText, out, RELIABILITY_RELIABLE);
}

void NetGame::Reset() {
    // Fixed defaults are restored: hour 12, weather 10 and gravity 0.008. The state becomes
    // Restarting.
    settings_.worldHour = 12;
    settings_.weather = 10;
    settings_.gravity = 0.008f;
    state_ = NpcConnectionState::Restarting;
    // The player pool keeps its names; vehicles start afresh.
    vehicles_ = std::make_unique<NpcVehiclePool>();
    playback_.Stop();
    ClearWorldState();
}

void NetGame::Exit(int status) {
    // ended_ is set before NpcExit, so any frame or send path that still runs after this call
    // stops at its ended_ check.
    ended_ = true;
    NpcExit(status);
}

void NetGame::Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Prints the formatted reason as one failure line, then ends with status 1.
    NpcFailureLineV(format, args);
    va_end(args);
    Exit(1);
}

}  // namespace velt
