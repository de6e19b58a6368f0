#include "net/peer/QueryInbox.h"

#include <algorithm>
#include <cstring>

#include "net/util/Clock.h"

namespace velt {

namespace {

constexpr std::size_t kOpcodeOffset = kQueryHeaderSize - 1;
constexpr std::uint8_t kRemoteConsole = 'x';

}  // namespace

bool QueryInbox::IsQuery(const std::uint8_t* data, std::uint32_t length) const {
    return length > 4 && data != nullptr && std::memcmp(data, "VELT", 4) == 0 && GameRunning();
}

bool QueryInbox::Offer(std::uint32_t binaryAddress, std::uint16_t port, const std::uint8_t* data,
                       std::uint32_t length, int socket) {
    return Offer(binaryAddress, port, data, length, socket, GetTimeMs());
}

bool QueryInbox::Offer(std::uint32_t binaryAddress, std::uint16_t port, const std::uint8_t* data,
                       std::uint32_t length, int socket, std::uint32_t nowMs) {
    if (!IsQuery(data, length)) return false;
    if (length < kQueryHeaderSize) return true;
    if (length > kQueryDatagramCapacity) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    const std::uint8_t opcode = data[kOpcodeOffset];
    // Remote-console lines are the console guard's to judge (it needs the password), on the main
    // thread; their queue keeps them apart from the public flood.
    if (opcode == kRemoteConsole) {
        // A stalled main thread must not let hostile senders grow the queue without bound.
        if (console_.Size() >= consoleCapacity_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        QueuedQuery* q = console_.WriteLock();
        q->binaryAddress = binaryAddress;
        q->port = port;
        q->socket = socket;
        q->length = static_cast<std::uint16_t>(length);
        std::memcpy(q->data, data, length);
        console_.WriteUnlock();
        return true;
    }

    const bool admitted = shares_.Admit(binaryAddress, QueryShares::KindOf(opcode), nowMs);
    senders_.store(shares_.Senders(), std::memory_order_relaxed);
    if (!admitted) {
        overShare_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    if (public_.Size() >= capacity_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    PublicQuery* p = public_.WriteLock();
    p->binaryAddress = binaryAddress;
    p->port = port;
    p->socket = socket;
    p->length = static_cast<std::uint16_t>(std::min<std::uint32_t>(length, kPublicBytes));
    std::memcpy(p->data, data, p->length);
    public_.WriteUnlock();
    return true;
}

void QueryInbox::Expand(const PublicQuery& p) {
    expanded_.binaryAddress = p.binaryAddress;
    expanded_.port = p.port;
    expanded_.socket = p.socket;
    expanded_.length = p.length;
    std::memcpy(expanded_.data, p.data, p.length);
}

}  // namespace velt
