// Plugin signatures: the exemption list, the signature file's name, and signing and checking with
// a key of our own. Keys and signatures made by the openssl tool are in plugin_signature_check.py.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/crypto/Sha1.h"
#include "server/console/Console.h"
#include "server/game/PluginSignature.h"

namespace velt {
namespace {

// As these cases expect, each listed name is matched against the file's base name after the last
// slash or backslash. The match is case-sensitive and is no prefix match: mysql.so in the list
// exempts nothing, audio.so is not Audio, stream.so is not streamer, and Audio.v2.so counts as
// Audio.
TEST(PluginSignature, NosignListsBaseNamesExactly) {
    Console console;
    console.AddStringVariable("nosign", 0, "streamer  mysql.so Audio");
    const struct {
        const char* path;
        int32_t unsigned_;
    } cases[] = {
        {"plugins/streamer.so", 1},
        {"streamer", 1},
        {"C:\\x\\plugins\\streamer.dll", 1},
        {"plugins/mysql.so", 0},
        {"plugins/audio.so", 0},
        {"plugins/Audio.v2.so", 1},
        {"plugins/stream.so", 0},
        {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPluginUnsigned(c.path, console), c.unsigned_) << c.path;
}

// Only the extension of the last path component is swapped for .sig, so a dot in a directory name
// is left alone, a name without an extension gains .sig, and a.b.so keeps its inner dot.
TEST(PluginSignature, SignatureFileReplacesOnlyTheLastComponentsExtension) {
    const struct {
        const char* path;
        const char* sig;
    } cases[] = {
        {"plugins/a.so", "plugins/a.sig"},
        {"plugins/a", "plugins/a.sig"},
        {"my.plugins/a", "my.plugins/a.sig"},
        {"my.plugins/a.b.so", "my.plugins/a.b.sig"},
        {"a.so", "a.sig"},
    };
    for (const auto& c : cases) EXPECT_EQ(PluginSignaturePath(c.path), c.sig) << c.path;
}

// Each test gets a directory named after the process id, a 5003-byte plugin.so in it, and a
// freshly generated key saved as key.bin.
class SignedPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("velt_sig_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        plugin_ = (dir_ / "plugin.so").string();
        std::ofstream(plugin_, std::ios::binary) << std::string(5000, 'x') << "end";
        ASSERT_TRUE(key_.GenerateKey((dir_ / "key.bin").string().c_str()));
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Writes the signature as two uppercase hex digits per byte of the modulus into plugin.sig,
    // which is the name PluginSignaturePath gives for plugin.so.
    void WriteSignature(const RsaSignature& signer) {
        std::ofstream out((dir_ / "plugin.sig").string());
        char hex[3];
        for (uint32_t i = 0; i < RsaSignature::kModulusBytes; ++i) {
            std::snprintf(hex, sizeof hex, "%02X", signer.Signature()[i]);
            out << hex;
        }
        out << "\n";
    }
    std::filesystem::path dir_;
    std::string plugin_;
    RsaSignature key_;
};

TEST_F(SignedPlugin, SignedDigestVerifiesAndAChangedFileDoesNot) {
    CSHA1 sha;
    sha.Reset();
    ASSERT_TRUE(sha.HashFile(plugin_.c_str()));
    sha.Final();
    // The key signs the SHA-1 digest of the whole file, so any later change to the file breaks the
    // match.
    ASSERT_TRUE(key_.SignDigest(sha.DigestBytes()));
    WriteSignature(key_);
    EXPECT_EQ(VerifyPluginSignatureWith(plugin_.c_str(), key_), 1);

    // The key read back from its file checks it too; the program's own key does not.
    RsaSignature loaded;
    ASSERT_TRUE(loaded.LoadKey((dir_ / "key.bin").string().c_str()));
    EXPECT_EQ(VerifyPluginSignatureWith(plugin_.c_str(), loaded), 1);
    EXPECT_EQ(VerifyPluginSignature(plugin_.c_str()), 0);

    // Appending one byte changes the digest, so the stored signature no longer verifies.
    std::ofstream(plugin_, std::ios::binary | std::ios::app) << "!";
    EXPECT_EQ(VerifyPluginSignatureWith(plugin_.c_str(), key_), 0);
    // With no signature file at all, verification also returns 0.
    std::filesystem::remove(dir_ / "plugin.sig");
    EXPECT_EQ(VerifyPluginSignatureWith(plugin_.c_str(), key_), 0);
}

// A message may fill at most one 128-byte block, and a key given only a public part cannot sign at
// all.
TEST_F(SignedPlugin, SignRefusesMessagesLongerThanTheBlock) {
    uint8_t message[129] = {};
    EXPECT_FALSE(key_.Sign(message, 129));
    EXPECT_TRUE(key_.Sign(message, 128));
    RsaSignature publicOnly;
    publicOnly.SetPublicKey(key_.GetKey().e, message);
    EXPECT_FALSE(publicOnly.Sign(message, 20));
}

TEST_F(SignedPlugin, KeyFilesThatDoNotHoldAKeyAreRefused) {
    const std::string path = (dir_ / "key.bin").string();
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto write = [&](const std::string& b) { std::ofstream(path, std::ios::binary) << b; };
    RsaSignature k;
    write(bytes.substr(0, bytes.size() - 1));
    EXPECT_FALSE(k.LoadKey(path.c_str())) << "short";
    std::string other = bytes;
    // Each change below spoils one copy of the good key bytes; the messages name what each change
    // breaks.
    other[0] = 64;
    write(other);
    EXPECT_FALSE(k.LoadKey(path.c_str())) << "another length";
    other = bytes;
    other[8] ^= 2;
    write(other);
    EXPECT_FALSE(k.LoadKey(path.c_str())) << "modulus not p q";
    EXPECT_FALSE(k.LoadKey((dir_ / "none").string().c_str()));
}

}  // namespace
}  // namespace velt
