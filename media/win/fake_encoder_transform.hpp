#pragma once
// Test support: a scripted H.264 encoder transform for the class ID of Windows' encoder, so
// H264Encoder runs its real Media Foundation calls against it where the system has no
// encoder (Wine). It answers from a script and logs what it was asked.

#include <strmif.h>

// Needs the GUID type of the headers above.
#include <codecapi.h>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "media/win/scripted_transform.hpp"
#include "media/win/transform_clsids.hpp"
#include "wire/byte_codec.hpp"

namespace ovwin::test {

using Microsoft::WRL::ComPtr;

struct EncoderScript {
    struct Output {
        HRESULT result = S_OK;
        ov::Bytes bytes;  // Annex B
        bool cleanPoint = false;
    };

    bool codecApi = true;  // whether the transform offers ICodecAPI
    // Codec properties (by their log names, as "mean-bit-rate") this transform lacks: for
    // them IsSupported and SetValue answer E_NOTIMPL. Windows' encoder has them all.
    std::set<std::string> unsupported;
    HRESULT setOutputTypeResult = S_OK;
    HRESULT setInputTypeResult = S_OK;
    std::deque<HRESULT> inputs;  // ProcessInput answers; S_OK once used up
    std::deque<Output> outputs;  // ProcessOutput answers; need-more-input once used up
    DWORD streamFlags = 0;       // of GetOutputStreamInfo
    DWORD advisedSize = 0;       // cbSize of GetOutputStreamInfo
    // cbSize of GetInputStreamInfo: what one input picture needs (0: no size asked). Before
    // the input type is set the call fails, as Media Foundation documents.
    DWORD inputMinimumSize = 0;
    ov::Bytes sequenceHeader;  // MF_MT_MPEG_SEQUENCE_HEADER of the output type once set

    // What the transform saw.
    std::vector<std::string> log;
    ComPtr<IMFMediaType> outputType;
    ComPtr<IMFMediaType> inputType;
    std::vector<ov::Bytes> fed;              // the bytes of each input sample
    std::map<std::string, uint32_t> values;  // the codec properties accepted, by log name
    std::atomic<int> alive{0};               // transforms not yet released
};

namespace detail {

inline std::string codecApiName(const GUID& key) {
    struct Named {
        const GUID& key;
        const char* name;
    };
    const Named names[] = {
        {CODECAPI_AVLowLatencyMode, "low-latency"},
        {CODECAPI_AVEncCommonRateControlMode, "rate-control"},
        {CODECAPI_AVEncCommonMeanBitRate, "mean-bit-rate"},
        {CODECAPI_AVEncMPVGOPSize, "gop-size"},
        {CODECAPI_AVEncMPVDefaultBPictureCount, "b-pictures"},
        {CODECAPI_AVEncCommonQualityVsSpeed, "quality-vs-speed"},
        {CODECAPI_AVEncVideoForceKeyFrame, "force-keyframe"},
        {CODECAPI_AVEncCommonBufferSize, "buffer-size"},
    };
    for (const Named& n : names) {
        if (IsEqualGUID(n.key, key))
            return n.name;
    }
    return "unknown";
}

class FakeTransform : public TransformStub, public ICodecAPI {
  public:
    explicit FakeTransform(EncoderScript& s) : TransformStub(s.alive), s_(s) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return TransformStub::QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return TransformStub::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return TransformStub::Release(); }

