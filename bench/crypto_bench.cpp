// AEAD, X25519 and Ed25519: ours against libsodium in the same run.

#include <benchmark/benchmark.h>

#include <vector>

#include "crypto/aead.hpp"
#include "crypto/chacha20.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/poly1305.hpp"
#include "crypto/x25519.hpp"

#ifdef OV_HAVE_SODIUM
#include <sodium.h>
#endif

namespace {

constexpr size_t kAadSize = 12;  // the sealed-packet header

struct AeadInput {
    explicit AeadInput(size_t size) : plaintext(size), aad(kAadSize) {
        for (size_t i = 0; i < size; ++i)
            plaintext[i] = uint8_t(i * 31 + 7);
        for (size_t i = 0; i < kAadSize; ++i)
            aad[i] = uint8_t(i);
        for (size_t i = 0; i < key.size(); ++i)
            key[i] = uint8_t(i * 3 + 1);
        sealed = ov::aeadSeal(key, nonce, aad, plaintext.data(), plaintext.size());
    }
    ov::Key32 key{};
    ov::Nonce12 nonce{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 42};
    std::vector<uint8_t> plaintext, aad, sealed;
};

void BM_AeadSeal_Ours(benchmark::State& state) {
    AeadInput in(size_t(state.range(0)));
    for (auto _ : state) {
        auto sealed =
            ov::aeadSeal(in.key, in.nonce, in.aad, in.plaintext.data(), in.plaintext.size());
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_AeadOpen_Ours(benchmark::State& state) {
    AeadInput in(size_t(state.range(0)));
    for (auto _ : state) {
        auto opened = ov::aeadOpen(in.key, in.nonce, in.aad, in.sealed.data(), in.sealed.size());
        benchmark::DoNotOptimize(opened->data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

// The two halves of the AEAD on their own, to see where the time goes.
void BM_ChaCha20_Ours(benchmark::State& state) {
    AeadInput in(size_t(state.range(0)));
    std::vector<uint8_t> out(in.plaintext.size());
    for (auto _ : state) {
        ov::chacha20Xor(in.key, 1, in.nonce, in.plaintext.data(), out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Poly1305_Ours(benchmark::State& state) {
    AeadInput in(size_t(state.range(0)));
    for (auto _ : state) {
        ov::Poly1305 mac(in.key.data());
        mac.update(in.plaintext.data(), in.plaintext.size());
        benchmark::DoNotOptimize(mac.finish());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

const ov::Key32 kSecret = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                           0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                           0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
const std::vector<uint8_t> kMessage(100, 0x5a);  // about a handshake transcript

void BM_X25519_Ours(benchmark::State& state) {
    ov::Key32 peer = ov::x25519Base(kSecret);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ov::x25519(kSecret, peer));
    }
}

void BM_Ed25519Sign_Ours(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ov::ed25519Sign(kSecret, kMessage.data(), kMessage.size()));
    }
}

// As the handshake signs: with the identity's public key at hand, as libsodium's secret key
// carries it.
void BM_Ed25519SignKnownKey_Ours(benchmark::State& state) {
    const ov::Key32 publicKey = ov::ed25519PublicKey(kSecret);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            ov::ed25519Sign(kSecret, publicKey, kMessage.data(), kMessage.size()));
    }
}

void BM_Ed25519Verify_Ours(benchmark::State& state) {
    ov::Key32 publicKey = ov::ed25519PublicKey(kSecret);
    ov::Signature64 signature = ov::ed25519Sign(kSecret, kMessage.data(), kMessage.size());
    for (auto _ : state) {
        bool ok = ov::ed25519Verify(publicKey, kMessage.data(), kMessage.size(), signature);
        benchmark::DoNotOptimize(ok);
    }
}

void BM_X25519Base_Ours(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(ov::x25519Base(kSecret));
    }
}

#ifdef OV_HAVE_SODIUM

void BM_AeadSeal_Sodium(benchmark::State& state) {
    AeadInput in(size_t(state.range(0)));
    for (auto _ : state) {
        // Allocated per call, like ours.
        std::vector<uint8_t> sealed(in.plaintext.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
        unsigned long long size = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &size, in.plaintext.data(),
                                                  in.plaintext.size(), in.aad.data(), in.aad.size(),
                                                  nullptr, in.nonce.data(), in.key.data());
        benchmark::DoNotOptimize(sealed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_AeadOpen_Sodium(benchmark::State& state) {
    AeadInput in(size_t(state.range(0)));
    for (auto _ : state) {
        std::vector<uint8_t> opened(in.plaintext.size());
        unsigned long long size = 0;
        int rc = crypto_aead_chacha20poly1305_ietf_decrypt(
            opened.data(), &size, nullptr, in.sealed.data(), in.sealed.size(), in.aad.data(),
            in.aad.size(), in.nonce.data(), in.key.data());
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(opened.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_ChaCha20_Sodium(benchmark::State& state) {
    AeadInput in(size_t(state.range(0)));
    std::vector<uint8_t> out(in.plaintext.size());
    for (auto _ : state) {
        crypto_stream_chacha20_ietf_xor_ic(out.data(), in.plaintext.data(), out.size(),
                                           in.nonce.data(), 1, in.key.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_Poly1305_Sodium(benchmark::State& state) {
    AeadInput in(size_t(state.range(0)));
    uint8_t tag[crypto_onetimeauth_poly1305_BYTES];
    for (auto _ : state) {
        crypto_onetimeauth_poly1305(tag, in.plaintext.data(), in.plaintext.size(), in.key.data());
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_X25519_Sodium(benchmark::State& state) {
    uint8_t peer[32], shared[32];
    crypto_scalarmult_curve25519_base(peer, kSecret.data());
    for (auto _ : state) {
        int rc = crypto_scalarmult_curve25519(shared, kSecret.data(), peer);
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(shared);
    }
}

void BM_Ed25519Sign_Sodium(benchmark::State& state) {
    uint8_t publicKey[32], secretKey[64], signature[64];
    crypto_sign_seed_keypair(publicKey, secretKey, kSecret.data());
    for (auto _ : state) {
        crypto_sign_detached(signature, nullptr, kMessage.data(), kMessage.size(), secretKey);
        benchmark::DoNotOptimize(signature);
    }
}

void BM_Ed25519Verify_Sodium(benchmark::State& state) {
    uint8_t publicKey[32], secretKey[64], signature[64];
    crypto_sign_seed_keypair(publicKey, secretKey, kSecret.data());
    crypto_sign_detached(signature, nullptr, kMessage.data(), kMessage.size(), secretKey);
    for (auto _ : state) {
        int rc =
            crypto_sign_verify_detached(signature, kMessage.data(), kMessage.size(), publicKey);
        benchmark::DoNotOptimize(rc);
    }
}

void BM_X25519Base_Sodium(benchmark::State& state) {
    uint8_t publicValue[32];
    for (auto _ : state) {
        int rc = crypto_scalarmult_curve25519_base(publicValue, kSecret.data());
        benchmark::DoNotOptimize(rc);
        benchmark::DoNotOptimize(publicValue);
    }
}

#endif

// Each of ours registered right before its reference, so that both run on the same machine
// state: on a shared machine the load drifts within a run.
using Function = void (*)(benchmark::State&);
struct Pair {
    const char* ours;
    Function oursFunction;
    const char* reference;  // nullptr: no reference in this build
    Function referenceFunction;
    bool sized;  // run at 1100 bytes and 64 KiB
};

#ifdef OV_HAVE_SODIUM
#define OV_REFERENCE(name) #name, name
#else
#define OV_REFERENCE(name) nullptr, nullptr
#endif

const Pair kPairs[] = {
    {"BM_AeadSeal_Ours", BM_AeadSeal_Ours, OV_REFERENCE(BM_AeadSeal_Sodium), true},
    {"BM_AeadOpen_Ours", BM_AeadOpen_Ours, OV_REFERENCE(BM_AeadOpen_Sodium), true},
    {"BM_ChaCha20_Ours", BM_ChaCha20_Ours, OV_REFERENCE(BM_ChaCha20_Sodium), true},
    {"BM_Poly1305_Ours", BM_Poly1305_Ours, OV_REFERENCE(BM_Poly1305_Sodium), true},
    {"BM_X25519_Ours", BM_X25519_Ours, OV_REFERENCE(BM_X25519_Sodium), false},
    {"BM_X25519Base_Ours", BM_X25519Base_Ours, OV_REFERENCE(BM_X25519Base_Sodium), false},
    {"BM_Ed25519SignKnownKey_Ours", BM_Ed25519SignKnownKey_Ours,
     OV_REFERENCE(BM_Ed25519Sign_Sodium), false},
    {"BM_Ed25519Sign_Ours", BM_Ed25519Sign_Ours, nullptr, nullptr, false},
    {"BM_Ed25519Verify_Ours", BM_Ed25519Verify_Ours, OV_REFERENCE(BM_Ed25519Verify_Sodium), false},
};

void registerPairs() {
    for (const Pair& pair : kPairs) {
        const char* names[2] = {pair.ours, pair.reference};
        const Function functions[2] = {pair.oursFunction, pair.referenceFunction};
        for (int i = 0; i < 2 && names[i] != nullptr; ++i) {
            benchmark::internal::Benchmark* b =
                benchmark::RegisterBenchmark(names[i], functions[i]);
            if (pair.sized) {
                b->Arg(1100)->Arg(65536);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
#ifdef OV_HAVE_SODIUM
    if (sodium_init() < 0) {
        return 1;
    }
#endif
    registerPairs();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
