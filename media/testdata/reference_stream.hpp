#pragma once
// Test support: the stream whose decoded pictures every platform's decoder must reproduce
// byte for byte. 12 frames of the test pattern at 640 x 360 by the Linux x264 encoder, in a
// frame file (frame_file.hpp), with the hash of each picture libavcodec decodes from them.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/picture.hpp"

namespace ov::test {

constexpr const char* kReferenceStreamFile = "media/testdata/pattern_640x360.frames";
constexpr const char* kReferenceHashesFile = "media/testdata/pattern_640x360.hashes";
constexpr int32_t kReferenceWidth = 640;
constexpr int32_t kReferenceHeight = 360;  // not whole macroblocks: decoders crop 368 rows
constexpr int kReferenceFrames = 12;       // renderTestPattern frames 0 to 11, keyframe at 0
constexpr int32_t kReferenceBitRateKbps = 2000;

// FNV-1a over the size and the pixels of a picture.
inline uint64_t pictureHash(const Picture& p) {
    uint64_t h = 0xcbf29ce484222325u;
    auto mix = [&h](uint8_t b) {
        h ^= b;
        h *= 0x100000001b3u;
    };
    for (int shift = 0; shift < 32; shift += 8) {
        mix(uint8_t(uint32_t(p.width) >> shift));
        mix(uint8_t(uint32_t(p.height) >> shift));
    }
    for (uint8_t b : p.pixels)
        mix(b);
    return h;
}

// One hash a line, as 16 hexadecimal digits.
inline std::string hashText(const std::vector<uint64_t>& hashes) {
    std::string text;
    for (uint64_t h : hashes) {
        char line[24];
        std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(h));
        text += line;
    }
    return text;
}

inline bool writeHashFile(const std::string& path, const std::vector<uint64_t>& hashes) {
    const std::string text = hashText(hashes);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && ok;
}

// Empty when the file is missing.
inline std::vector<uint64_t> readHashFile(const std::string& path) {
    std::vector<uint64_t> hashes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return hashes;
    unsigned long long h = 0;
    while (std::fscanf(file, "%16llx", &h) == 1)
        hashes.push_back(h);
    std::fclose(file);
    return hashes;
}

}  // namespace ov::test
