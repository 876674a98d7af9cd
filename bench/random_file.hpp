#pragma once
// A file of reproducible random bytes for the transfer benchmarks.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace ov::bench {

inline void writeRandomFile(const std::string& path, size_t size, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

}  // namespace ov::bench
