#pragma once
// The Merkle-Damgard buffering and padding shared by SHA-256 and SHA-512 (FIPS 180-4 5.1):
// whole blocks are compressed straight from the caller's buffer, only the tail is copied.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/constant_time.hpp"

namespace ov {

// Engine provides kBlockSize, kLengthSize (bytes of the big-endian bit count), a State with
// an initial value, compress(State&, block) and store(State, out).
template <class Engine>
class BlockHasher {
  public:
    static constexpr size_t kBlockSize = Engine::kBlockSize;

    BlockHasher() : state_(Engine::initial()) {}
    ~BlockHasher() {
        // The tail and the chaining value may derive from a secret (HMAC keys, Ed25519 seeds).
        secureWipe(buffer_, sizeof buffer_);
        secureWipe(&state_, sizeof state_);
    }
    BlockHasher(const BlockHasher&) = delete;
    BlockHasher& operator=(const BlockHasher&) = delete;

    void absorb(const uint8_t* data, size_t size) {
        if (size == 0) {
            return;
        }
        total_ += size;
        if (used_ > 0) {
            size_t take = std::min(size, kBlockSize - used_);
            std::memcpy(buffer_ + used_, data, take);
            used_ += take;
            data += take;
            size -= take;
            if (used_ < kBlockSize) {
                return;
            }
            Engine::compress(state_, buffer_);
            used_ = 0;
        }
        for (; size >= kBlockSize; data += kBlockSize, size -= kBlockSize) {
            Engine::compress(state_, data);
        }
        if (size > 0) {
            std::memcpy(buffer_, data, size);
        }
        used_ = size;
    }

    template <class Digest>
    Digest finish() {
        constexpr size_t kLength = Engine::kLengthSize;
        uint64_t bits = total_ * 8;  // inputs stay far below 2^61 bytes
        buffer_[used_++] = 0x80;
        if (used_ > kBlockSize - kLength) {
            std::memset(buffer_ + used_, 0, kBlockSize - used_);
            Engine::compress(state_, buffer_);
            used_ = 0;
        }
        std::memset(buffer_ + used_, 0, kBlockSize - used_);
        for (size_t i = 0; i < 8; ++i) {
            buffer_[kBlockSize - 1 - i] = uint8_t(bits >> (8 * i));
        }
        Engine::compress(state_, buffer_);
        Digest out;
        Engine::store(state_, out.data());
        return out;
    }

  private:
    typename Engine::State state_;
    uint8_t buffer_[kBlockSize];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

}  // namespace ov
