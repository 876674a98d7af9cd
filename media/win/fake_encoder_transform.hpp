#pragma once
// Test support: a scripted H.264 encoder transform registered in this process under the class
// ID of Windows' encoder, so H264Encoder runs its real Media Foundation calls against it where
// the system has no encoder (Wine). It answers from a script and logs what it was asked.

#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>
#include <strmif.h>
#include <wrl/client.h>

// Needs the GUID type of the headers above.
#include <codecapi.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "media/win/h264_clsids.hpp"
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
    HRESULT setOutputTypeResult = S_OK;
    HRESULT setInputTypeResult = S_OK;
    std::deque<HRESULT> inputs;  // ProcessInput answers; S_OK once used up
    std::deque<Output> outputs;  // ProcessOutput answers; need-more-input once used up
    DWORD streamFlags = 0;       // of GetOutputStreamInfo
    DWORD advisedSize = 0;       // cbSize of GetOutputStreamInfo
    ov::Bytes sequenceHeader;    // MF_MT_MPEG_SEQUENCE_HEADER of the output type once set

    // What the transform saw.
    std::vector<std::string> log;
    ComPtr<IMFMediaType> outputType;
    ComPtr<IMFMediaType> inputType;
    std::vector<ov::Bytes> fed;  // the bytes of each input sample
    std::atomic<int> alive{0};   // transforms not yet released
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
    };
    for (const Named& n : names) {
        if (IsEqualGUID(n.key, key))
            return n.name;
    }
    return "unknown";
}

inline std::string messageName(MFT_MESSAGE_TYPE m) {
    switch (m) {
        case MFT_MESSAGE_NOTIFY_BEGIN_STREAMING:
            return "begin-streaming";
        case MFT_MESSAGE_NOTIFY_START_OF_STREAM:
            return "start-of-stream";
        case MFT_MESSAGE_NOTIFY_END_OF_STREAM:
            return "end-of-stream";
        case MFT_MESSAGE_NOTIFY_END_STREAMING:
            return "end-streaming";
        default:
            return "message " + std::to_string(int(m));
    }
}

inline ComPtr<IMFMediaType> copyOf(IMFMediaType* type) {
    ComPtr<IMFMediaType> copy;
    MFCreateMediaType(&copy);
    type->CopyAllItems(copy.Get());
    return copy;
}

class FakeTransform : public IMFTransform, public ICodecAPI {
  public:
    explicit FakeTransform(EncoderScript& s) : s_(s) { ++s_.alive; }
    virtual ~FakeTransform() { --s_.alive; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, __uuidof(IMFTransform))) {
            *out = static_cast<IMFTransform*>(this);
        } else if (IsEqualGUID(iid, IID_ICodecAPI) && s_.codecApi) {
            *out = static_cast<ICodecAPI*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0)
            delete this;
        return ULONG(n);
    }

    // IMFTransform: what an encoder is asked.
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
        LONGLONG time = -1, duration = -1;
        sample->GetSampleTime(&time);
        sample->GetSampleDuration(&duration);
        ComPtr<IMFMediaBuffer> buffer;
        sample->ConvertToContiguousBuffer(&buffer);
        BYTE* data = nullptr;
        DWORD max = 0, length = 0;
        buffer->Lock(&data, &max, &length);
        s_.fed.emplace_back(data, data + length);
        buffer->Unlock();
        s_.log.push_back("input time " + std::to_string(time) + " duration " +
                         std::to_string(duration) + " bytes " + std::to_string(length) + " of " +
                         std::to_string(max));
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
        std::string line = "output";
        if (offered) {
            ComPtr<IMFMediaBuffer> buffer;
            DWORD max = 0;
            if (SUCCEEDED(offered->GetBufferByIndex(0, &buffer)))
                buffer->GetMaxLength(&max);
            line += " offered " + std::to_string(max);
        }
        s_.log.push_back(line);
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

    // ICodecAPI: only SetValue is used.
    HRESULT STDMETHODCALLTYPE SetValue(const GUID* api, VARIANT* value) override {
        std::string v;
        if (value->vt == VT_BOOL)
            v = value->boolVal == VARIANT_TRUE ? "bool true" : "bool false";
        else if (value->vt == VT_UI4)
            v = "ui4 " + std::to_string(value->ulVal);
        else
            v = "vt " + std::to_string(value->vt);
        s_.log.push_back("codec " + codecApiName(*api) + " " + v);
        return S_OK;
    }

    // The rest is never called by an encoder of ours.
    HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT WINAPI IsSupported(const GUID*) override { return E_NOTIMPL; }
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

  private:
    EncoderScript& s_;
    std::atomic<long> refs_{1};
};

class Factory : public IClassFactory {
  public:
    explicit Factory(EncoderScript& s) : s_(s) {}
    virtual ~Factory() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0)
            delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        FakeTransform* t = new FakeTransform(s_);
        const HRESULT r = t->QueryInterface(iid, out);
        t->Release();
        return r;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    EncoderScript& s_;
    std::atomic<long> refs_{1};
};

}  // namespace detail

// Registers the scripted transform for the encoder's class ID while it lives. COM must be
// started on the thread (MediaFoundationStartup does).
class RegisteredEncoderTransform {
  public:
    explicit RegisteredEncoderTransform(EncoderScript& script);
    ~RegisteredEncoderTransform();
    RegisteredEncoderTransform(const RegisteredEncoderTransform&) = delete;
    RegisteredEncoderTransform& operator=(const RegisteredEncoderTransform&) = delete;

    bool registered() const { return cookie_ != 0; }

  private:
    ComPtr<IClassFactory> factory_;
    DWORD cookie_ = 0;
};

inline RegisteredEncoderTransform::RegisteredEncoderTransform(EncoderScript& script) {
    factory_.Attach(new detail::Factory(script));
    if (FAILED(CoRegisterClassObject(CLSID_MSH264EncoderMFT, factory_.Get(), CLSCTX_INPROC_SERVER,
                                     REGCLS_MULTIPLEUSE, &cookie_)))
        cookie_ = 0;
}

inline RegisteredEncoderTransform::~RegisteredEncoderTransform() {
    if (cookie_)
        CoRevokeClassObject(cookie_);
}

}  // namespace ovwin::test
