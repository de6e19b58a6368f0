#include "net/crypto/SecureRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace velt {

void SecureRandomBytes(uint8_t* out, size_t length) {
    while (length != 0) {
        const ssize_t got = getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Without the kernel's generator there is nothing safe to make secrets from.
            std::abort();
        }
        out += got;
        length -= size_t(got);
    }
}

uint64_t SecureRandomU64() {
    uint8_t bytes[8];
    SecureRandomBytes(bytes, sizeof bytes);
    uint64_t value = 0;
    for (uint8_t b : bytes) value = (value << 8) | b;
    return value;
}

}  // namespace velt
