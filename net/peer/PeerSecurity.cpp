/*
 * Carries out the secure handshake. The accepting side answers a requester with a cookie, the
 * SHA-1 of the requester's address, port and a rotating random, along with its public key. The
 * connecting side checks that key against one it expects, enciphers 20 random bytes with it and
 * derives the link key. The accepting side then checks the echoed cookie against its current or
 * previous random, deciphers the block and derives the same link key. Initialize must run before
 * any of the three steps.
 */
#include "net/peer/PeerSecurity.h"

#include <openssl/crypto.h>

#include <cstring>

#include "common/LittleEndian.h"
#include "net/crypto/ConstantTime.h"
#include "net/crypto/SecureRandom.h"
#include "net/wire/MessageIdentifiers.h"

namespace velt {

namespace {
// Offsets: the [15] is digest 1..20, e 21..24, n 25..56 (57 bytes); the [16] is digest 1..20,
// block 21..52 (53 bytes).
constexpr uint32_t kDigestAt = 1;
constexpr uint32_t kExponentAt = 21;
constexpr uint32_t kModulusAt = 25;
constexpr uint32_t kCipheredAt = 21;
// The secret travels as a 256-bit number whose top 12 bytes are zero.
constexpr uint32_t kPlainBytes = Big256::kBytes;
}  // namespace

bool PeerSecurity::Initialize(const uint8_t* publicE, const uint8_t* publicN, const uint8_t* privateP,
                              const uint8_t* privateQ) {
    // Clears both key flags, so a second call keeps nothing from the first.
    haveExpectedKey_ = false;
    haveOwnKey_ = false;
    if (publicE != nullptr && publicN != nullptr) {
        expectedE_ = ReadU32(publicE);
        expectedN_ = Big256::FromBytes(publicN);
        haveExpectedKey_ = true;
    }
    if (privateP != nullptr && privateQ != nullptr) {
        Key key;
        if (!RsaMakeKey(kRsaDefaultExponent, Big128::FromBytes(privateP), Big128::FromBytes(privateQ), key) ||
            key.n.BitLength() <= kRandomBytes * 8)
            return false;
        key_ = key;
        haveOwnKey_ = true;
    } else if (!haveExpectedKey_) {
        key_ = RsaGenerateKey<4>();
        haveOwnKey_ = true;
    }
    SecureRandomBytes(random_, sizeof random_);
    // Starting both randoms equal lets a confirmation match from the very first answer.
    std::memcpy(previousRandom_, random_, sizeof random_);
    randomTime_ = GetTimeMs();
    enabled_ = true;
    return true;
}

void PeerSecurity::Cookie(PlayerID requester, const uint8_t random[kRandomBytes],
                          uint8_t out[CSHA1::kDigestBytes]) {
    // 4 address bytes, 2 port bytes and 20 random bytes, 26 in all; a different address or port
    // gives a different digest.
    uint8_t input[6 + kRandomBytes];
    WriteU32(input, requester.binaryAddress);
    WriteU16(input + 4, requester.port);
    std::memcpy(input + 6, random, kRandomBytes);
    CSHA1::Digest(input, sizeof input, out);
}

void PeerSecurity::Refresh(NetTime now) {
    // Renews only past 5000 ms, e.g. drawn at 1000, it is kept at 6000 and renewed at 6001; the
    // old value becomes previousRandom_.
    if (int32_t(now - randomTime_) <= int32_t(kRandomPeriodMs)) return;
    std::memcpy(previousRandom_, random_, sizeof random_);
    SecureRandomBytes(random_, sizeof random_);
    randomTime_ = now;
}

void PeerSecurity::MakeResponse(PlayerID requester, NetTime now, uint8_t out[kResponseBytes]) {
    Refresh(now);
    out[0] = ID_SECURE_RESPONSE;
    Cookie(requester, random_, out + kDigestAt);
    WriteU32(out + kExponentAt, key_.e);
    key_.n.ToBytes(out + kModulusAt);
}

PeerSecurity::Result PeerSecurity::Answer(const uint8_t response[kResponseBytes],
                                          uint8_t confirm[kConfirmBytes],
                                          uint8_t linkKey[kLinkKeyBytes]) const {
    const uint32_t e = ReadU32(response + kExponentAt);
    const Big256 n = Big256::FromBytes(response + kModulusAt);
    // With no expected key any key in the response is taken.
    if (ExpectsKey() && (e != expectedE_ || !(n == expectedN_))) return Result::KeyMismatch;
    // A key that would not hide the secret (e of 1, a modulus the secret does not fit below) is
    // no key at all.
    if (!RsaPublicKeyUsable(e, n, kRandomBytes * 8)) return Result::KeyUnusable;

    uint8_t plain[kPlainBytes] = {};
    SecureRandomBytes(plain, kRandomBytes);
    Big256 ciphered;
    if (!RsaPublic(Big256::FromBytes(plain), e, n, ciphered)) return Result::KeyUnusable;
    // Link key byte i is secret byte i XOR cookie byte i, the same sum Confirm forms.
    for (uint32_t i = 0; i < kLinkKeyBytes; ++i) linkKey[i] = plain[i] ^ response[kDigestAt + i];
    confirm[0] = ID_SECURE_CONFIRM;
    std::memcpy(confirm + kDigestAt, response + kDigestAt, CSHA1::kDigestBytes);
    ciphered.ToBytes(confirm + kCipheredAt);
    OPENSSL_cleanse(plain, sizeof plain);
    return Result::Ok;
}

PeerSecurity::Result PeerSecurity::Confirm(PlayerID requester, const uint8_t confirm[kConfirmBytes],
                                           uint8_t linkKey[kLinkKeyBytes]) const {
    // Without a key pair of our own nothing can be deciphered.
    if (!haveOwnKey_) return Result::KeyUnusable;
    uint8_t current[CSHA1::kDigestBytes], previous[CSHA1::kDigestBytes];
    Cookie(requester, random_, current);
    Cookie(requester, previousRandom_, previous);
    // Both comparisons take constant time; either the current or the previous random is accepted.
    if (!ConstantTimeEquals(confirm + kDigestAt, CSHA1::kDigestBytes, current, sizeof current) &&
        !ConstantTimeEquals(confirm + kDigestAt, CSHA1::kDigestBytes, previous, sizeof previous))
        return Result::DigestMismatch;
    Big256 plain;
    if (!RsaPrivate(Big256::FromBytes(confirm + kCipheredAt), key_, plain)) return Result::Undecipherable;
    uint8_t bytes[kPlainBytes];
    plain.ToBytes(bytes);
    // Anything above the 20 secret bytes means the block was not made with our key.
    bool padded = true;
    for (uint32_t i = kRandomBytes; i < kPlainBytes; ++i) padded &= bytes[i] == 0;
    // The link key is written only when the padding holds; otherwise it is left untouched.
    if (padded)
        for (uint32_t i = 0; i < kLinkKeyBytes; ++i) linkKey[i] = bytes[i] ^ confirm[kDigestAt + i];
    OPENSSL_cleanse(bytes, sizeof bytes);
    return padded ? Result::Ok : Result::Undecipherable;
}

}  // namespace velt
