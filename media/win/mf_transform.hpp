#pragma once
// The sample and buffer work both H.264 transforms share: input samples wrapping a copy of
// the bytes, and ProcessOutput with a sample of our own for transforms that want one.

#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ovwin {

using Microsoft::WRL::ComPtr;

// A sample holding a memory buffer of exactly bytes.size() bytes with a copy of them, stamped
// with time and duration (100 ns units). Throws "MFCreateMemoryBuffer failed (...)" or
// "MFCreateSample failed (...)".
ComPtr<IMFSample> makeInputSample(std::span<const uint8_t> bytes, int64_t time, int64_t duration);

// The advised buffer size of stream 0 when the transform wants the caller's output samples;
// none when it provides its own.
std::optional<size_t> callerSampleSize(IMFTransform* transform);

// Pulls the output of one transform, reusing the sample it offers from call to call.
class OutputPuller {
  public:
    // One ProcessOutput on stream 0. When offerSize is given, a sample of ours with a buffer
    // of at least that many bytes goes with it (throws like makeInputSample when it cannot be
    // made). sample: what came back, null when nothing did. Any event collection is released.
    HRESULT pull(IMFTransform* transform, std::optional<size_t> offerSize,
                 ComPtr<IMFSample>& sample);

  private:
    ComPtr<IMFSample> offered_;
    ComPtr<IMFMediaBuffer> buffer_;
    size_t offeredSize_ = 0;
};

// The unsigned 32-bit attribute of a sample or media type; none when absent.
std::optional<uint32_t> uint32Attribute(IMFAttributes* attributes, const GUID& key);

// Appends the bytes of a sample's buffers, in one piece, to bytes; false when they cannot be
// read.
bool appendSampleBytes(IMFSample* sample, std::vector<uint8_t>& bytes);

// Sends a message without a parameter; the transform's answer does not change what follows.
void notify(IMFTransform* transform, MFT_MESSAGE_TYPE message);

}  // namespace ovwin
