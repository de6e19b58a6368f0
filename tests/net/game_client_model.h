#pragma once
// A client that sends the way the game's own client does, written from the wire format and apart
// from ReliabilityChannel, so that the server's channel is tried against the client it must serve
// and not against our own:
// - one network pass every passUs: read what arrived, build the datagrams, then handle the
//   messages that arrived (so a ping read in one pass is answered in the next pass's datagram);
// - a datagram holds the acknowledgements, then every due resend (one that does not fit ends
//   the datagram), then new messages, priority 0 first;
// - a reliable message goes again 3 pings after its last send (30 ms at least), 3 s before the
//   first ping is measured; it pings the server every 5 s and answers each ping once.
// The second kind of client ("eager") keeps to the wire format otherwise: it answers a ping at
// once in a datagram of its own and sends and resends each message alone.
// Its passes may also come unevenly (SetJitteryPasses), as on a busy machine: each interval drawn
// from half to twice the pass, and one pass in fifty taking 150 ms.
//
// Time is virtual (microseconds), as in channel_link_model.h.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "common/LittleEndian.h"
#include "net/util/BitStream.h"
#include "net/wire/InternalPacketPool.h"
#include "net/wire/MessageIdentifiers.h"
#include "net/wire/ReliabilityChannel.h"
#include "net/wire/ReliabilityWire.h"

namespace velt::gameclient {

class GameClientModel {
public:
    enum class Kind { Game, Eager };

    GameClientModel(Kind kind, uint64_t passUs, uint64_t startUs, uint32_t clockOffsetMs = 987654)
        : kind_(kind),
          passUs_(passUs),
          nextPass_(startUs),
          nextOwnPing_(startUs),
          clockOffsetMs_(clockOffsetMs) {}

    // A message the game queues now (it leaves with the next pass).
    void Queue(std::vector<uint8_t> payload, MessageReliability reliability, uint8_t channel = 0,
               PacketPriority priority = HIGH_PRIORITY_LEVEL) {
        Outgoing m;
        m.payload = std::move(payload);
        m.reliability = reliability;
        m.channel = channel;
        m.priority = priority;
        m.number = nextNumber_++;
        if (reliability == RELIABILITY_RELIABLE_ORDERED) m.index = orderedWrite_[channel]++;
        if (reliability == RELIABILITY_UNRELIABLE_SEQUENCED || reliability == RELIABILITY_RELIABLE_SEQUENCED)
            m.index = sequencedWrite_[channel]++;
        queues_[priority].push_back(std::move(m));
    }
    uint16_t LastNumber() const { return uint16_t(nextNumber_ - 1); }
    uint16_t NextNumber() const { return nextNumber_; }
    uint16_t NextOrderedIndex(uint8_t channel) const { return orderedWrite_[channel]; }
    uint16_t NextSequencedIndex(uint8_t channel) const { return sequencedWrite_[channel]; }
    void SetJitteryPasses(uint32_t seed) {
        jittery_ = true;
        passRng_.seed(seed);
    }
    // Debugging aid: when each number went out (first send and resends), when traced.
    std::map<uint16_t, std::vector<uint64_t>>* trace = nullptr;
    std::map<uint16_t, std::vector<uint64_t>>* ackTrace = nullptr;

    // A datagram from the server reached the client's socket.
    void Arrive(const uint8_t* data, uint32_t length) { inbox_.emplace_back(data, data + length); }

    uint64_t NextPass() const { return nextPass_; }

    // Runs every pass due by now; onMessage(bytes, bits) gets what the game reads.
    void Run(uint64_t now, DatagramSender& out,
             const std::function<void(const uint8_t*, uint32_t)>& onMessage) {
        if (kind_ == Kind::Eager) {
            ReadInbox(now, out, onMessage);
            SendDue(now, out);
            return;
        }
        while (nextPass_ <= now) {
            const uint64_t t = nextPass_;
            nextPass_ += NextInterval();
            ReadInbox(t, out, onMessage);
            Build(t, out);
            HandleMessages(t, onMessage);
            if (t >= nextOwnPing_) {
                nextOwnPing_ = t + 5000000;
                QueuePing(t);
            }
        }
    }

