#pragma once

// The simulated players of the crowd benchmarks that run a server in a process of its own. Each is
// a client peer without a network thread of its own, driven by the worker thread that owns it, and
// connects from a loopback address of its own, as a crowd comes from many machines (the server
// takes many half-joined connections from one address for an attack). A client answers the
// connection with the join request and counts the players it is told of. One that plays then asks
// for the first class, spawns, walks a small circle round its home at the on-foot rate and now
// and then says a numbered line: its own line coming back is a chat round trip.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "net/peer/NetClient.h"
#include "net/util/BitStream.h"
#include "net/wire/MessageIdentifiers.h"
#include "server/protocol/JoinHandlers.h"
#include "server/shared/GameRpc.h"
#include "server/shared/SyncRecords.h"

namespace velt::bench {

inline uint64_t NowUs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// What the crowd is to do.
struct CrowdPlan {
    int players = 0;
    bool play = false;       // on past the join: class, spawn, walking and talking
    uint32_t syncMs = 30;    // between two on-foot reports
    uint32_t chatMs = 0;     // between two lines of one client; 0: silent
    float spacing = 100.0f;  // between neighbouring homes, on a square grid round the origin
};

// What the clients of one worker saw. The counters may be read while the clients run; the round
// trips belong to the worker until it has stopped.
struct CrowdTally {
    std::atomic<int> admitted{0};  // the join was answered with the game's start
    std::atomic<int> spawned{0};
    std::atomic<int> knowAll{0};  // told of every other player of the crowd
    std::atomic<int> restarts{0};
    std::atomic<uint64_t> relays{0};  // other players' on-foot reports relayed to them
    std::vector<float> chatRttMs;     // while the crowd records them
};

class CrowdClient {
public:
    CrowdClient(int index, const CrowdPlan& plan, CrowdTally& tally)
        : index_(index), plan_(plan), tally_(tally) {
        peer_.SetManualCycle(true);
        char local[24];
        std::snprintf(local, sizeof local, "127.1.%d.%d", index / 250, index % 250 + 1);
        peer_.SetLocalAddress(local);
        Handle<RPC_GameInit>();
        Handle<RPC_PlayerJoined>();
        Handle<RPC_ClassRequest>();
        Handle<RPC_SpawnRequest>();
        Handle<RPC_ChatText>();
        const int side = int(std::ceil(std::sqrt(double(plan.players))));
        const float middle = float(side - 1) * plan.spacing / 2.0f;
        homeX_ = float(index % side) * plan.spacing - middle;
        homeY_ = float(index / side) * plan.spacing - middle;
    }
    ~CrowdClient() { peer_.Disconnect(0, 0); }
    CrowdClient(const CrowdClient&) = delete;
    CrowdClient& operator=(const CrowdClient&) = delete;

    // A connect the peer refuses at once is tried again on the next cycle: the system may have
    // given the client's socket the server's port number (on its own address), which the peer
    // takes for connecting to itself.
    void Connect(uint16_t port) {
        port_ = port;
        self_ = kNoSyncId;
        knownOthers_ = 0;
        connectRefused_ = !peer_.Connect("127.0.0.1", port, 0, 0, 0);
    }

    // The client's share of a worker's pass: the transport's cycle, what came in, what is due.
    void Cycle(uint64_t nowUs, bool recordRtt) {
        now_ = nowUs;
        recordRtt_ = recordRtt;
        if (connectRefused_) {
            Connect(port_);
            return;
        }
        peer_.RunCycle();
        bool again = false;
        current_ = this;
        while (Packet* p = peer_.Receive()) {
            const uint8_t id = p->length >= 1 ? p->data[0] : 0;
            if (id == ID_PLAYER_SYNC) tally_.relays.fetch_add(1, std::memory_order_relaxed);
            if (id == ID_CONN_ACCEPTED) Join(p->data, p->length);
            // A client whose attempt failed or whose connection ended tries again, as a player would.
            if (id == ID_CONN_ATTEMPT_FAILED || id == ID_CONN_NO_FREE_SLOT || id == ID_CONN_CLOSED ||
                id == ID_CONN_LOST || id == ID_CONN_BANNED)
                again = true;
            peer_.FreePacket(p);
        }
        current_ = nullptr;
        if (again) {
            tally_.restarts.fetch_add(1, std::memory_order_relaxed);
            spawned_ = false;
            peer_.Disconnect(0, 0);
            Connect(port_);
            return;
        }
        if (spawned_ && nowUs >= nextSyncUs_) Walk();
        if (spawned_ && plan_.chatMs != 0 && nowUs >= nextChatUs_) Say();
    }

private:
    static constexpr uint8_t kJoinCheckByte = 1;
    static constexpr float kWalkRadius = 20.0f;
    static constexpr double kWalkPeriodSeconds = 20.0;
    static constexpr uint32_t kChatRing = 8;

