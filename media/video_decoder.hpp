#pragma once
// The viewer's H.264 decoder: access units in the ov::EncodedFrame form in, BGRA pictures out.

#include <memory>

#include "media/picture.hpp"
#include "wire/video_frame.hpp"

namespace ov {

// Used by the one thread that created it (a viewer's decode thread).
class VideoDecoder {
  public:
    virtual ~VideoDecoder() = default;

    // Feeds one access unit and fills picture with the last picture the decoder produced
    // during this call; true if at least one was produced. A stream the decoder rejects is
    // no error: the call returns false. Throws std::runtime_error only for failures that end
    // the decoder.
    virtual bool decode(const EncodedFrame& frame, Picture& picture) = 0;
};

// The platform's H.264 decoder in low-delay mode. Throws std::runtime_error when it cannot be
// created.
std::unique_ptr<VideoDecoder> createH264Decoder();

}  // namespace ov
