// Encoding and decoding of session packets on the per-datagram path: a full-size video
// fragment and, for reference, a Ping and (with libsodium) the sealing of the same fragment.
#include <benchmark/benchmark.h>

#ifdef OV_HAVE_SODIUM
#include <sodium.h>
#endif

#include "wire/packet.hpp"
#include "wire/video_frame.hpp"

namespace {

ov::Packet videoFragment() {
    ov::Packet p{.type = uint8_t(ov::PacketType::VideoFragment)};
    p.video = {.frameId = 1234,
               .fragmentIndex = 3,
               .fragmentCount = 40,
               .codec = 1,
               .keyframe = true,
               .fecGroup = ov::kFecGroup,
               .captureTime = 1'000'000'000,
               .encodeTime = 1'004'000'000,
               .sendTime = 1'004'000'000};
    p.payload.resize(ov::kFragmentPayload);
    for (size_t i = 0; i < p.payload.size(); ++i)
        p.payload[i] = uint8_t(i * 31);
    return p;
}

ov::Packet ping() {
    return {.type = uint8_t(ov::PacketType::Ping), .echoTime = 1'234'567'890'123};
}

void encode(benchmark::State& state, const ov::Packet& p) {
    size_t bytes = 0;
    for (auto _ : state) {
        ov::Bytes out = ov::encodePacket(p);
        bytes += out.size();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(bytes));
}

void decode(benchmark::State& state, const ov::Packet& p) {
    const ov::Bytes datagram = ov::encodePacket(p);
    for (auto _ : state) {
        ov::Packet out = ov::decodePacket(datagram);
        benchmark::DoNotOptimize(out.payload.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * datagram.size()));
}

void BM_EncodeVideoFragment(benchmark::State& state) {
    encode(state, videoFragment());
}
void BM_DecodeVideoFragment(benchmark::State& state) {
    decode(state, videoFragment());
}
void BM_EncodePing(benchmark::State& state) {
    encode(state, ping());
}
void BM_DecodePing(benchmark::State& state) {
    decode(state, ping());
}

#ifdef OV_HAVE_SODIUM
// What each fragment costs next: ChaCha20-Poly1305 over the encoded datagram.
void BM_ReferenceSealVideoFragment(benchmark::State& state) {
    if (sodium_init() < 0)  // also picks the AVX2 code paths
        state.SkipWithError("sodium_init failed");
    const ov::Bytes plain = ov::encodePacket(videoFragment());
    unsigned char key[crypto_aead_chacha20poly1305_ietf_KEYBYTES] = {1};
    unsigned char nonce[crypto_aead_chacha20poly1305_ietf_NPUBBYTES] = {2};
    const unsigned char ad[12] = {3};
    ov::Bytes sealed(plain.size() + crypto_aead_chacha20poly1305_ietf_ABYTES);
    for (auto _ : state) {
        unsigned long long n = 0;
        crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data(), &n, plain.data(), plain.size(), ad,
                                                  sizeof ad, nullptr, nonce, key);
        benchmark::DoNotOptimize(sealed.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * plain.size()));
}
BENCHMARK(BM_ReferenceSealVideoFragment);
#endif

BENCHMARK(BM_EncodeVideoFragment);
BENCHMARK(BM_DecodeVideoFragment);
BENCHMARK(BM_EncodePing);
BENCHMARK(BM_DecodePing);

}  // namespace

BENCHMARK_MAIN();
