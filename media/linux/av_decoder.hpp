#pragma once
// The Linux viewer's H.264 decoder over FFmpeg's libavcodec in low-delay mode: each access
// unit gives its picture from the same call, converted to BGRA with the project's kernels.

#include <memory>

#include "media/video_decoder.hpp"

namespace ov {

class AvDecoder : public VideoDecoder {
  public:
    // Throws std::runtime_error when libavcodec has no H.264 decoder or cannot open it.
    AvDecoder();
    ~AvDecoder() override;

    bool decode(const EncodedFrame& frame, Picture& picture) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov
