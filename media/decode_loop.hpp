#pragma once
// The body of a viewer's decode thread: frames from the queue through the decoder into the
// presentation state, on every platform.

#include <functional>
#include <memory>
#include <string>

#include "media/decode_queue.hpp"
#include "media/picture_hand_off.hpp"
#include "media/video_decoder.hpp"

namespace ov {

// The prefix of the fatal notice when the decoder cannot be created or fails.
constexpr const char* kDecoderUnavailable = "Video decoder unavailable: ";

struct DecodeLoopHooks {
    std::function<std::unique_ptr<VideoDecoder>()> createDecoder;
    std::function<void()> pictureReady;             // a new picture was published: repaint
    std::function<void()> decodeFailed;             // a keyframe gave no picture: ask for a new one
    std::function<void(const std::string&)> fatal;  // the notice; the loop has ended
    // Before a decoded picture is published, with its entry's token: may wait a little
    // (the viewer holds a picture that would run ahead of its sound); may be empty.
    std::function<void(uint64_t token)> beforePublish;
};

// Runs on the decode thread (after the platform's per-thread set-up) until queue.stop():
// creates the decoder, then decodes each entry in turn. A picture is swapped into handOff
// with the entry's token; a keyframe (a frame with parameter sets) without picture calls
// decodeFailed, a delta frame without picture nothing. Any exception ends the loop with
// fatal(kDecoderUnavailable + its message).
void runDecodeLoop(DecodeQueue& queue, PictureHandOff& handOff, const DecodeLoopHooks& hooks);

}  // namespace ov
