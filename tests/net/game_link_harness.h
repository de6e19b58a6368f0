#pragma once
// The server's reliability channel and a client that sends as the game's does
// (game_client_model.h), joined by the seeded link of channel_link_model.h, in virtual time; the
// server's side does what the peer and the game do with what arrives: pings are answered, pongs
// measured, chat lines echoed back on the game's next tick, movement reports relayed to the
// others as the game does (the latest of a tick; one taken late on another datagram's word at
// once). A forger may write datagrams in the client's name at any rate. Measures what a player
// feels: how long a line takes to come back, when his movement reports reach the game and the
// others, what was lost, what the server resent, and what of the forger's ran.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "common/LittleEndian.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/ReliabilityChannel.h"
#include "tests/net/channel_link_model.h"
#include "tests/net/game_client_model.h"

namespace velt::gamelink {

// Payloads: [id][u32 serial][marker], the marker telling the player's from the forger's.
inline constexpr uint8_t kLineId = 0x65;    // a chat line (RPC-like, reliable)
inline constexpr uint8_t kReportId = 0xCF;  // a movement report (unreliable sequenced)
inline constexpr uint8_t kBurstId = 0xB0;   // what the server's game sends him in a burst
inline constexpr uint8_t kPlayerMark = 0x11;
inline constexpr uint8_t kForgedMark = 0xEE;

inline std::vector<uint8_t> Payload(uint8_t id, uint32_t serial, uint8_t mark, uint32_t size = 24) {
    std::vector<uint8_t> p(std::max<uint32_t>(size, 6));
    p[0] = id;
    WriteU32(p.data() + 1, serial);
    p[5] = mark;
    for (size_t i = 6; i < p.size(); ++i) p[i] = uint8_t(serial * 7 + i);
    return p;
}

inline const TransportSettings& ReportSettings() {
    static TransportSettings settings;
    static const bool marked = (settings.MarkMovementReport(kReportId), true);
    (void)marked;
    return settings;
}

struct Percentiles {
    double p50 = 0, p99 = 0, max = 0;
    size_t count = 0;
};

inline Percentiles Summarize(std::vector<double> v) {
    Percentiles r;
    r.count = v.size();
    if (v.empty()) return r;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
    r.p50 = at(0.5);
    r.p99 = at(0.99);
    r.max = v.back();
    return r;
}

struct Options {
    gameclient::GameClientModel::Kind kind = gameclient::GameClientModel::Kind::Game;
    uint64_t passUs = 5000;
    double loss = 0;
    uint64_t delayUs = 20000;
    uint64_t jitterUs = 0;
    uint32_t seed = 1;
    // The server's game takes what arrived every tickUs (its main loop's sleep).
    uint64_t tickUs = 5000;
    // A share of datagrams held back by reorderUs more, so that they arrive after later ones.
    double reorder = 0;
    uint64_t reorderUs = 30000;
    // His passes come unevenly (see GameClientModel::SetJitteryPasses).
    bool jitteryPasses = false;
    // As before the proof: every datagram taken as its sender's.
    bool old = false;
};

class GameLink {
public:
    static constexpr uint64_t kStartUs = 1000000;
    static constexpr int32_t kMtu = 576;

    explicit GameLink(const Options& o)
        : options_(o),
          server(WireRole::Server, kStartUs, ReportSettings()),
          client(o.kind, o.passUs, kStartUs),
          toClient(Model(o), o.seed * 2 + 1),
          toServer(Model(o), o.seed * 2 + 2),
          forgerRng_(o.seed * 77 + 5),
          now(kStartUs) {
        server.AssumeSenderProven(o.old);
        if (o.jitteryPasses) client.SetJitteryPasses(o.seed * 13 + 7);
        nextTick_ = kStartUs;
    }

    static testlink::LinkModel Model(const Options& o) {
        testlink::LinkModel m;
        m.loss = o.loss;
        m.delayUs = o.delayUs;
        m.jitterUs = o.jitterUs;
        m.reorder = o.reorder;
        m.reorderDelayUs = o.reorderUs;
        // Before the proof and with it, the same datagrams of his are lost.
        m.drawnBySendTime = true;
        return m;
    }

    // A line the player's game queues now; its echo's return is timed.
    void SayLine() {
        const uint32_t serial = nextLine_++;
        lineSent_[serial] = now;
        client.Queue(Payload(kLineId, serial, kPlayerMark), RELIABILITY_RELIABLE_ORDERED, 0);
    }
    // What the gamemode sends him at once (objects at a spawn, a script's burst): count reliable
    // messages of size bytes; the time until the last of them reached him is kept.
    void SendBurst(uint32_t count, uint32_t size = 60) {
        burstSentAt_ = now;
        burstLeft_ += count;
        std::vector<uint8_t> m(size, 0x5A);
        m[0] = kBurstId;
        for (uint32_t i = 0; i < count; ++i)
            server.SendCopy(m.data(), uint32_t(m.size() * 8), HIGH_PRIORITY_LEVEL,
                            RELIABILITY_RELIABLE_ORDERED, 2, kMtu, now);
    }
    void SendReport() {
        const uint32_t serial = nextReport_++;
        reportSent_[serial] = now;
        client.Queue(Payload(kReportId, serial, kPlayerMark, 68), RELIABILITY_UNRELIABLE_SEQUENCED, 0);
    }