    uint32_t Unacknowledged() const { return uint32_t(resends_.size()); }
    uint64_t DatagramsSent() const { return datagramsSent_; }
    uint64_t BytesSent() const { return bytesSent_; }
    uint64_t Resends() const { return resendCount_; }
    uint32_t BasisMs() const { return basisMs_; }

private:
    struct Outgoing {
        std::vector<uint8_t> payload;
        MessageReliability reliability = RELIABILITY_RELIABLE;
        uint8_t channel = 0;
        PacketPriority priority = HIGH_PRIORITY_LEVEL;
        uint16_t number = 0;
        uint16_t index = 0;
        uint64_t due = 0;  // next resend
    };

    uint32_t ClockMs(uint64_t t) const { return uint32_t(t / 1000) + clockOffsetMs_; }
    uint64_t NextInterval() {
        if (!jittery_) return passUs_;
        if (passRng_() % 50 == 0) return 150000;
        return passUs_ / 2 + uint64_t(passRng_()) % (passUs_ * 3 / 2 + 1);
    }
    static bool Reliable(MessageReliability r) { return r >= RELIABILITY_RELIABLE; }
    uint64_t ResendDelayUs() const { return uint64_t(std::max<uint32_t>(3 * basisMs_, 30)) * 1000; }

    void QueuePing(uint64_t t) {
        std::vector<uint8_t> ping(5);
        ping[0] = ID_INTERNAL_PING;
        WriteU32(ping.data() + 1, ClockMs(t));
        Queue(std::move(ping), RELIABILITY_UNRELIABLE, 0, SYSTEM_PRIORITY_LEVEL);
    }

    InternalPacket AsPacket(const Outgoing& m) const {
        InternalPacket p{};
        p.messageNumber = m.number;
        p.reliability = m.reliability;
        p.orderingChannel = m.channel;
        p.orderingIndex = m.index;
        p.bitLength = uint32_t(m.payload.size() * 8);
        p.data = const_cast<uint8_t*>(m.payload.data());
        return p;
    }

    void Emit(BitStream& s, DatagramSender& out) {
        ++datagramsSent_;
        bytesSent_ += uint64_t(s.GetNumberOfBytesUsed());
        out.SendDatagram(s.GetData(), uint32_t(s.GetNumberOfBytesUsed()));
    }

    void ReadInbox(uint64_t t, DatagramSender& out,
                   const std::function<void(const uint8_t*, uint32_t)>& onMessage) {
        for (const auto& bytes : inbox_) {
            BitStream in(bytes.data(), uint32_t(bytes.size()), false);
            AckRangeList acks;
            ReadDatagram(reader_, in, t, pool_, acks, [&](InternalPacket* p) {
                std::vector<uint8_t> payload(p->data, p->data + (p->bitLength + 7) / 8);
                const bool reliable = Reliable(p->reliability);
                const uint16_t number = p->messageNumber;
                FreePayload(*p);
                pool_.Release(p);
                if (reliable) ackList_.Insert(number);
                if (!received_.insert(number).second) return true;
                if (received_.size() > 8192) received_.erase(received_.begin());
                arrived_.push_back(std::move(payload));
                return true;
            });
            for (uint32_t r = 0; r < acks.Size(); ++r)
                for (uint32_t n = acks[r].minIndex; n <= acks[r].maxIndex; ++n) {
                    resends_.erase(uint16_t(n));
                    if (ackTrace != nullptr) (*ackTrace)[uint16_t(n)].push_back(t);
                }
        }
        inbox_.clear();
        if (kind_ == Kind::Eager) {
            // Acknowledgements and answers go at once, each in a datagram of its own.
            if (ackList_.Size() > 0) {
                BitStream s;
                DatagramWriter w(s, kMtu, false);
                w.WriteAcks(ackList_);
                Emit(s, out);
            }
            HandleMessages(t, onMessage);
        }
    }

    void Measure(const std::vector<uint8_t>& pong, uint64_t t) {
        const uint32_t sent = ReadU32(pong.data() + 1);
        const uint32_t ping = ClockMs(t) - sent;
        if (ping < 10000) basisMs_ = ping;
    }

    void SendDue(uint64_t t, DatagramSender& out) {
        for (auto& queue : queues_) {
            while (!queue.empty()) {
                Outgoing m = std::move(queue.front());
                queue.pop_front();
                SendAlone(m, out);
                if (Reliable(m.reliability)) {
                    m.due = t + ResendDelayUs();
                    resends_[m.number] = std::move(m);
                }
            }
        }
        for (auto& [number, m] : resends_) {
            if (m.due > t) continue;
            SendAlone(m, out);
            ++resendCount_;
            m.due = t + ResendDelayUs();
        }
        if (t >= nextOwnPing_) {
            nextOwnPing_ = t + 5000000;
            QueuePing(t);
        }
    }

