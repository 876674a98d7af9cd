#pragma once
// Poly1305 one-time authenticator (RFC 8439 2.5), incremental, for the AEAD.

#include <array>
#include <cstddef>
#include <cstdint>

namespace ov {

constexpr size_t kPoly1305KeySize = 32;
constexpr size_t kPoly1305TagSize = 16;

using Poly1305Tag = std::array<uint8_t, kPoly1305TagSize>;

// One message per object; the key (r || s) must never authenticate a second message.
class Poly1305 {
  public:
    // Long runs of blocks go through AVX2 where the CPU has it; both give the same tag.
    enum class Kernel { Scalar, Avx2 };
    static bool supported(Kernel kernel);
    static Kernel best();

    explicit Poly1305(const uint8_t key[kPoly1305KeySize], Kernel kernel = best());
    ~Poly1305();
    Poly1305(const Poly1305&) = delete;
    Poly1305& operator=(const Poly1305&) = delete;

    void update(const uint8_t* data, size_t size);
    // Completes a pending partial block with zeros (the AEAD's padding to 16 bytes).
    void padToBlock();
    Poly1305Tag finish();

  private:
    static constexpr size_t kBlock = 16;
    // From this many blocks on, the vector kernel's set-up (r^2, r^3, r^4) pays off.
    static constexpr size_t kVectorMinBlocks = 8;
    void blocks(const uint8_t* data, size_t count, uint64_t highBit);

    // r (clamped) in two 64-bit halves, s1 = r1 + r1 / 4 folds 2^130 = 5 into products.
    uint64_t r0_, r1_, s1_;
    // The accumulator h = h0 + h1 * 2^64 + h2 * 2^128, partially reduced: h2 <= 4.
    uint64_t h0_ = 0, h1_ = 0, h2_ = 0;
    uint64_t pad0_, pad1_;
    uint8_t buffer_[kBlock];
    size_t used_ = 0;
    Kernel kernel_;
};

}  // namespace ov
