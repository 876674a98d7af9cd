#pragma once
// Test support: H.264 access units stored in a file, so that every platform's decoder tests can
// be fed frames made by the Linux x264 encoder. Each frame is a 32-bit big-endian length and
// the frame payload of serializeFrame.

#include <cstdio>
#include <string>
#include <vector>

#include "wire/byte_codec.hpp"
#include "wire/video_frame.hpp"

namespace ov::test {

// 40 frames of the test pattern at 160 x 120 (renderTestPattern frames 0 to 39), 60 frames per
// second, 500 kbit/s, a keyframe only at frame 0: more frames than a decoder that holds some
// back (Wine's holds one per CPU less one) needs to show the first.
constexpr const char* kPatternStreamFile = "media/testdata/pattern_160x120.frames";
constexpr int32_t kPatternStreamWidth = 160;
constexpr int32_t kPatternStreamHeight = 120;
constexpr int kPatternStreamFrames = 40;

inline std::string sourcePath(const char* relative) {
    return std::string(OV_SOURCE_DIR) + "/" + relative;
}

inline bool writeFrameFile(const std::string& path, const std::vector<EncodedFrame>& frames) {
    Bytes out;
    for (const EncodedFrame& f : frames) {
        const Bytes payload = serializeFrame(f);
        const size_t n = payload.size();
        out.insert(out.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        out.insert(out.end(), payload.begin(), payload.end());
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && ok;
}

// Empty when the file is missing; throws DecodeError when it is cut short.
inline std::vector<EncodedFrame> readFrameFile(const std::string& path) {
    std::vector<EncodedFrame> frames;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return frames;
    Bytes bytes;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    ByteReader r(bytes);
    while (r.remaining() > 0) {
        const uint32_t length = r.readU32();
        const Bytes payload = r.readBytes(length);
        frames.push_back(parseFrame(payload));
    }
    return frames;
}

}  // namespace ov::test
