#include "crypto/identity.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "crypto/device_proof.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"
#include "crypto/random.hpp"

namespace ov {
namespace {

namespace fs = std::filesystem;

Key32 fromHex(const char* hex) {
    Key32 out;
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return out;
}

// RFC 8032 section 7.1, test 1; the ID computed independently with Python's hashlib.
TEST(Identity, FromSeedDerivesKeyAndHostId) {
    const Identity identity = identityFromSeed(
        fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
    EXPECT_EQ(identity.publicKey,
              fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    EXPECT_EQ(identity.id, "47Z33QX1AJ");
}

TEST(Identity, GeneratedIdentitiesAreConsistentAndDistinct) {
    const Identity a = generateIdentity();
    const Identity b = generateIdentity();
    EXPECT_EQ(a.publicKey, ed25519PublicKey(a.seed));
    EXPECT_EQ(a.id, hostIdFromPublicKey(a.publicKey));
    EXPECT_NE(a.seed, b.seed);
    EXPECT_NE(a.id, b.id);
}

TEST(Identity, DeviceProofSignsPrefixAndTranscript) {
    const Identity device = generateIdentity();
    Digest32 transcript;
    randomBytes(transcript.data(), transcript.size());
    const Signature64 proof = signDeviceProof(device, transcript);

    std::vector<uint8_t> message(kDeviceProofPrefix.begin(), kDeviceProofPrefix.end());
    ASSERT_EQ(message.size(), 16u);
    message.insert(message.end(), transcript.begin(), transcript.end());
    EXPECT_TRUE(ed25519Verify(device.publicKey, message.data(), message.size(), proof));
    // The transcript alone (a handshake signature) is a different message.
    EXPECT_FALSE(ed25519Verify(device.publicKey, transcript.data(), transcript.size(), proof));
}

// Key files in a fresh temporary folder per test.
class KeyFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ov-identity-" + std::to_string(random64()));
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    fs::path file(const std::string& utf8Name) const {
        return dir_ / fs::path(std::u8string(utf8Name.begin(), utf8Name.end()));
    }
    static std::string utf8(const fs::path& p) {
        const std::u8string s = p.u8string();
        return std::string(s.begin(), s.end());
    }
    static std::vector<uint8_t> contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    }
    static void write(const fs::path& p, const std::vector<uint8_t>& bytes) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    static std::vector<uint8_t> seedBytes(const Identity& identity) {
        return std::vector<uint8_t>(identity.seed.begin(), identity.seed.end());
    }

    fs::path dir_;
};

TEST_F(KeyFile, MissingFileIsCreatedAndThenReadBack) {
    const fs::path path = file("host-identity.key");
    const Identity first = loadOrCreateIdentity(utf8(path));
    EXPECT_EQ(contents(path), seedBytes(first));
    EXPECT_EQ(first.publicKey, ed25519PublicKey(first.seed));

    const Identity second = loadOrCreateIdentity(utf8(path));
    EXPECT_EQ(second.seed, first.seed);
    EXPECT_EQ(second.publicKey, first.publicKey);
    EXPECT_EQ(second.id, first.id);
}

TEST_F(KeyFile, ShortFileIsReplacedByANewIdentity) {
    const fs::path path = file("short.key");
    const std::vector<uint8_t> old(31, 0xAB);
    write(path, old);
    const Identity identity = loadOrCreateIdentity(utf8(path));
    const std::vector<uint8_t> now = contents(path);
    EXPECT_EQ(now, seedBytes(identity));
    EXPECT_NE(std::vector<uint8_t>(now.begin(), now.begin() + 31), old);
}

TEST_F(KeyFile, EmptyFileIsReplaced) {
    const fs::path path = file("empty.key");
    write(path, {});
    const Identity identity = loadOrCreateIdentity(utf8(path));
    EXPECT_EQ(contents(path), seedBytes(identity));
}

TEST_F(KeyFile, LongFileYieldsItsFirst32BytesAndStaysUntouched) {
    const fs::path path = file("long.key");
    std::vector<uint8_t> bytes(33);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    write(path, bytes);
    const Identity identity = loadOrCreateIdentity(utf8(path));
    EXPECT_EQ(seedBytes(identity), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32));
    EXPECT_EQ(contents(path), bytes);
}

TEST_F(KeyFile, Utf8PathIsHonoured) {
    const fs::path path =
        file("cl\xC3\xA9-\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87.key");  // "clé-ключ.key"
    const Identity first = loadOrCreateIdentity(utf8(path));
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(contents(path), seedBytes(first));
    EXPECT_EQ(loadOrCreateIdentity(utf8(path)).seed, first.seed);
}

TEST_F(KeyFile, UnwritablePathStillGivesAnIdentityForThisRun) {
    const std::string path = utf8(file("missing-folder") / "host-identity.key");
    const Identity first = loadOrCreateIdentity(path);
    EXPECT_EQ(first.publicKey, ed25519PublicKey(first.seed));
    EXPECT_FALSE(fs::exists(file("missing-folder")));
    // Nothing could be kept, so the next start has another identity.
    EXPECT_NE(loadOrCreateIdentity(path).seed, first.seed);
}

// What each kind of unusable file becomes: the new identity at the path, the old file beside
// it under ".bad" exactly as it was, and one line that says so.
TEST_F(KeyFile, ShortFilesAreKeptAsideAndReported) {
    for (size_t size : {0, 1, 31}) {
        const fs::path path = file("host-identity.key");
        std::vector<uint8_t> old(size);
        for (size_t i = 0; i < size; ++i)
            old[i] = static_cast<uint8_t>(0xA0 + i);
        write(path, old);
        const LoadedIdentity loaded = loadIdentityFile(utf8(path));
        EXPECT_EQ(contents(path), seedBytes(loaded.identity)) << size;
        EXPECT_EQ(contents(file("host-identity.key.bad")), old) << size;
        EXPECT_EQ(loaded.problem, "Identity key file unusable: only " + std::to_string(size) +
                                      " of 32 bytes; kept as host-identity.key.bad, new host ID");
        // The next start finds the new key and has nothing to report.
        const LoadedIdentity again = loadIdentityFile(utf8(path));
        EXPECT_EQ(again.identity.seed, loaded.identity.seed);
        EXPECT_EQ(again.problem, "");
        fs::remove(path);
        fs::remove(file("host-identity.key.bad"));
    }
}

TEST_F(KeyFile, UnreadableFileIsKeptAsideAndReported) {
    // A folder where the key should be: it opens (or not) but never reads, for root too.
    const fs::path path = file("host-identity.key");
    fs::create_directories(path);
    const LoadedIdentity loaded = loadIdentityFile(utf8(path));
    EXPECT_EQ(loaded.problem.rfind("Identity key file unusable: cannot be read (", 0), 0u)
        << loaded.problem;
    EXPECT_NE(loaded.problem.find("); kept as host-identity.key.bad, new host ID"),
              std::string::npos)
        << loaded.problem;
    EXPECT_TRUE(fs::is_directory(file("host-identity.key.bad")));
    EXPECT_EQ(contents(path), seedBytes(loaded.identity));
}

TEST_F(KeyFile, AFailureBeforeTheRenameLeavesTheOldFileWhole) {
    // The temporary file cannot be made (a folder holds its name), which stands for a full
    // disk or a crash before the rename: the unusable file stays where it is, unchanged.
    const fs::path path = file("host-identity.key");
    const std::vector<uint8_t> old(20, 0x5C);
    write(path, old);
    fs::create_directories(file("host-identity.key.tmp"));
    const LoadedIdentity loaded = loadIdentityFile(utf8(path));
    EXPECT_EQ(contents(path), old);
    EXPECT_FALSE(fs::exists(file("host-identity.key.bad")));
    EXPECT_EQ(loaded.problem.rfind("Identity key file unusable: only 20 of 32 bytes; left as it "
                                   "is, as no new key could be stored (",
                                   0),
              0u)
        << loaded.problem;
    EXPECT_NE(loaded.problem.find("this host ID lasts for this run only"), std::string::npos);
    EXPECT_EQ(loaded.identity.publicKey, ed25519PublicKey(loaded.identity.seed));
}

TEST_F(KeyFile, NewKeyLeavesNoTemporaryFileBehind) {
    const fs::path path = file("host-identity.key");
    const LoadedIdentity loaded = loadIdentityFile(utf8(path));
    EXPECT_EQ(loaded.problem, "");
    EXPECT_EQ(contents(path), seedBytes(loaded.identity));
    EXPECT_FALSE(fs::exists(file("host-identity.key.tmp")));
    EXPECT_FALSE(fs::exists(file("host-identity.key.bad")));
}

TEST_F(KeyFile, UnwritableFolderIsReported) {
    const std::string path = utf8(file("missing-folder") / "host-identity.key");
    const LoadedIdentity loaded = loadIdentityFile(path);
    EXPECT_EQ(loaded.problem.rfind("Identity key file cannot be written (", 0), 0u)
        << loaded.problem;
    EXPECT_NE(loaded.problem.find("); this host ID lasts for this run only"), std::string::npos);
}

TEST_F(KeyFile, CreatedFileIsPrivateToItsOwner) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX file modes; on Windows the file inherits the per-user folder's ACL";
#else
    const mode_t old = ::umask(0);  // the mode must not depend on a permissive umask
    const fs::path path = file("host-identity.key");
    loadOrCreateIdentity(utf8(path));
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST_F(KeyFile, ReplacedFileIsNarrowedToItsOwner) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX file modes; on Windows the file inherits the per-user folder's ACL";
#else
    const fs::path path = file("host-identity.key");
    write(path, std::vector<uint8_t>(5, 1));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    loadOrCreateIdentity(utf8(path));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

}  // namespace
}  // namespace ov