    // A forged datagram that only acknowledges the numbers from start to start + width.
    void ForgeAcks(uint16_t start, uint16_t width) {
        AckRangeList acks;
        for (uint32_t n = 0; n <= width; ++n) acks.Insert(MessageNumberType(start + n));
        BitStream s;
        WriteAckBlock(s, acks, kMtu, false);
        bool breach = false;
        server.ProcessDatagram(s.GetData(), uint32_t(s.GetNumberOfBytesUsed()), kClientAddress, now, breach);
        ++forgedDatagrams;
    }
    // A forged closing notice under number.
    void ForgeClosingNotice(uint16_t number) {
        BitStream s;
        DatagramWriter w(s, kMtu, false);
        uint8_t notice = ID_CONN_CLOSED;
        InternalPacket p{};
        p.messageNumber = number;
        p.reliability = RELIABILITY_UNRELIABLE;
        p.bitLength = 8;
        p.data = &notice;
        w.WriteMessage(p);
        bool breach = false;
        server.ProcessDatagram(s.GetData(), uint32_t(s.GetNumberOfBytesUsed()), kClientAddress, now, breach);
        ++forgedDatagrams;
    }

    // Forged datagrams of count messages each at consecutive numbers from start; their ordering
    // indices from index on, or drawn at random when index is negative.
    void Forge(uint16_t start, uint32_t count, uint8_t id, MessageReliability reliability,
               int32_t index = -1) {
        BitStream s;
        DatagramWriter w(s, kMtu, false);
        for (uint32_t i = 0; i < count; ++i) {
            std::vector<uint8_t> payload =
                Payload(id, forgedSerial_++, kForgedMark, id == kReportId ? 68 : 24);
            InternalPacket p{};
            p.messageNumber = uint16_t(start + i);
            p.reliability = reliability;
            p.orderingChannel = 0;
            p.orderingIndex = index < 0 ? uint16_t(forgerRng_()) : uint16_t(index + int32_t(i));
            p.bitLength = uint32_t(payload.size() * 8);
            p.data = payload.data();
            w.WriteMessage(p);
        }
        bool breach = false;
        server.ProcessDatagram(s.GetData(), uint32_t(s.GetNumberOfBytesUsed()), kClientAddress, now, breach);
        ++forgedDatagrams;
        AfterServerInput();
    }

    // Advances virtual time by stepUs.
    void Step(uint64_t stepUs) {
        now += stepUs;
        toServer.SetNow(now);
        toClient.SetNow(now);
        toServer.DeliverDue(now, [&](const uint8_t* d, uint32_t n) {
            bool breach = false;
            server.ProcessDatagram(d, n, kClientAddress, now, breach);
            AfterServerInput();
        });
        toClient.DeliverDue(now, [&](const uint8_t* d, uint32_t n) {
            bytesToClient += n;
            ++datagramsToClient;
            client.Arrive(d, n);
        });
        ServeServer();
        client.Run(now, toServer, [&](const uint8_t* d, uint32_t bits) { OnClientMessage(d, bits); });
    }

    void Run(uint64_t us, uint64_t stepUs = 500) {
        for (uint64_t end = now + us; now < end;) Step(stepUs);
    }

    std::vector<double> lineTimesMs;
    // From the line's queueing to the server's game taking it.
    std::vector<double> lineUpMs;
    std::map<uint32_t, uint64_t> lineTakenAt;
    // When his client read the echo of each line.
    std::map<uint32_t, uint64_t> lineBackAt;
    std::vector<double> reportTimesMs;
    // Reports of his the game passed on to the others.
    uint32_t reportsRelayed = 0;
    // From the burst's sending to the last of it reaching him (0: not all came yet).
    double burstMs = 0;
    uint32_t forgedTaken = 0;
    // Closing notices the server took.
    uint32_t closingNotices = 0;
    uint64_t forgedDatagrams = 0;
    uint64_t bytesToClient = 0;
    uint64_t datagramsToClient = 0;
    uint32_t LinesOutstanding() const { return uint32_t(lineSent_.size()); }
    uint32_t ReportsTaken() const { return reportsTaken_; }
    uint32_t BurstLeft() const { return burstLeft_; }

    static constexpr PlayerID kClientAddress{0x0200007Fu, 50000};

    Options options_;
    ReliabilityChannel server;
    gameclient::GameClientModel client;
    testlink::LossyPipe toClient;
    testlink::LossyPipe toServer;

private:
    void AfterServerInput() {}

