#include "crypto/aead.hpp"

#include "crypto/chacha20_kernels.hpp"
#include "crypto/constant_time.hpp"
#include "crypto/poly1305.hpp"

namespace ov {

namespace {

// The ChaCha20 state for one message: block 0 keys Poly1305, blocks 1, 2, ... encrypt.
class MessageCipher {
  public:
    MessageCipher(const Key32& key, const Nonce12& nonce) {
        chacha::initState(state_, key.data(), 0, nonce.data());
        chacha::scalarBlock(state_, block0_);
        state_[chacha::kCounterWord] = 1;
    }
    ~MessageCipher() {
        secureWipe(state_, sizeof state_);
        secureWipe(block0_, sizeof block0_);
    }
    MessageCipher(const MessageCipher&) = delete;
    MessageCipher& operator=(const MessageCipher&) = delete;

    const uint8_t* macKey() const { return block0_; }
    void apply(const uint8_t* in, uint8_t* out, size_t size) {
        chacha::xorStream(chacha::best(), state_, in, out, size);
    }

  private:
    uint32_t state_[chacha::kStateWords];
    uint8_t block0_[chacha::kBlockSize];
};

Poly1305Tag computeTag(const uint8_t* macKey, const std::vector<uint8_t>& aad,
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

std::vector<uint8_t> aeadSeal(const Key32& key, const Nonce12& nonce,
                              const std::vector<uint8_t>& aad, const uint8_t* plaintext,
                              size_t size) {
    std::vector<uint8_t> sealed(size + kAeadTagSize);
    MessageCipher cipher(key, nonce);
    cipher.apply(plaintext, sealed.data(), size);
    Poly1305Tag tag = computeTag(cipher.macKey(), aad, sealed.data(), size);
    std::copy(tag.begin(), tag.end(), sealed.begin() + ptrdiff_t(size));
    return sealed;
}

std::optional<std::vector<uint8_t>> aeadOpen(const Key32& key, const Nonce12& nonce,
                                             const std::vector<uint8_t>& aad, const uint8_t* sealed,
                                             size_t size) {
    if (size < kAeadTagSize) {
        return std::nullopt;
    }
    size_t textSize = size - kAeadTagSize;
    MessageCipher cipher(key, nonce);
    Poly1305Tag tag = computeTag(cipher.macKey(), aad, sealed, textSize);
    if (!constantTimeEqual(tag.data(), sealed + textSize, kAeadTagSize)) {
        return std::nullopt;
    }
    std::vector<uint8_t> plaintext(textSize);
    cipher.apply(sealed, plaintext.data(), textSize);
    return plaintext;
}

}  // namespace ov