    void Traced(uint16_t number, uint64_t t) {
        if (trace != nullptr) (*trace)[number].push_back(t);
    }

    void SendAlone(const Outgoing& m, DatagramSender& out) {
        BitStream s;
        DatagramWriter w(s, kMtu, false);
        w.WriteMessage(AsPacket(m));
        Emit(s, out);
    }

    void Build(uint64_t t, DatagramSender& out) {
        for (;;) {
            BitStream s;
            DatagramWriter w(s, kMtu, false);
            if (ackList_.Size() > 0) w.WriteAcks(ackList_);
            bool full = false;
            // Due resends in the order of their last send.
            std::vector<uint16_t> due;
            for (const auto& [number, m] : resends_)
                if (m.due <= t) due.push_back(number);
            std::sort(due.begin(), due.end(), [&](uint16_t a, uint16_t b) {
                return resends_[a].due != resends_[b].due ? resends_[a].due < resends_[b].due
                                                          : uint16_t(a - b) > 0x8000;
            });
            for (uint16_t number : due) {
                Outgoing& m = resends_[number];
                const InternalPacket p = AsPacket(m);
                if (!w.Fits(p)) {
                    full = true;
                    break;
                }
                w.WriteMessage(p);
                ++resendCount_;
                Traced(number, t);
                m.due = t + ResendDelayUs();
            }
            for (auto& queue : queues_) {
                while (!full && !queue.empty()) {
                    const InternalPacket p = AsPacket(queue.front());
                    if (!w.Fits(p)) break;
                    w.WriteMessage(p);
                    Traced(p.messageNumber, t);
                    Outgoing m = std::move(queue.front());
                    queue.pop_front();
                    if (Reliable(m.reliability)) {
                        m.due = t + ResendDelayUs();
                        resends_[m.number] = std::move(m);
                    }
                }
            }
            if (w.IsEmpty()) return;
            Emit(s, out);
            if (!full && ackList_.Size() == 0 && NothingQueued()) return;
        }
    }

    bool NothingQueued() const {
        for (const auto& q : queues_)
            if (!q.empty()) return false;
        return true;
    }

    void HandleMessages(uint64_t t, const std::function<void(const uint8_t*, uint32_t)>& onMessage) {
        for (auto& m : arrived_) {
            if (m.size() == 5 && m[0] == ID_INTERNAL_PING) {
                std::vector<uint8_t> pong(9);
                pong[0] = ID_INTERNAL_PONG;
                std::memcpy(pong.data() + 1, m.data() + 1, 4);
                WriteU32(pong.data() + 5, ClockMs(t));
                Queue(std::move(pong), RELIABILITY_UNRELIABLE, 0, SYSTEM_PRIORITY_LEVEL);
            } else if (m.size() == 9 && m[0] == ID_INTERNAL_PONG) {
                Measure(m, t);
            } else {
                onMessage(m.data(), uint32_t(m.size() * 8));
            }
        }
        arrived_.clear();
    }

    static constexpr int32_t kMtu = 576;

    Kind kind_;
    bool jittery_ = false;
    std::mt19937 passRng_;
    uint64_t passUs_;
    uint64_t nextPass_;
    uint64_t nextOwnPing_;
    uint32_t clockOffsetMs_;
    uint32_t basisMs_ = 1000;
    uint16_t nextNumber_ = 0;
    uint16_t orderedWrite_[32] = {};
    uint16_t sequencedWrite_[32] = {};
    std::deque<Outgoing> queues_[NUMBER_OF_PRIORITIES];
    std::map<uint16_t, Outgoing> resends_;
    AckRangeList ackList_;
    std::set<uint16_t> received_;
    std::vector<std::vector<uint8_t>> inbox_;
    std::vector<std::vector<uint8_t>> arrived_;
    ReliabilityWireReader reader_{WireRole::Client};
    InternalPacketFreeList pool_;
    uint64_t datagramsSent_ = 0;
    uint64_t bytesSent_ = 0;
    uint64_t resendCount_ = 0;
};

}  // namespace velt::gameclient
