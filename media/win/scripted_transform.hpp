#pragma once
// Test support: the COM plumbing of scripted Media Foundation transforms, registered in this
// process under the class ID of a Windows transform so that the real encoder and decoder
// code runs against them. Every IMFTransform method fails with E_NOTIMPL unless a fake
// overrides it.

#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "wire/byte_codec.hpp"

namespace ovwin::test {

using Microsoft::WRL::ComPtr;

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

// "input time T duration D bytes N of M" for a sample fed, whose bytes go to fed.
inline std::string describeInput(IMFSample* sample, std::vector<ov::Bytes>& fed) {
    LONGLONG time = -1, duration = -1;
    sample->GetSampleTime(&time);
    sample->GetSampleDuration(&duration);
    ComPtr<IMFMediaBuffer> buffer;
    sample->ConvertToContiguousBuffer(&buffer);
    BYTE* data = nullptr;
    DWORD max = 0, length = 0;
    buffer->Lock(&data, &max, &length);
    fed.emplace_back(data, data + length);
    buffer->Unlock();
    return "input time " + std::to_string(time) + " duration " + std::to_string(duration) +
           " bytes " + std::to_string(length) + " of " + std::to_string(max);
}

// "output", or "output offered N" when the caller offered a sample with an N-byte buffer.
inline std::string describeOutput(IMFSample* offered) {
    ComPtr<IMFMediaBuffer> buffer;
    DWORD max = 0;
    if (!offered || FAILED(offered->GetBufferByIndex(0, &buffer)))
        return "output";
    buffer->GetMaxLength(&max);
    return "output offered " + std::to_string(max);
}

// The reference count of a COM object of these tests.
class RefCount {
  public:
    ULONG add() { return ULONG(++count_); }
    template <class T>
    ULONG release(T* self) {
        const long n = --count_;
        if (n == 0)
            delete self;
        return ULONG(n);
    }

  private:
    std::atomic<long> count_{1};
};

inline ComPtr<IMFMediaType> copyOf(IMFMediaType* type) {
    ComPtr<IMFMediaType> copy;
    MFCreateMediaType(&copy);
    type->CopyAllItems(copy.Get());
    return copy;
}

class TransformStub : public IMFTransform {
  public:
    explicit TransformStub(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
    virtual ~TransformStub() { --alive_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, __uuidof(IMFTransform)))
            *out = static_cast<IMFTransform*>(this);
        else
            *out = otherInterface(iid);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add(); }
    ULONG STDMETHODCALLTYPE Release() override { return refs_.release(this); }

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
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO*) override {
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
    HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD, DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType*, DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE, ULONG_PTR) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMFSample*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD, MFT_OUTPUT_DATA_BUFFER*,
                                            DWORD*) override {
        return E_NOTIMPL;
    }

  protected:
    // Interfaces beyond IMFTransform, not yet AddRef'd; null when not offered.
    virtual void* otherInterface(REFIID) { return nullptr; }

  private:
    std::atomic<int>& alive_;
    RefCount refs_;
};

// Makes a new fake for every CoCreateInstance of clsid while it lives. COM must be started
// on the thread (MediaFoundationStartup does).
class RegisteredTransform {
  public:
    using Make = std::function<IMFTransform*()>;  // a new transform holding one reference

    RegisteredTransform(const GUID& clsid, Make make) {
        factory_.Attach(new Factory(std::move(make)));
        if (FAILED(CoRegisterClassObject(clsid, factory_.Get(), CLSCTX_INPROC_SERVER,
                                         REGCLS_MULTIPLEUSE, &cookie_)))
            cookie_ = 0;
    }
    ~RegisteredTransform() {
        if (cookie_)
            CoRevokeClassObject(cookie_);
    }
    RegisteredTransform(const RegisteredTransform&) = delete;
    RegisteredTransform& operator=(const RegisteredTransform&) = delete;

    bool registered() const { return cookie_ != 0; }

  private:
    class Factory : public IClassFactory {
      public:
        explicit Factory(Make make) : make_(std::move(make)) {}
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
        ULONG STDMETHODCALLTYPE AddRef() override { return refs_.add(); }
        ULONG STDMETHODCALLTYPE Release() override { return refs_.release(this); }
        HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
            *out = nullptr;
            if (outer)
                return CLASS_E_NOAGGREGATION;
            IMFTransform* t = make_();
            const HRESULT r = t->QueryInterface(iid, out);
            t->Release();
            return r;
        }
        HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

      private:
        Make make_;
        RefCount refs_;
    };

    ComPtr<IClassFactory> factory_;
    DWORD cookie_ = 0;
};

}  // namespace ovwin::test
