#include "media/win/mf_transform.hpp"

#include <mfapi.h>

#include <cstring>

#include "media/win/check_hr.hpp"
#include "media/win/media_foundation_library.hpp"

namespace ovwin {

namespace {

ComPtr<IMFMediaBuffer> makeBuffer(size_t size) {
    ComPtr<IMFMediaBuffer> buffer;
    ov::checkHr(mediaFoundation().createMemoryBuffer(DWORD(size), &buffer), "MFCreateMemoryBuffer");
    return buffer;
}

ComPtr<IMFSample> makeSample(IMFMediaBuffer* buffer) {
    ComPtr<IMFSample> sample;
    ov::checkHr(mediaFoundation().createSample(&sample), "MFCreateSample");
    ov::checkHr(sample->AddBuffer(buffer), "MFCreateSample");
    return sample;
}

}  // namespace

ComPtr<IMFSample> makeInputSample(std::span<const uint8_t> bytes, int64_t time, int64_t duration) {
    ComPtr<IMFMediaBuffer> buffer = makeBuffer(bytes.size());
    BYTE* data = nullptr;
    ov::checkHr(buffer->Lock(&data, nullptr, nullptr), "MFCreateMemoryBuffer");
    if (!bytes.empty())
        std::memcpy(data, bytes.data(), bytes.size());
    buffer->Unlock();
    ov::checkHr(buffer->SetCurrentLength(DWORD(bytes.size())), "MFCreateMemoryBuffer");
    ComPtr<IMFSample> sample = makeSample(buffer.Get());
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    return sample;
}

std::optional<size_t> callerSampleSize(IMFTransform* transform) {
    MFT_OUTPUT_STREAM_INFO info{};
    // Without the information the transform is taken to want a sample of the least size.
    if (FAILED(transform->GetOutputStreamInfo(0, &info)))
        return size_t(0);
    constexpr DWORD kOwnSamples =
        MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES;
    if (info.dwFlags & kOwnSamples)
        return std::nullopt;
    return size_t(info.cbSize);
}

HRESULT OutputPuller::pull(IMFTransform* transform, std::optional<size_t> offerSize,
                           ComPtr<IMFSample>& sample) {
    sample.Reset();
    MFT_OUTPUT_DATA_BUFFER output{};
    output.dwStreamID = 0;
    if (offerSize) {
        if (!offered_ || offeredSize_ < *offerSize) {
            offered_.Reset();
            buffer_ = makeBuffer(*offerSize);
            offered_ = makeSample(buffer_.Get());
            offeredSize_ = *offerSize;
        }
        // Nothing of the previous output may stick to the sample: a stale clean-point mark
        // would turn a delta frame into a keyframe.
        offered_->DeleteAllItems();
        buffer_->SetCurrentLength(0);
        output.pSample = offered_.Get();
    }
    DWORD status = 0;
    const HRESULT result = transform->ProcessOutput(0, 1, &output, &status);
    if (output.pEvents)
        output.pEvents->Release();
    if (offerSize) {
        if (SUCCEEDED(result) && output.pSample)
            sample = offered_;
    } else if (output.pSample) {
        sample.Attach(output.pSample);  // the transform's own sample is ours to release
        if (FAILED(result))
            sample.Reset();
    }
    return result;
}

std::optional<uint32_t> uint32Attribute(IMFAttributes* attributes, const GUID& key) {
    UINT32 value = 0;
    if (FAILED(attributes->GetUINT32(key, &value)))
        return std::nullopt;
    return value;
}

bool appendSampleBytes(IMFSample* sample, std::vector<uint8_t>& bytes) {
    ComPtr<IMFMediaBuffer> buffer;
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer)))
        return false;
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length)))
        return false;
    bytes.insert(bytes.end(), data, data + length);
    buffer->Unlock();
    return true;
}

void notify(IMFTransform* transform, MFT_MESSAGE_TYPE message) {
    transform->ProcessMessage(message, 0);
}

}  // namespace ovwin
