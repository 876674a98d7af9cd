#include "crypto/aead.hpp"

#include <algorithm>

#include "crypto/chacha20_kernels.hpp"
#include "crypto/constant_time.hpp"
#include "crypto/poly1305.hpp"

namespace ov {

namespace {

// A message that fits in the first AVX2 group with block 0 costs less there than in a whole
// AVX-512 group of sixteen blocks.
chacha::Kernel kernelFor(size_t size) {
    const chacha::Kernel best = chacha::best();
    return best == chacha::Kernel::Avx512 && size <= 7 * chacha::kBlockSize ? chacha::Kernel::Avx2
                                                                            : best;
}

// The ChaCha20 stream of one message: block 0 keys Poly1305, blocks 1, 2, ... encrypt. Block 0
// comes out of the first vector group, whose other blocks then encrypt the message's start.
class MessageCipher {
  public:
    MessageCipher(const Key32& key, const Nonce12& nonce, size_t size) : kernel_(kernelFor(size)) {
        chacha::initState(state_, key.data(), 0, nonce.data());
        firstGroupSize_ = chacha::keystreamGroup(kernel_, state_, firstGroup_);
    }
    ~MessageCipher() {
        secureWipe(state_, sizeof state_);
        secureWipe(firstGroup_, firstGroupSize_);  // all that keystreamGroup wrote
    }
    MessageCipher(const MessageCipher&) = delete;
    MessageCipher& operator=(const MessageCipher&) = delete;

    const uint8_t* macKey() const { return firstGroup_; }

    // Once per message.
    void apply(const uint8_t* in, uint8_t* out, size_t size) {
        const uint8_t* stream = firstGroup_ + chacha::kBlockSize;
        size_t head = std::min(size, firstGroupSize_ - chacha::kBlockSize);
        for (size_t i = 0; i < head; ++i) {
            out[i] = in[i] ^ stream[i];
        }
        if (size > head) {
            chacha::xorStream(kernel_, state_, in + head, out + head, size - head);
        }
    }

  private:
    const chacha::Kernel kernel_;
    uint32_t state_[chacha::kStateWords];
    alignas(64) uint8_t firstGroup_[chacha::kMaxGroupSize];
    size_t firstGroupSize_;
};

Poly1305Tag computeTag(const uint8_t* macKey, std::span<const uint8_t> aad,
                       const uint8_t* ciphertext, size_t size) {
    Poly1305 mac(macKey);
    mac.update(aad.data(), aad.size());
    mac.padToBlock();
    mac.update(ciphertext, size);
    mac.padToBlock();
    uint8_t lengths[16];
    uint64_t aadSize = aad.size();
    uint64_t textSize = size;
    for (int i = 0; i < 8; ++i) {
        lengths[i] = uint8_t(aadSize >> (8 * i));
        lengths[8 + i] = uint8_t(textSize >> (8 * i));
    }
    mac.update(lengths, sizeof lengths);
    return mac.finish();
}

}  // namespace

void aeadSeal(const Key32& key, const Nonce12& nonce, std::span<const uint8_t> aad,
              std::span<const uint8_t> plaintext, uint8_t* out) {
    MessageCipher cipher(key, nonce, plaintext.size());
    cipher.apply(plaintext.data(), out, plaintext.size());
    Poly1305Tag tag = computeTag(cipher.macKey(), aad, out, plaintext.size());
    std::copy(tag.begin(), tag.end(), out + plaintext.size());
}

bool aeadOpen(const Key32& key, const Nonce12& nonce, std::span<const uint8_t> aad,
              std::span<const uint8_t> sealed, uint8_t* out) {
    if (sealed.size() < kAeadTagSize) {
        return false;
    }
    size_t textSize = sealed.size() - kAeadTagSize;
    MessageCipher cipher(key, nonce, textSize);
    Poly1305Tag tag = computeTag(cipher.macKey(), aad, sealed.data(), textSize);
    if (!constantTimeEqual(tag.data(), sealed.data() + textSize, kAeadTagSize)) {
        return false;
    }
    cipher.apply(sealed.data(), out, textSize);
    return true;
}

std::vector<uint8_t> aeadSeal(const Key32& key, const Nonce12& nonce,
                              const std::vector<uint8_t>& aad, const uint8_t* plaintext,
                              size_t size) {
    std::vector<uint8_t> sealed(size + kAeadTagSize);
    aeadSeal(key, nonce, aad, {plaintext, size}, sealed.data());
    return sealed;
}

std::optional<std::vector<uint8_t>> aeadOpen(const Key32& key, const Nonce12& nonce,
                                             const std::vector<uint8_t>& aad, const uint8_t* sealed,
                                             size_t size) {
    if (size < kAeadTagSize) {
        return std::nullopt;
    }
    std::vector<uint8_t> plaintext(size - kAeadTagSize);
    if (!aeadOpen(key, nonce, aad, {sealed, size}, plaintext.data())) {
        return std::nullopt;
    }
    return plaintext;
}

}  // namespace ov
