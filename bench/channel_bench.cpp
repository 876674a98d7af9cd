// The per-datagram cost of the sealed channel and the handshakes one core can answer.
#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/handshake.hpp"
#include "crypto/identity.hpp"
#include "crypto/secure_channel.hpp"

#ifdef OV_HAVE_SODIUM
#include <sodium.h>
#endif

namespace {

constexpr size_t kPacketSize = 1100;  // one video fragment with its headers
constexpr size_t kOpenBatch = 4096;   // datagrams sealed ahead for the open benchmark

ov::SessionKeys benchKeys() {
    ov::SessionKeys keys;
    for (size_t i = 0; i < 32; ++i) {
        keys.clientToHost[i] = static_cast<uint8_t>(i);
        keys.hostToClient[i] = static_cast<uint8_t>(0x55 ^ i);
    }
    return keys;
}

void BM_SealPacket(benchmark::State& state) {
    ov::SecureChannel host = ov::SecureChannel::forHost(benchKeys());
    const ov::Bytes packet(kPacketSize, 0xA5);
    for (auto _ : state) {
        ov::Bytes datagram = ov::sealPacket(host, packet);
        benchmark::DoNotOptimize(datagram.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPacketSize));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SealPacket);

void BM_OpenPacket(benchmark::State& state) {
    const ov::SessionKeys keys = benchKeys();
    ov::SecureChannel host = ov::SecureChannel::forHost(keys);
    ov::SecureChannel client = ov::SecureChannel::forClient(keys);
    const ov::Bytes packet(kPacketSize, 0xA5);
    std::vector<ov::Bytes> datagrams;
    for (size_t i = 0; i < kOpenBatch; ++i)
        datagrams.push_back(ov::sealPacket(host, packet));
    size_t next = 0;
    for (auto _ : state) {
        if (next == kOpenBatch) {
            next = 0;
            client.windowStarted = false;  // the same batch again, as fresh sequence numbers
        }
        auto opened = ov::openPacket(client, datagrams[next++]);
        if (!opened)
            state.SkipWithError("datagram rejected");
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPacketSize));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpenPacket);

#ifdef OV_HAVE_SODIUM
// Reference: the same datagram built around libsodium's AEAD, header and buffer included.
void BM_SodiumSealDatagram(benchmark::State& state) {
    const ov::SessionKeys keys = benchKeys();
    const ov::Bytes packet(kPacketSize, 0xA5);
    uint64_t sequence = 0;
    for (auto _ : state) {
        ov::Bytes datagram(ov::kSealedHeaderSize + kPacketSize + ov::kAeadTagSize);
        datagram[0] = 0x4F;
        datagram[1] = 0x56;
        datagram[2] = 1;
        datagram[3] = 0x22;
        uint8_t nonce[12] = {};
        for (int i = 0; i < 8; ++i)
            nonce[4 + i] = datagram[4 + i] = static_cast<uint8_t>(sequence >> (56 - 8 * i));
        ++sequence;
        unsigned long long written = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(
            datagram.data() + ov::kSealedHeaderSize, &written, packet.data(), packet.size(),
            datagram.data(), ov::kSealedHeaderSize, nullptr, nonce, keys.hostToClient.data());
        benchmark::DoNotOptimize(datagram.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kPacketSize));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SodiumSealDatagram);
#endif

// Host side: one hello in, one signed reply and a key pair out.
void BM_AnswerHandshake(benchmark::State& state) {
    const ov::Identity host = ov::generateIdentity();
    const ov::EphemeralKeyPair client = ov::makeEphemeralKeyPair();
    for (auto _ : state) {
        ov::HandshakeAnswer answer = ov::answerHandshake(host, client.publicKey);
        benchmark::DoNotOptimize(answer.reply.signature.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnswerHandshake)->Unit(benchmark::kMicrosecond);

#ifdef OV_HAVE_SODIUM
// Reference: the same host-side work from libsodium's primitives: an ephemeral X25519 key
// pair, the transcript hash, the shared value, HKDF-SHA-256 (one extract, two expands, as
// HMAC-SHA-256) and the Ed25519 signature from a secret key that carries the public key.
void BM_SodiumAnswerHandshake(benchmark::State& state) {
    uint8_t identityPublic[crypto_sign_PUBLICKEYBYTES], identitySecret[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(identityPublic, identitySecret);
    const ov::EphemeralKeyPair client = ov::makeEphemeralKeyPair();
    static constexpr char kPrefix[] = "orvane-handshake-v1";
    for (auto _ : state) {
        uint8_t secret[32], ephemeral[32], shared[32], transcript[32], prk[32], signature[64];
        randombytes_buf(secret, sizeof secret);
        crypto_scalarmult_curve25519_base(ephemeral, secret);
        crypto_hash_sha256_state hash;
        crypto_hash_sha256_init(&hash);
        crypto_hash_sha256_update(&hash, reinterpret_cast<const uint8_t*>(kPrefix),
                                  sizeof kPrefix - 1);
        crypto_hash_sha256_update(&hash, client.publicKey.data(), 32);
        crypto_hash_sha256_update(&hash, ephemeral, 32);
        crypto_hash_sha256_update(&hash, identityPublic, 32);
        crypto_hash_sha256_final(&hash, transcript);
        if (crypto_scalarmult_curve25519(shared, secret, client.publicKey.data()) != 0)
            state.SkipWithError("all-zero shared value");
        crypto_auth_hmacsha256_state mac;
        crypto_auth_hmacsha256_init(&mac, transcript, sizeof transcript);
        crypto_auth_hmacsha256_update(&mac, shared, sizeof shared);
        crypto_auth_hmacsha256_final(&mac, prk);
        for (const char* label : {"orvane c2h\x01", "orvane h2c\x01"}) {
            uint8_t key[32];
            crypto_auth_hmacsha256_init(&mac, prk, sizeof prk);
            crypto_auth_hmacsha256_update(&mac, reinterpret_cast<const uint8_t*>(label), 11);
            crypto_auth_hmacsha256_final(&mac, key);
            benchmark::DoNotOptimize(key);
        }
        crypto_sign_detached(signature, nullptr, transcript, sizeof transcript, identitySecret);
        benchmark::DoNotOptimize(signature);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SodiumAnswerHandshake)->Unit(benchmark::kMicrosecond);
#endif

// Client side: checking the signature and the ID, then deriving the keys.
void BM_FinishHandshake(benchmark::State& state) {
    const ov::Identity host = ov::generateIdentity();
    const ov::EphemeralKeyPair client = ov::makeEphemeralKeyPair();
    const ov::HandshakeAnswer answer = ov::answerHandshake(host, client.publicKey);
    for (auto _ : state) {
        ov::HandshakeResult result = ov::finishHandshake(client, answer.reply, host.id);
        benchmark::DoNotOptimize(result.keys.clientToHost.data());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FinishHandshake)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