    // Handlers are plain functions, told neither the call's id nor the client: one is made per id,
    // and the client is the one whose calls its worker is reading.
    template <uint8_t Rpc>
    void Handle() {
        const uint8_t id = Rpc;
        peer_.RegisterRpc(&id, [](RpcCallParams* params) {
            if (current_ == nullptr || params == nullptr) return;
            BitStream in(params->payload, (params->payloadBits + 7) / 8, false);
            current_->Called(Rpc, in);
        });
    }

    void Called(uint8_t rpc, BitStream& in) {
        switch (rpc) {
            case RPC_GameInit:
                Count(countedAdmitted_, tally_.admitted);
                if (plan_.play) {
                    BitStream request;
                    request.Write(int32_t(0));
                    Request(RPC_ClassRequest, request);
                }
                break;
            case RPC_PlayerJoined:
                if (++knownOthers_ == plan_.players - 1) Count(countedKnowAll_, tally_.knowAll);
                break;
            case RPC_ClassRequest: Request(RPC_SpawnRequest, BitStream()); break;
            case RPC_SpawnRequest: {
                uint8_t allowed = 0;
                if (!in.Read(allowed) || allowed == 0) break;
                Request(RPC_PlayerSpawned, BitStream());
                spawned_ = true;
                Count(countedSpawned_, tally_.spawned);
                nextSyncUs_ = now_;
                // The crowd's lines spread over the interval, not said by everyone at once.
                nextChatUs_ =
                    now_ + uint64_t(plan_.chatMs) * 1000u * uint64_t(index_) / uint64_t(plan_.players);
                break;
            }
            case RPC_ChatText: {
                uint16_t speaker = 0;
                uint8_t length = 0;
                char text[32] = {};
                if (!in.Read(speaker) || speaker != self_ || !in.Read(length) || length >= sizeof text ||
                    !in.ReadBytes(text, length))
                    break;
                const uint32_t line = uint32_t(std::strtoul(text + 5, nullptr, 10));
                if (recordRtt_ && lineNumber_ - line <= kChatRing)
                    tally_.chatRttMs.push_back(float(now_ - chatSentUs_[line % kChatRing]) / 1000.0f);
                break;
            }
            default: break;
        }
    }

    // Each count once per client, however often its connection had to start again.
    static void Count(bool& counted, std::atomic<int>& counter) {
        if (counted) return;
        counted = true;
        counter.fetch_add(1, std::memory_order_relaxed);
    }

    void Join(const uint8_t* data, uint32_t length) {
        BitStream in(data, length, false);
        uint8_t id = 0;
        uint32_t address = 0, challenge = 0;
        uint16_t port = 0, slot = 0;
        if (!in.Read(id) || !in.Read(address) || !in.Read(port) || !in.Read(slot) || !in.Read(challenge))
            return;
        self_ = slot;
        char name[24];
        const int nameLength = std::snprintf(name, sizeof name, "Crowd_%d", index_);
        static const char serial[] = "0123456789ABCDEF";
        BitStream out;
        out.Write(kProtocolVersion);
        out.Write(kJoinCheckByte);
        out.Write(uint8_t(nameLength));
        out.WriteBytes(name, nameLength);
        out.Write(uint32_t(challenge ^ kProtocolVersion));
        out.Write(uint8_t(sizeof serial - 1));
        out.WriteBytes(serial, int32_t(sizeof serial - 1));
        Request(RPC_PlayerJoin, out);
    }

    void Request(uint8_t rpc, const BitStream& payload) {
        peer_.Rpc(&rpc, &payload, HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE,
                  ChannelNumber(RpcChannel::Request), false);
    }

