// libavcodec's complaints about broken frames reach the program's log, a few a second.
#include "media/linux/av_log_route.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <vector>

#include "media/linux/av_decoder.hpp"

namespace ov {
namespace {

// A keyframe of random bytes behind valid length prefixes: every part of it is broken.
EncodedFrame brokenKeyframe(std::mt19937& rng) {
    EncodedFrame f;
    Bytes sps{0x67};
    Bytes pps{0x68};
    for (int i = 0; i < 12; ++i) {
        sps.push_back(uint8_t(rng()));
        pps.push_back(uint8_t(rng()));
    }
    f.parameterSets = {sps, pps};
    for (int unit = 0; unit < 4; ++unit) {
        const size_t size = 200;
        for (int shift = 24; shift >= 0; shift -= 8)
            f.data.push_back(uint8_t(size >> shift));
        f.data.push_back(0x65);  // an IDR slice, in name
        for (size_t i = 1; i < size; ++i)
            f.data.push_back(uint8_t(rng()));
    }
    return f;
}

TEST(AvLogRoute, BrokenFramesAreLoggedThroughTheSinkAtABoundedRate) {
    std::mutex mutex;
    std::vector<std::string> lines;
    routeAvLog([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    });
    const auto start = std::chrono::steady_clock::now();
    AvDecoder decoder;
    std::mt19937 rng(20);
    Picture picture;
    for (int n = 0; n < 300; ++n)
        decoder.decode(brokenKeyframe(rng), picture);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    routeAvLog({});

    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_FALSE(lines.empty()) << "the decoder said nothing about 300 broken keyframes";
    // At most kAvLogLines in each second begun.
    EXPECT_LE(lines.size(), kAvLogLines * (static_cast<size_t>(seconds) + 1)) << seconds;
    for (const std::string& line : lines) {
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
}

}  // namespace
}  // namespace ov
