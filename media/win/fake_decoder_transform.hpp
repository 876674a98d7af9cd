#pragma once
// Test support: a scripted H.264 decoder transform for the class ID of Windows' decoder, so
// H264Decoder runs its real Media Foundation calls against output types, buffers and answers
// that the system's own decoder does not give (a display aperture, wide strides, buffers of
// its own, a full input queue). It logs what it was asked.

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

#include "media/output_size.hpp"
#include "media/raw_frame.hpp"
#include "media/win/scripted_transform.hpp"
#include "media/win/transform_clsids.hpp"

namespace ovwin::test {

struct DecoderScript {
    std::vector<GUID> subtypes = {MFVideoFormat_I420, MFVideoFormat_NV12};  // on offer, in order
    ov::FrameSize coded{64, 48};            // MF_MT_FRAME_SIZE of the output types
    std::optional<ov::FrameSize> aperture;  // MF_MT_MINIMUM_DISPLAY_APERTURE
    std::optional<int32_t> defaultStride;   // MF_MT_DEFAULT_STRIDE; rows are written so
    bool ownSamples = false;                // two-dimensional buffers of its own
    HRESULT setInputTypeResult = S_OK;
    std::deque<HRESULT> inputs;   // ProcessInput answers; S_OK once used up
    std::deque<HRESULT> outputs;  // ProcessOutput answers, S_OK a picture; then need more input
    ov::RawFrame nv12;            // the picture every output holds, at the coded size

    // What the transform saw.
    std::vector<std::string> log;
    ComPtr<IMFAttributes> attributes;  // its attribute store
    ComPtr<IMFMediaType> inputType;
    ComPtr<IMFMediaType> outputType;
    std::vector<ov::Bytes> fed;
    std::atomic<int> alive{0};
};

namespace detail {

inline std::string subtypeName(const GUID& subtype) {
    if (IsEqualGUID(subtype, MFVideoFormat_NV12))
        return "NV12";
    if (IsEqualGUID(subtype, MFVideoFormat_I420))
        return "I420";
    if (IsEqualGUID(subtype, MFVideoFormat_YUY2))
        return "YUY2";
    return "other";
}

class FakeDecoder : public TransformStub {
  public:
    explicit FakeDecoder(DecoderScript& s) : TransformStub(s.alive), s_(s) {
        MFCreateAttributes(&s_.attributes, 1);
    }

    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** out) override {
        *out = s_.attributes.Get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType* type, DWORD) override {
        s_.log.push_back("input type");
        if (SUCCEEDED(s_.setInputTypeResult))
            s_.inputType = copyOf(type);
        return s_.setInputTypeResult;
    }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD index,
                                                     IMFMediaType** out) override {
        s_.log.push_back("available " + std::to_string(index));
        if (index >= s_.subtypes.size())
            return MF_E_NO_MORE_TYPES;
        ComPtr<IMFMediaType> type;
        MFCreateMediaType(&type);
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, s_.subtypes[index]);
        type->SetUINT64(MF_MT_FRAME_SIZE, UINT64(s_.coded.width) << 32 | UINT32(s_.coded.height));
        if (s_.aperture) {
            MFVideoArea area{};
            area.OffsetY.value = 4;  // offsets are not for us to honour
            area.Area = {s_.aperture->width, s_.aperture->height};
            type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area),
                          sizeof area);
        }
        if (s_.defaultStride)
            type->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(*s_.defaultStride));
        *out = type.Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
        GUID subtype{};
        type->GetGUID(MF_MT_SUBTYPE, &subtype);
        s_.log.push_back("output type " + subtypeName(subtype));
        s_.outputType = copyOf(type);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType** out) override {
        if (!s_.outputType)
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        *out = s_.outputType.Get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
        *info = {};
        if (s_.ownSamples)
            info->dwFlags = MFT_OUTPUT_STREAM_PROVIDES_SAMPLES;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE m, ULONG_PTR) override {
        s_.log.push_back(messageName(m));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMFSample* sample, DWORD) override {
        s_.log.push_back(describeInput(sample, s_.fed));
        if (s_.inputs.empty())
            return S_OK;
        const HRESULT r = s_.inputs.front();
        s_.inputs.pop_front();
        return r;
    }
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* out,
                                            DWORD* status) override {
        *status = 0;
        IMFSample* offered = count == 1 ? out[0].pSample : nullptr;
        s_.log.push_back(describeOutput(offered));
        if (s_.outputs.empty())
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        const HRESULT r = s_.outputs.front();
        s_.outputs.pop_front();
        if (r != S_OK)
            return r;
        if (s_.ownSamples)
            return ownPicture(out[0]);
        const size_t stride = size_t(std::abs(s_.defaultStride.value_or(s_.coded.width)));
        ComPtr<IMFMediaBuffer> buffer;
        offered->GetBufferByIndex(0, &buffer);
        BYTE* data = nullptr;
        DWORD max = 0;
        buffer->Lock(&data, &max, nullptr);
        const size_t needed = stride * size_t(s_.coded.height) * 3 / 2;
        if (needed > max) {
            buffer->Unlock();
            return MF_E_BUFFERTOOSMALL;
        }
        write(data, stride);
        buffer->Unlock();
        buffer->SetCurrentLength(DWORD(needed));
        return S_OK;
    }

  private:
    // The picture's rows at stride: coded-height luma rows, then the chroma rows.
    void write(BYTE* data, size_t stride) const {
        const size_t w = size_t(s_.coded.width);
        for (int32_t y = 0; y < s_.coded.height; ++y)
            std::copy_n(s_.nv12.luma() + size_t(y) * w, w, data + size_t(y) * stride);
        BYTE* chroma = data + size_t(s_.coded.height) * stride;
        for (int32_t y = 0; y < s_.coded.height / 2; ++y)
            std::copy_n(s_.nv12.chroma() + size_t(y) * w, w, chroma + size_t(y) * stride);
    }

    HRESULT ownPicture(MFT_OUTPUT_DATA_BUFFER& out) const {
        ComPtr<IMFMediaBuffer> buffer;
        HRESULT r = MFCreate2DMediaBuffer(DWORD(s_.coded.width), DWORD(s_.coded.height),
                                          MFVideoFormat_NV12.Data1, FALSE, &buffer);
        if (FAILED(r))
            return r;
        ComPtr<IMF2DBuffer> twoD;
        buffer.As(&twoD);
        BYTE* scan0 = nullptr;
        LONG pitch = 0;
        twoD->Lock2D(&scan0, &pitch);
        write(scan0, size_t(pitch));
        twoD->Unlock2D();
        ComPtr<IMFSample> sample;
        MFCreateSample(&sample);
        sample->AddBuffer(buffer.Get());
        out.pSample = sample.Detach();  // the caller's to release
        return S_OK;
    }

    DecoderScript& s_;
};

}  // namespace detail

// Registers the scripted decoder while it lives, in place of the system's.
class RegisteredDecoderTransform : public RegisteredTransform {
  public:
    explicit RegisteredDecoderTransform(DecoderScript& script)
        : RegisteredTransform(CLSID_MSH264DecoderMFT,
                              [&script] { return new detail::FakeDecoder(script); }) {}
};

}  // namespace ovwin::test
