#include "crypto/chacha20.hpp"

#include <cstring>

#include "crypto/chacha20_kernels.hpp"
#include "crypto/constant_time.hpp"

namespace ov {

namespace chacha {

namespace {

constexpr uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32,
                                0x6b206574};  // "expand 32-byte k"
constexpr int kDoubleRounds = 10;
constexpr size_t kSse2Group = 4 * kBlockSize;
constexpr size_t kAvx2Group = 8 * kBlockSize;
constexpr size_t kAvx512Group = 16 * kBlockSize;
static_assert(kAvx512Group == kMaxGroupSize);

inline uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint32_t rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline void quarterRound(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    a += b;
    d = rotl(d ^ a, 16);
    c += d;
    b = rotl(b ^ c, 12);
    a += b;
    d = rotl(d ^ a, 8);
    c += d;
    b = rotl(b ^ c, 7);
}

// Tail of fewer than one vector group: keystream into a local block, XOR what is needed.
void xorScalar(uint32_t state[kStateWords], const uint8_t* in, uint8_t* out, size_t size) {
    uint8_t block[kBlockSize];
    while (size > 0) {
        scalarBlock(state, block);
        ++state[kCounterWord];
        size_t take = size < kBlockSize ? size : kBlockSize;
        for (size_t i = 0; i < take; ++i) {
            out[i] = in[i] ^ block[i];
        }
        in += take;
        out += take;
        size -= take;
    }
    secureWipe(block, sizeof block);
}

// A partial group through a vector kernel: keystream of one group into a local buffer.
void xorPartialGroup(Kernel kernel, uint32_t state[kStateWords], const uint8_t* in, uint8_t* out,
                     size_t size) {
    alignas(64) uint8_t stream[kMaxGroupSize];
    uint32_t counter = state[kCounterWord];
    keystreamGroup(kernel, state, stream);
    for (size_t i = 0; i < size; ++i) {
        out[i] = in[i] ^ stream[i];
    }
    state[kCounterWord] = counter + uint32_t((size + kBlockSize - 1) / kBlockSize);
    secureWipe(stream, sizeof stream);
}

}  // namespace

void initState(uint32_t state[kStateWords], const uint8_t key[32], uint32_t counter,
               const uint8_t nonce[12]) {
    for (int i = 0; i < 4; ++i) {
        state[i] = kSigma[i];
    }
    for (int i = 0; i < 8; ++i) {
        state[4 + i] = load32(key + 4 * i);
    }
    state[kCounterWord] = counter;
    for (int i = 0; i < 3; ++i) {
        state[13 + i] = load32(nonce + 4 * i);
    }
}

void scalarBlock(const uint32_t state[kStateWords], uint8_t out[kBlockSize]) {
    // The working words stay in registers (no address taken, so nothing to wipe); the
    // keystream leaves only through out, which its caller wipes.
    uint32_t x[kStateWords];
    for (size_t i = 0; i < kStateWords; ++i) {
        x[i] = state[i];
    }
    for (int i = 0; i < kDoubleRounds; ++i) {
        quarterRound(x[0], x[4], x[8], x[12]);
        quarterRound(x[1], x[5], x[9], x[13]);
        quarterRound(x[2], x[6], x[10], x[14]);
        quarterRound(x[3], x[7], x[11], x[15]);
        quarterRound(x[0], x[5], x[10], x[15]);
        quarterRound(x[1], x[6], x[11], x[12]);
        quarterRound(x[2], x[7], x[8], x[13]);
        quarterRound(x[3], x[4], x[9], x[14]);
    }
    for (size_t i = 0; i < kStateWords; ++i) {
        uint32_t v = x[i] + state[i];
        out[4 * i + 0] = uint8_t(v);
        out[4 * i + 1] = uint8_t(v >> 8);
        out[4 * i + 2] = uint8_t(v >> 16);
        out[4 * i + 3] = uint8_t(v >> 24);
    }
}

size_t groupSize(Kernel kernel) {
    switch (kernel) {
        case Kernel::Avx512:
            return kAvx512Group;
        case Kernel::Avx2:
            return kAvx2Group;
        case Kernel::Sse2:
            return kSse2Group;
        case Kernel::Scalar:
            break;
    }
    return kBlockSize;
}

size_t keystreamGroup(Kernel kernel, uint32_t state[kStateWords], uint8_t out[kMaxGroupSize]) {
    size_t size = groupSize(kernel);
    std::memset(out, 0, size);
    switch (kernel) {
        case Kernel::Avx512:
            xorGroupsAvx512(state, out, out, 1);
            break;
        case Kernel::Avx2:
            xorGroupsAvx2(state, out, out, 1);
            break;
        case Kernel::Sse2:
            xorGroupsSse2(state, out, out, 1);
            break;
        case Kernel::Scalar:
            scalarBlock(state, out);
            ++state[kCounterWord];
            break;
    }
    return size;
}

void xorStream(Kernel kernel, uint32_t state[kStateWords], const uint8_t* in, uint8_t* out,
               size_t size) {
    if (kernel != Kernel::Scalar) {
        const size_t group = groupSize(kernel);
        auto groups = kernel == Kernel::Avx512 ? xorGroupsAvx512
                      : kernel == Kernel::Avx2 ? xorGroupsAvx2
                                               : xorGroupsSse2;
        size_t whole = size / group;
        if (whole > 0) {
            groups(state, in, out, whole);
            in += whole * group;
            out += whole * group;
            size -= whole * group;
        }
        if (kernel == Kernel::Avx512 && size > 0) {
            xorTailAvx512(state, in, out, size);
            return;
        }
        // One vector group costs less than two scalar blocks.
        if (size > kBlockSize) {
            xorPartialGroup(kernel, state, in, out, size);
            return;
        }
    }
    xorScalar(state, in, out, size);
}

}  // namespace chacha

Block64 chacha20Block(const Key32& key, uint32_t counter, const Nonce12& nonce) {
    uint32_t state[chacha::kStateWords];
    chacha::initState(state, key.data(), counter, nonce.data());
    Block64 out;
    chacha::scalarBlock(state, out.data());
    secureWipe(state, sizeof state);
    return out;
}

void chacha20Xor(const Key32& key, uint32_t counter, const Nonce12& nonce, const uint8_t* in,
                 uint8_t* out, size_t size) {
    uint32_t state[chacha::kStateWords];
    chacha::initState(state, key.data(), counter, nonce.data());
    chacha::xorStream(chacha::best(), state, in, out, size);
    secureWipe(state, sizeof state);
}

}  // namespace ov
