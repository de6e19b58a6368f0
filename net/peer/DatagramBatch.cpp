/*
 * Collects small outgoing datagrams in reusable slots and sends them with sendmmsg. Add prepares
 * each datagram in the next free slot and records its IPv4 destination. Flush points one message
 * header at each filled slot and sends until every datagram has gone out or been dropped.
 */
#include "net/peer/DatagramBatch.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

namespace velt {

// Parallel arrays indexed by slot. Add fills bytes, length and to; Flush rebuilds iov and headers
// so that each points back into the same slot.
struct DatagramBatch::Slots {
    uint8_t bytes[kCapacity][kSlotBytes];
    uint32_t length[kCapacity];
    sockaddr_in to[kCapacity];
    iovec iov[kCapacity];
    mmsghdr headers[kCapacity];
};

DatagramBatch::DatagramBatch() = default;
DatagramBatch::~DatagramBatch() = default;

int DatagramBatch::Add(int socket, const uint8_t* data, uint32_t length, uint32_t binaryAddress,
                       uint16_t port, const SocketEndpoint* endpoint) {
    if (socket == -1) return -1;
    if (data == nullptr && length != 0) return 1;
    // Only a payload of at most kMaxDatagramBytes fits a slot, with its possible extra byte.
    if (length + 1u > kSlotBytes)
        return SocketLayer::SendTo(socket, data, length, binaryAddress, port, endpoint);
    if (!slots_) slots_ = std::make_unique<Slots>();
    // After a flush count_ is 0, so slot i below is always free.
    if (count_ == kCapacity) Flush(socket);

    const uint32_t i = count_;
    const uint32_t wireLength =
        SocketLayer::PrepareDatagram(data, length, slots_->bytes[i], kSlotBytes, endpoint);
    // Preparation failed: count_ is not advanced, and the slot is reused by the next Add.
    if (wireLength == 0 && length != 0) return 1;
    slots_->length[i] = wireLength;
    sockaddr_in& to = slots_->to[i];
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = binaryAddress;
    ++count_;
    return 0;
}

void DatagramBatch::Flush(int socket) {
    // This also covers a batch whose slots were never allocated.
    if (count_ == 0) return;
    Slots& s = *slots_;
    for (uint32_t i = 0; i < count_; ++i) {
        s.iov[i].iov_base = s.bytes[i];
        s.iov[i].iov_len = s.length[i];
        msghdr& h = s.headers[i].msg_hdr;
        std::memset(&h, 0, sizeof h);
        h.msg_name = &s.to[i];
        h.msg_namelen = sizeof s.to[i];
        h.msg_iov = &s.iov[i];
        h.msg_iovlen = 1;
        s.headers[i].msg_len = 0;
    }
    uint32_t sent = 0;
    int interrupted = 0;
    // sendmmsg may send only a prefix, so sending resumes at `sent`. For example, r = 40 of 64
    // leaves 24 for the next call.
    while (sent < count_) {
        const int r = ::sendmmsg(socket, &s.headers[sent], count_ - sent, 0);
        if (r > 0) {
            sent += uint32_t(r);
            continue;
        }
        // The interruption count is kept across the whole Flush: 15 retries in all. The 16th
        // interruption, a return of 0, or any other error falls through and drops one datagram.
        if (r < 0 && errno == EINTR && ++interrupted < 16) continue;
        // The datagram at `sent` was refused (a full buffer, an unreachable address): drop it as
        // a single send would and carry on with the rest.
        ++failed_;
        ++sent;
    }
    // Failed datagrams are not kept; the slots start empty for the next Add.
    count_ = 0;
}

}  // namespace velt
