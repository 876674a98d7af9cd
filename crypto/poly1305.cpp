#include "crypto/poly1305.hpp"

#include <algorithm>
#include <cstring>

#include "crypto/constant_time.hpp"
#include "crypto/little_endian.hpp"
#include "crypto/poly1305_avx2.hpp"

namespace ov {

namespace {

using u128 = unsigned __int128;

inline void store64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

}  // namespace

bool Poly1305::supported(Kernel kernel) {
    return kernel == Kernel::Scalar || poly1305::avx2Supported();
}

Poly1305::Kernel Poly1305::best() {
    static const Kernel kBest = supported(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Scalar;
    return kBest;
}

Poly1305::Poly1305(const uint8_t key[kPoly1305KeySize], Kernel kernel) : kernel_(kernel) {
    r0_ = loadLittleEndian64(key) & 0x0ffffffc0fffffff;      // r0 < 2^60
    r1_ = loadLittleEndian64(key + 8) & 0x0ffffffc0ffffffc;  // r1 < 2^60, a multiple of 4
    s1_ = r1_ + (r1_ >> 2);                                  // s1 < 2^61
    pad0_ = loadLittleEndian64(key + 16);
    pad1_ = loadLittleEndian64(key + 24);
}

Poly1305::~Poly1305() {
    secureWipe(&r0_, sizeof r0_);
    secureWipe(&r1_, sizeof r1_);
    secureWipe(&s1_, sizeof s1_);
    secureWipe(&pad0_, sizeof pad0_);
    secureWipe(&pad1_, sizeof pad1_);
    secureWipe(buffer_, sizeof buffer_);
}

void Poly1305::blocks(const uint8_t* data, size_t count, uint64_t highBit) {
    if (kernel_ == Kernel::Avx2 && highBit == 1 && count >= kVectorMinBlocks) {
        uint64_t h[3] = {h0_, h1_, h2_};
        size_t groups = count / poly1305::kAvx2Blocks;
        poly1305::blocksAvx2(h, r0_, r1_, data, groups);
        h0_ = h[0], h1_ = h[1], h2_ = h[2];
        data += groups * poly1305::kAvx2Blocks * kBlock;
        count -= groups * poly1305::kAvx2Blocks;
    }
    const uint64_t r0 = r0_, r1 = r1_, s1 = s1_;
    uint64_t h0 = h0_, h1 = h1_, h2 = h2_;
    for (; count > 0; --count, data += kBlock) {
        // h += m (+ 2^128): h2 <= 4 + 1 + 1 = 6.
        u128 d = u128(h0) + loadLittleEndian64(data);
        h0 = uint64_t(d);
        d = u128(h1) + loadLittleEndian64(data + 8) + uint64_t(d >> 64);
        h1 = uint64_t(d);
        h2 += uint64_t(d >> 64) + highBit;

        // h *= r, with r1 * 2^128 = s1 (mod p) since r1 is a multiple of 4.
        u128 d0 = u128(h0) * r0 + u128(h1) * s1;                  // < 2^124 + 2^125
        u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * s1;  // < 2^125 + 2^64
        uint64_t d2 = h2 * r0;                                    // < 6 * 2^60
        d1 += uint64_t(d0 >> 64);
        h0 = uint64_t(d0);
        d2 += uint64_t(d1 >> 64);  // < 2^63 + 2^62
        h1 = uint64_t(d1);

        // Fold everything from 2^130 up back in times 5: h2 <= 3 + 1.
        uint64_t carry = (d2 >> 2) + (d2 & ~uint64_t(3));  // 5 * (d2 >> 2) < 2^63
        h2 = d2 & 3;
        d = u128(h0) + carry;
        h0 = uint64_t(d);
        d = u128(h1) + uint64_t(d >> 64);
        h1 = uint64_t(d);
        h2 += uint64_t(d >> 64);
    }
    h0_ = h0;
    h1_ = h1;
    h2_ = h2;
}

void Poly1305::update(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    if (used_ > 0) {
        size_t take = std::min(size, kBlock - used_);
        std::memcpy(buffer_ + used_, data, take);
        used_ += take;
        data += take;
        size -= take;
        if (used_ < kBlock) {
            return;
        }
        blocks(buffer_, 1, 1);
        used_ = 0;
    }
    size_t whole = size / kBlock;
    if (whole > 0) {
        blocks(data, whole, 1);
        data += whole * kBlock;
        size -= whole * kBlock;
    }
    if (size > 0) {
        std::memcpy(buffer_, data, size);
        used_ = size;
    }
}

void Poly1305::padToBlock() {
    if (used_ > 0) {
        std::memset(buffer_ + used_, 0, kBlock - used_);
        blocks(buffer_, 1, 1);
        used_ = 0;
    }
}

Poly1305Tag Poly1305::finish() {
    if (used_ > 0) {
        // A final short block carries its 2^(8 * length) marker inside the block.
        buffer_[used_] = 1;
        std::memset(buffer_ + used_ + 1, 0, kBlock - used_ - 1);
        blocks(buffer_, 1, 0);
        used_ = 0;
    }
    // h < 5 * 2^128 < 2p: h mod p is h or h + 5 - 2^130, chosen by mask.
    u128 d = u128(h0_) + 5;
    uint64_t g0 = uint64_t(d);
    d = u128(h1_) + uint64_t(d >> 64);
    uint64_t g1 = uint64_t(d);
    uint64_t g2 = h2_ + uint64_t(d >> 64);
    uint64_t useG = 0 - (g2 >> 2);  // all ones when h + 5 >= 2^130
    uint64_t h0 = (h0_ & ~useG) | (g0 & useG);
    uint64_t h1 = (h1_ & ~useG) | (g1 & useG);

    d = u128(h0) + pad0_;
    h0 = uint64_t(d);
    h1 = h1 + pad1_ + uint64_t(d >> 64);
    Poly1305Tag tag;
    store64(tag.data(), h0);
    store64(tag.data() + 8, h1);
    h0_ = h1_ = h2_ = 0;
    return tag;
}

}  // namespace ov
