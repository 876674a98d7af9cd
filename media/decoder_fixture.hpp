#pragma once
// The H.264 stream both platforms' decoder tests share: frames of the test pattern encoded by
// the Linux x264 encoder, stored in media/win/testdata as serialised ov::EncodedFrames (each
// behind a 4-byte big-endian length), with a hash of every picture libavcodec decoded from
// them. Test code only.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "media/picture.hpp"
#include "wire/video_frame.hpp"

namespace ov::fixture {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 360;  // not a multiple of 16: the decoder crops a 368-row picture
constexpr int kFrames = 12;
constexpr int32_t kBitRateKbps = 2000;  // keeps the files small
constexpr const char* kFramesFile = "pattern_640x360.frames";
constexpr const char* kHashesFile = "pattern_640x360.hashes";

inline std::string testdataDir() {
    return std::string(OV_SOURCE_DIR) + "/media/win/testdata";
}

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

inline bool readFile(const std::string& path, Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

inline Bytes frameFile(const std::vector<EncodedFrame>& frames) {
    Bytes out;
    for (const EncodedFrame& f : frames) {
        const Bytes s = serializeFrame(f);
        uint8_t length[4];
        storeBigEndian(length, s.size(), 4);
        out.insert(out.end(), length, length + 4);
        out.insert(out.end(), s.begin(), s.end());
    }
    return out;
}

// The frames of a frame file; stops at a record cut short.
inline std::vector<EncodedFrame> parseFrameFile(const Bytes& bytes) {
    std::vector<EncodedFrame> frames;
    size_t i = 0;
    while (i + 4 <= bytes.size()) {
        const size_t n = loadBigEndian32(bytes.data() + i);
        i += 4;
        if (n > bytes.size() - i)
            break;
        frames.push_back(parseFrame(bytes.data() + i, n));
        i += n;
    }
    return frames;
}

inline std::string hashText(const std::vector<uint64_t>& hashes) {
    std::string text;
    for (uint64_t h : hashes) {
        char line[32];
        std::snprintf(line, sizeof line, "%016llx\n", static_cast<unsigned long long>(h));
        text += line;
    }
    return text;
}

inline std::vector<uint64_t> parseHashes(const std::string& text) {
    std::vector<uint64_t> hashes;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty())
            hashes.push_back(std::stoull(line, nullptr, 16));
    }
    return hashes;
}

}  // namespace ov::fixture
