// The platform parts of the build, kept apart from the controller and the viewer so that a
// test that plugs in its own links none of them.

#include <memory>

#include "app/host_controller.hpp"
#include "app/paced_test_pattern.hpp"
#include "app/viewer_core.hpp"
#include "audio/audio_capture.hpp"
#include "audio/audio_playback.hpp"
#include "media/output_size.hpp"

HostPlatform defaultHostPlatform() {
    HostPlatform p;
    p.openSource = [](bool synthetic) -> std::unique_ptr<ov::FrameSource> {
        if (synthetic)
            return std::make_unique<PacedTestPattern>();
        return ov::openScreenCapture(ov::kMaxCaptureWidth);
    };
    p.createEncoder = [](const ov::EncoderConfig& config) { return ov::createH264Encoder(config); };
    p.openInjectorOutput = [] { return ov::makeSystemInjectorOutput(); };
    p.openClipboard = ov::openDefaultSystemClipboard;
    p.openAudioCapture = [] { return ov::openLoopbackCapture(); };
    return p;
}

ViewerPlatform defaultViewerPlatform() {
    ViewerPlatform p;
    p.createDecoder = [] { return ov::createH264Decoder(); };
    p.openClipboard = ov::openDefaultSystemClipboard;
    p.openPlayback = [](ov::AudioPlayback::Fill fill) {
        return ov::openDefaultPlayback(std::move(fill));
    };
    return p;
}