    // IMFTransform: what an encoder is asked.
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO* info) override {
        if (!s_.inputType)
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        *info = {};
        info->cbSize = s_.inputMinimumSize;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
        *info = {};
        info->dwFlags = s_.streamFlags;
        info->cbSize = s_.advisedSize;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD index,
                                                     IMFMediaType** type) override {
        s_.log.push_back("available " + std::to_string(index));
        if (index != 0 || !s_.outputType)
            return MF_E_NO_MORE_TYPES;
        *type = copyOf(s_.outputType.Get()).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType* type, DWORD) override {
        s_.log.push_back("input type");
        if (!s_.outputType)
            return MF_E_TRANSFORM_TYPE_NOT_SET;  // the output type comes first
        if (SUCCEEDED(s_.setInputTypeResult))
            s_.inputType = copyOf(type);
        return s_.setInputTypeResult;
    }
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
        s_.log.push_back("output type");
        if (FAILED(s_.setOutputTypeResult))
            return s_.setOutputTypeResult;
        s_.outputType = copyOf(type);
        if (!s_.sequenceHeader.empty())
            s_.outputType->SetBlob(MF_MT_MPEG_SEQUENCE_HEADER, s_.sequenceHeader.data(),
                                   UINT32(s_.sequenceHeader.size()));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType** type) override {
        if (!s_.outputType)
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        *type = s_.outputType.Get();
        (*type)->AddRef();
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
        const EncoderScript::Output o = s_.outputs.front();
        s_.outputs.pop_front();
        if (FAILED(o.result) || o.result == MF_E_TRANSFORM_STREAM_CHANGE)
            return o.result;
        ComPtr<IMFSample> sample = offered;
        if (!offered) {
            ComPtr<IMFMediaBuffer> own;
            MFCreateMemoryBuffer(DWORD(o.bytes.size() + 1), &own);
            MFCreateSample(&sample);
            sample->AddBuffer(own.Get());
        }
        ComPtr<IMFMediaBuffer> buffer;
        sample->GetBufferByIndex(0, &buffer);
        BYTE* data = nullptr;
        DWORD max = 0;
        buffer->Lock(&data, &max, nullptr);
        const DWORD n = DWORD(std::min<size_t>(o.bytes.size(), max));
        std::copy(o.bytes.begin(), o.bytes.begin() + n, data);
        buffer->Unlock();
        buffer->SetCurrentLength(n);
        if (o.cleanPoint)
            sample->SetUINT32(MFSampleExtension_CleanPoint, TRUE);
        if (!offered)
            out[0].pSample = sample.Detach();  // the caller's to release
        return S_OK;
    }

    // ICodecAPI as Microsoft documents it for its encoder: IsSupported answers S_OK for a
    // property it has and E_NOTIMPL for one it lacks; SetValue takes VT_BOOL for low-latency
    // mode and VT_UI4 for the rest, and refuses another type with E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE SetValue(const GUID* api, VARIANT* value) override {
        if (!api || !value)
            return E_POINTER;
        const std::string name = codecApiName(*api);
        std::string v;
        if (value->vt == VT_BOOL)
            v = value->boolVal == VARIANT_TRUE ? "bool true" : "bool false";
        else if (value->vt == VT_UI4)
            v = "ui4 " + std::to_string(value->ulVal);
        else
            v = "vt " + std::to_string(value->vt);
        s_.log.push_back("codec " + name + " " + v);
        if (!supports(name))
            return E_NOTIMPL;
        const VARTYPE wanted = name == "low-latency" ? VT_BOOL : VT_UI4;
        if (value->vt != wanted)
            return E_INVALIDARG;
        s_.values[name] =
            wanted == VT_BOOL ? uint32_t(value->boolVal == VARIANT_TRUE) : uint32_t(value->ulVal);
        return S_OK;
    }
    HRESULT WINAPI IsSupported(const GUID* api) override {
        if (!api)
            return E_POINTER;
        return supports(codecApiName(*api)) ? S_OK : E_NOTIMPL;
    }

    // The rest of ICodecAPI is never called by an encoder of ours.
    HRESULT WINAPI IsModifiable(const GUID*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI GetParameterValues(const GUID*, VARIANT**, ULONG*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
    HRESULT WINAPI RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
    HRESULT WINAPI UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetAllDefaults() override { return E_NOTIMPL; }
    HRESULT WINAPI SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT WINAPI SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
    HRESULT WINAPI GetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetAllSettings(IStream*) override { return E_NOTIMPL; }
    HRESULT WINAPI SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override { return E_NOTIMPL; }

  protected:
    void* otherInterface(REFIID iid) override {
        return IsEqualGUID(iid, IID_ICodecAPI) && s_.codecApi ? static_cast<ICodecAPI*>(this)
                                                              : nullptr;
    }

  private:
    bool supports(const std::string& name) const {
        return name != "unknown" && s_.unsupported.count(name) == 0;
    }

    EncoderScript& s_;
};

}  // namespace detail

// Registers the scripted encoder while it lives.
class RegisteredEncoderTransform : public RegisteredTransform {
  public:
    explicit RegisteredEncoderTransform(EncoderScript& script)
        : RegisteredTransform(CLSID_MSH264EncoderMFT,
                              [&script] { return new detail::FakeTransform(script); }) {}
};

}  // namespace ovwin::test
