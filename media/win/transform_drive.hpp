#pragma once
// How the host's encoder and the viewer's decoder drive a Media Foundation transform, apart
// from the platform calls: an input the transform is too full to take is retried once after
// draining, and the output is pulled until the transform needs more input, with a new output
// type after a stream change. ovwin::H264Encoder and ovwin::H264Decoder run it over their
// IMFTransform; tests run it over scripted results.

#include <windows.h>
// After windows.h, which it needs.
#include <mferror.h>

#include <cstdint>
#include <functional>

namespace ov {

constexpr int32_t kMfNotAccepting = MF_E_NOTACCEPTING;
constexpr int32_t kMfNeedMoreInput = MF_E_TRANSFORM_NEED_MORE_INPUT;
constexpr int32_t kMfStreamChange = MF_E_TRANSFORM_STREAM_CHANGE;

// The transform calls of one encode or decode step, used by the thread that owns it.
class TransformPort {
  public:
    virtual ~TransformPort() = default;

    // ProcessInput of the sample being fed, on stream 0.
    virtual int32_t processInput() = 0;
    // One ProcessOutput on stream 0, with a sample of our own when the transform wants one;
    // sampleReturned tells whether an output sample came back.
    virtual int32_t processOutput(bool& sampleReturned) = 0;
    // Sets a new output type after a stream change.
    virtual void changeOutputType() = 0;
    // Consumes the sample of the last processOutput; true when it gave bytes or a picture.
    virtual bool takeSample() = 0;
};

struct DrainRule {
    int maxPasses = 0;                  // ProcessOutput calls at most; 0: no limit
    const char* failureStep = nullptr;  // other failures throw through checkHr naming this
                                        // step; none: they only end the drain
};

// The encoder drains until the transform needs more input and fails loudly.
constexpr DrainRule kEncoderDrain{0, "encoder ProcessOutput"};
// The decoder drains at most 8 passes a frame; a failed output only means no picture.
constexpr int kDecoderDrainPasses = 8;
constexpr DrainRule kDecoderDrain{kDecoderDrainPasses, nullptr};

// Pulls output by the rule: need-more-input or no sample ends it, a stream change sets the
// new output type and goes on. Returns how many samples gave something.
int drainTransform(TransformPort& port, const DrainRule& rule);

struct FeedResult {
    int32_t result = 0;  // of the last ProcessInput
    int taken = 0;       // samples that gave something in a drain between two tries
};

// ProcessInput; when the transform is not accepting, drains it by the rule and tries once more.
FeedResult feedTransform(TransformPort& port, const DrainRule& rule);

// What an available output type at some index is to the search for one.
enum class TypeOffer {
    None,    // the request failed: there are no more types
    Other,   // not the type searched for
    Wanted,  // the type searched for
};

// Asks for the available output types 0, 1, 2, ... until the request fails and returns the
// index of the first wanted one, or -1 when there is none.
int findOutputType(const std::function<TypeOffer(uint32_t index)>& offer);

}  // namespace ov
