#pragma once
// A hash keyed with a secret per table, for tables whose keys come off the network (source
// addresses, relay tokens, host IDs): without the key a sender cannot aim its entries at one
// bucket. Not a MAC; only the bucket spread depends on it.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ov {

class KeyedHash {
  public:
    explicit KeyedHash(uint64_t key = 0) : key_(key) {}

    size_t operator()(uint64_t value) const { return size_t(mix(value ^ key_)); }
    size_t operator()(std::string_view text) const {
        uint64_t h = key_;
        for (unsigned char c : text) {
            h = mix(h ^ c);
        }
        return size_t(h);
    }

  private:
    // The splitmix64 finaliser: every input bit moves every output bit.
    static uint64_t mix(uint64_t z) {
        z += 0x9E3779B97F4A7C15ull;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    uint64_t key_;
};

}  // namespace ov