    void ServeServer() {
        server.ServeHeld(kClientAddress, now);
        // The peer's own occasional ping.
        if (now >= nextPeerPing_) {
            nextPeerPing_ = now + 5000000;
            server.RequestPing(now);
        }
        uint8_t* data = nullptr;
        bool onWord = false;
        while (uint32_t bits = server.ReceiveMessage(data, &onWord)) {
            const uint32_t bytes = (bits + 7) / 8;
            if (bytes == 5 && data[0] == ID_INTERNAL_PING) {
                uint8_t pong[9] = {ID_INTERNAL_PONG};
                std::memcpy(pong + 1, data + 1, 4);
                WriteU32(pong + 5, uint32_t(now / 1000));
                server.SendCopy(pong, 72, SYSTEM_PRIORITY_LEVEL, RELIABILITY_UNRELIABLE, 0, kMtu, now);
            } else if (bytes == 9 && data[0] == ID_INTERNAL_PONG) {
                uint32_t sentMs = 0, answeredMs = 0;
                if (server.MeasureProbe(ReadU32(data + 1), sentMs, answeredMs, now) ==
                    DatagramProof::Measured::First) {
                    const uint32_t ping = answeredMs - sentMs;
                    if (ping < 1200) server.SetPing(ping);
                }
            } else if (bytes == 1 && data[0] == ID_CONN_CLOSED) {
                ++closingNotices;
            } else if (bytes >= 6) {
                gameInbox_.push_back(Arrived{std::vector<uint8_t>(data, data + bytes), onWord});
            }
            delete[] data;
        }
        if (now >= nextTick_) {
            nextTick_ = now + options_.tickUs;
            for (auto& m : gameInbox_) OnServerGame(m.bytes, m.onWord);
            gameInbox_.clear();
            // The game relays the latest report of the tick.
            if (reportPending_) ++reportsRelayed;
            reportPending_ = false;
        }
        Tap tap{*this};
        server.Update(tap, kClientAddress, kMtu, now);
    }

    // What the server sends, shown to onServerDatagram (a debugging aid) on its way to the client.
    struct Tap final : DatagramSender {
        GameLink& link;
        explicit Tap(GameLink& l) : link(l) {}
        void SendDatagram(const uint8_t* data, uint32_t length) override {
            if (link.onServerDatagram) link.onServerDatagram(data, length);
            link.toClient.SendDatagram(data, length);
        }
    };

public:
    std::function<void(const uint8_t*, uint32_t)> onServerDatagram;

private:
    void OnServerGame(const std::vector<uint8_t>& m, bool onWord) {
        const uint8_t mark = m[5];
        if (mark == kForgedMark) {
            ++forgedTaken;
            return;
        }
        if (m[0] == kLineId) {
            const uint32_t serial = ReadU32(m.data() + 1);
            if (auto it = lineSent_.find(serial); it != lineSent_.end()) {
                lineUpMs.push_back(double(now - it->second) / 1000.0);
                lineTakenAt[serial] = now;
            }
            // The gamemode echoes the line to its sender, reliable, as chat goes out.
            server.SendCopy(m.data(), uint32_t(m.size() * 8), HIGH_PRIORITY_LEVEL, RELIABILITY_RELIABLE, 3,
                            kMtu, now);
        } else if (m[0] == kReportId) {
            const uint32_t serial = ReadU32(m.data() + 1);
            auto it = reportSent_.find(serial);
            if (it != reportSent_.end()) {
                reportTimesMs.push_back(double(now - it->second) / 1000.0);
                reportSent_.erase(it);
                ++reportsTaken_;
                // One taken late goes on at once, before the next overwrites it; the rest with the
                // tick.
                if (onWord) {
                    ++reportsRelayed;
                    reportPending_ = false;
                } else {
                    reportPending_ = true;
                }
            }
        }
    }

    void OnClientMessage(const uint8_t* d, uint32_t bits) {
        if (bits / 8 >= 1 && d[0] == kBurstId && burstLeft_ > 0 && --burstLeft_ == 0)
            burstMs = double(now - burstSentAt_) / 1000.0;
        if (bits / 8 < 6 || d[0] != kLineId || d[5] != kPlayerMark) return;
        const uint32_t serial = ReadU32(d + 1);
        auto it = lineSent_.find(serial);
        if (it == lineSent_.end()) return;
        lineTimesMs.push_back(double(now - it->second) / 1000.0);
        lineBackAt[serial] = now;
        lineSent_.erase(it);
    }

    std::mt19937 forgerRng_;

public:
    uint64_t now;

private:
    uint64_t nextTick_ = 0;
    uint64_t nextPeerPing_ = 0;
    uint32_t nextLine_ = 0;
    uint32_t nextReport_ = 0;
    uint32_t forgedSerial_ = 0;
    uint32_t reportsTaken_ = 0;
    std::map<uint32_t, uint64_t> lineSent_;
    std::map<uint32_t, uint64_t> reportSent_;
    struct Arrived {
        std::vector<uint8_t> bytes;
        bool onWord;
    };
    std::vector<Arrived> gameInbox_;
    bool reportPending_ = false;
    uint64_t burstSentAt_ = 0;
    uint32_t burstLeft_ = 0;
};

}  // namespace velt::gamelink
