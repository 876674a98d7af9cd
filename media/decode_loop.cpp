#include "media/decode_loop.hpp"

#include <exception>

namespace ov {

void runDecodeLoop(DecodeQueue& queue, PictureHandOff& handOff, const DecodeLoopHooks& hooks) {
    try {
        std::unique_ptr<VideoDecoder> decoder = hooks.createDecoder();
        Picture picture;  // this thread's buffer; swapped with the current one
        while (std::optional<DecodeQueue::Entry> entry = queue.pop()) {
            if (decoder->decode(entry->frame, picture)) {
                if (hooks.beforePublish)
                    hooks.beforePublish(entry->token);
                handOff.publish(picture, entry->token);
                if (hooks.pictureReady)
                    hooks.pictureReady();
            } else if (!entry->frame.parameterSets.empty() && hooks.decodeFailed) {
                hooks.decodeFailed();
            }
        }
    } catch (const std::exception& e) {
        if (hooks.fatal)
            hooks.fatal(std::string(kDecoderUnavailable) + e.what());
    }
}

}  // namespace ov