    void Walk() {
        const double turn = double(now_) / 1e6 / kWalkPeriodSeconds * 2.0 * M_PI + double(index_);
        OnFootSyncRecord r;
        r.position = {homeX_ + kWalkRadius * float(std::cos(turn)),
                      homeY_ + kWalkRadius * float(std::sin(turn)), 10.0f};
        r.rotation = {1.0f, 0.0f, 0.0f, 0.0f};
        r.health = 100;
        r.velocity = {0.1f, 0.1f, 0.0f};
        uint8_t packet[1 + OnFootSyncRecord::kSize];
        packet[0] = ID_PLAYER_SYNC;
        Encode(r, packet + 1);
        peer_.SendBytes(packet, int32_t(sizeof packet), HIGH_PRIORITY_LEVEL, RELIABILITY_UNRELIABLE_SEQUENCED,
                        ChannelNumber(RpcChannel::Request));
        // A client that fell behind (a slow pass of its worker) does not send a burst to catch up.
        nextSyncUs_ = std::max(nextSyncUs_ + uint64_t(plan_.syncMs) * 1000u, now_);
    }

    void Say() {
        char text[16];
        const int length = std::snprintf(text, sizeof text, "line %u", lineNumber_);
        chatSentUs_[lineNumber_ % kChatRing] = now_;
        ++lineNumber_;
        BitStream out;
        out.Write(uint8_t(length));
        out.WriteBytes(text, length);
        Request(RPC_ChatText, out);
        nextChatUs_ = std::max(nextChatUs_ + uint64_t(plan_.chatMs) * 1000u, now_);
    }

    static inline thread_local CrowdClient* current_ = nullptr;

    int index_;
    const CrowdPlan& plan_;
    CrowdTally& tally_;
    NetClient peer_;
    uint16_t port_ = 0;
    bool connectRefused_ = false;
    uint16_t self_ = kNoSyncId;
    int knownOthers_ = 0;
    bool spawned_ = false;
    bool countedAdmitted_ = false, countedSpawned_ = false, countedKnowAll_ = false;
    float homeX_ = 0.0f, homeY_ = 0.0f;
    uint64_t now_ = 0;
    bool recordRtt_ = false;
    uint64_t nextSyncUs_ = 0, nextChatUs_ = 0;
    uint32_t lineNumber_ = 0;
    uint64_t chatSentUs_[kChatRing] = {};
};

// A crowd of clients on worker threads: worker t owns the clients t, t + threads, ..., connects
// them all at once, then cycles them, a millisecond apart, until the crowd stops.
class Crowd {
public:
    Crowd(const CrowdPlan& plan, uint16_t port, int threads) : plan_(plan) {
        for (int t = 0; t < threads; ++t) tallies_.push_back(std::make_unique<CrowdTally>());
        for (int t = 0; t < threads; ++t) {
            workers_.emplace_back([this, port, threads, t] {
                std::vector<std::unique_ptr<CrowdClient>> clients;
                for (int i = t; i < plan_.players; i += threads) {
                    clients.push_back(std::make_unique<CrowdClient>(i, plan_, *tallies_[t]));
                    clients.back()->Connect(port);
                }
                while (!stop_.load()) {
                    const bool record = recordRtt_.load(std::memory_order_relaxed);
                    for (auto& c : clients) c->Cycle(NowUs(), record);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        }
    }
    ~Crowd() { Stop(); }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // The clients disconnect as their workers end.
    void Stop() {
        stop_ = true;
        for (std::thread& w : workers_)
            if (w.joinable()) w.join();
    }
    void RecordRoundTrips(bool on) { recordRtt_ = on; }

    int Admitted() const { return Sum(&CrowdTally::admitted); }
    int Spawned() const { return Sum(&CrowdTally::spawned); }
    int KnowAll() const { return Sum(&CrowdTally::knowAll); }
    int Restarts() const { return Sum(&CrowdTally::restarts); }
    uint64_t Relays() const { return Sum(&CrowdTally::relays); }
    // Once stopped: every round trip recorded, in ms.
    std::vector<float> ChatRoundTrips() const {
        std::vector<float> all;
        for (const auto& t : tallies_) all.insert(all.end(), t->chatRttMs.begin(), t->chatRttMs.end());
        return all;
    }

private:
    template <class T>
    T Sum(std::atomic<T> CrowdTally::*counter) const {
        T total = 0;
        for (const auto& t : tallies_) total += ((*t).*counter).load(std::memory_order_relaxed);
        return total;
    }

    const CrowdPlan plan_;
    std::vector<std::unique_ptr<CrowdTally>> tallies_;
    std::vector<std::thread> workers_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> recordRtt_{false};
};

}  // namespace velt::bench
