#pragma once
// The Windows viewer's H.264 decoder: Windows' own decoder transform in low-latency mode,
// its NV12 pictures converted to BGRA with the project's kernels.

#include <memory>

#include "media/video_decoder.hpp"

namespace ovwin {

// Used by the thread that created it (a viewer's decode thread, in COM's multithreaded
// apartment).
class H264Decoder : public ov::VideoDecoder {
  public:
    // Starts Media Foundation if need be and sets the transform up. Throws std::runtime_error
    // with the checkHr text of "H.264 decoder" or "decoder input type".
    H264Decoder();
    ~H264Decoder() override;

    // A rejected input or a failed output is no error, only no picture; throws the checkHr
    // texts of "MFCreateMemoryBuffer" and "MFCreateSample".
    bool decode(const ov::EncodedFrame& frame, ov::Picture& picture) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ovwin
