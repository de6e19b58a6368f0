#pragma once
// A socket bound on 127.0.0.1 at a port the system picks, closed with the object: a port of the
// test's own, which no other program can take while the test holds it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace velt::test {

class LoopbackSocket {
public:
    // SOCK_DGRAM or SOCK_STREAM (a stream socket that never listens refuses every connection).
    explicit LoopbackSocket(int type) : fd(::socket(AF_INET, type, 0)) {
        sockaddr_in a = Address(0);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
        port = ntohs(a.sin_port);
    }
    ~LoopbackSocket() {
        if (fd >= 0) ::close(fd);
    }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    static sockaddr_in Address(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }

    const int fd;
    uint16_t port = 0;
};

}  // namespace velt::test
