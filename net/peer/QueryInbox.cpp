#include "net/peer/QueryInbox.h"

#include <algorithm>
#include <cstring>

#include "common/LittleEndian.h"
#include "net/crypto/SecureRandom.h"
#include "net/peer/ConnectionCookie.h"
#include "net/util/Clock.h"

namespace velt {

namespace {

constexpr std::size_t kOpcodeOffset = kQueryHeaderSize - 1;
constexpr std::uint8_t kRemoteConsole = 'x';

}  // namespace

QueryInbox::QueryInbox(std::uint32_t capacity, std::uint32_t consoleCapacity, std::uint64_t salt)
    : capacity_(capacity), consoleCapacity_(consoleCapacity), shares_(salt) {
    SecureRandomBytes(digestKey_, sizeof digestKey_);
}

std::uint64_t QueryInbox::Digest(const std::uint8_t* password, std::size_t length) const {
    // 0 stands for "no password": a password whose digest is 0 sorts as 1, with the same odds.
    const std::uint64_t digest = SipHash24(digestKey_, password, length);
    return digest != 0 ? digest : 1;
}

void QueryInbox::SetConsolePassword(const char* password) {
    const std::uint64_t digest =
        password != nullptr ? Digest(reinterpret_cast<const std::uint8_t*>(password), std::strlen(password))
                            : 0;
    passwordDigest_.store(digest, std::memory_order_relaxed);
}

bool QueryInbox::CarriesPassword(const std::uint8_t* data, std::uint32_t length) const {
    const std::uint64_t digest = passwordDigest_.load(std::memory_order_relaxed);
    constexpr std::uint32_t kPasswordAt = kQueryHeaderSize + 2;
    if (digest == 0 || length < kPasswordAt) return false;
    const std::uint32_t passwordLength = ReadU16(data + kQueryHeaderSize);
    return length >= kPasswordAt + passwordLength && Digest(data + kPasswordAt, passwordLength) == digest;
}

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
    // Remote-console lines are the console guard's to judge, on the main thread; their queues keep
    // them apart from the public flood, and those with the password apart from those without:
    // only who holds it can fill that one, so a flood of wrong passwords leaves an administrator
    // his place, from any address (the guard still holds a guesser's lucky one where it would).
    if (opcode == kRemoteConsole) {
        auto& queue = CarriesPassword(data, length) ? withPassword_ : console_;
        // A stalled main thread must not let hostile senders grow the queue without bound.
        if (queue.Size() >= consoleCapacity_) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return true;
        }
        QueuedQuery* q = queue.WriteLock();
        q->binaryAddress = binaryAddress;
        q->port = port;
        q->socket = socket;
        q->length = static_cast<std::uint16_t>(length);
        std::memcpy(q->data, data, length);
        queue.WriteUnlock();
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
