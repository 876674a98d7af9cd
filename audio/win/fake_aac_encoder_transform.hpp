#pragma once
// Test support: a scripted AAC encoder transform for the class ID of Windows' encoder, so
// MfAacEncoder runs its real Media Foundation calls where the system has no encoder (Wine).
// It checks what Microsoft's "AAC Encoder" page documents: the output type is set first and
// names AAC at 44.1 or 48 kHz, 1, 2 or 6 channels, 16 bits and one of four byte rates; the
// input type is 16-bit PCM of the same rate and channels; the current output type carries
// MF_MT_USER_DATA (HEAACWAVEINFO's tail and the AudioSpecificConfig); the caller provides
// the output samples; one access unit leaves per 1024 input samples, stamped with the time
// of its first. The access units are taken in turn from a list the test gives.

#include <algorithm>
#include <vector>

#include "media/win/scripted_transform.hpp"
#include "media/win/transform_clsids.hpp"
#include "wire/byte_codec.hpp"

namespace ovwin::test {

struct AacEncoderScript {
    ov::Bytes config = {0x11, 0x90};  // AudioSpecificConfig behind the user data's header
    bool userData = true;             // whether the output type carries it
    HRESULT setOutputTypeResult = S_OK;
    std::vector<ov::Bytes> units = {{0x21, 0x10, 0x04}};  // what leaves, in turn

    std::vector<std::string> log;
    ComPtr<IMFMediaType> outputType;
    ComPtr<IMFMediaType> inputType;
    std::vector<ov::Bytes> fed;
    std::atomic<int> alive{0};
};

namespace detail {

inline UINT32 attribute(IMFMediaType* t, const GUID& key) {
    UINT32 v = 0;
    return SUCCEEDED(t->GetUINT32(key, &v)) ? v : 0xFFFFFFFF;
}

inline bool isAudio(IMFMediaType* t, const GUID& subtype) {
    GUID major{}, sub{};
    t->GetGUID(MF_MT_MAJOR_TYPE, &major);
    t->GetGUID(MF_MT_SUBTYPE, &sub);
    const UINT32 rate = attribute(t, MF_MT_AUDIO_SAMPLES_PER_SECOND);
    const UINT32 channels = attribute(t, MF_MT_AUDIO_NUM_CHANNELS);
    return major == MFMediaType_Audio && sub == subtype &&
           attribute(t, MF_MT_AUDIO_BITS_PER_SAMPLE) == 16 && (rate == 44100 || rate == 48000) &&
           (channels == 1 || channels == 2 || channels == 6);
}

class FakeAacEncoder : public TransformStub {
  public:
    explicit FakeAacEncoder(AacEncoderScript& s) : TransformStub(s.alive), s_(s) {}

    HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
        s_.log.push_back("output type");
        if (FAILED(s_.setOutputTypeResult))
            return s_.setOutputTypeResult;
        const UINT32 bytes = attribute(type, MF_MT_AUDIO_AVG_BYTES_PER_SECOND);
        const UINT32 payload = attribute(type, MF_MT_AAC_PAYLOAD_TYPE);
        if (!isAudio(type, MFAudioFormat_AAC) ||
            !(bytes == 12000 || bytes == 16000 || bytes == 20000 || bytes == 24000) ||
            (payload != 0xFFFFFFFF && payload > 3))
            return MF_E_INVALIDMEDIATYPE;
        s_.outputType = copyOf(type);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType* type, DWORD) override {
        s_.log.push_back("input type");
        if (!s_.outputType)
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        if (!isAudio(type, MFAudioFormat_PCM) ||
            attribute(type, MF_MT_AUDIO_SAMPLES_PER_SECOND) !=
                attribute(s_.outputType.Get(), MF_MT_AUDIO_SAMPLES_PER_SECOND) ||
            attribute(type, MF_MT_AUDIO_NUM_CHANNELS) !=
                attribute(s_.outputType.Get(), MF_MT_AUDIO_NUM_CHANNELS))
            return MF_E_INVALIDMEDIATYPE;
        s_.inputType = copyOf(type);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType** type) override {
        if (!s_.outputType)
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        ComPtr<IMFMediaType> t = copyOf(s_.outputType.Get());
        if (s_.userData) {
            std::vector<UINT8> blob(12, 0);
            blob.insert(blob.end(), s_.config.begin(), s_.config.end());
            t->SetBlob(MF_MT_USER_DATA, blob.data(), UINT32(blob.size()));
        }
        *type = t.Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD, MFT_OUTPUT_STREAM_INFO* info) override {
        *info = {};
        info->cbSize = 768 * 2;  // the caller's samples, large enough for any access unit
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE m, ULONG_PTR) override {
        s_.log.push_back(messageName(m));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessInput(DWORD, IMFSample* sample, DWORD) override {
        if (!s_.inputType)
            return MF_E_TRANSFORM_TYPE_NOT_SET;
        s_.log.push_back(describeInput(sample, s_.fed));
        if (!started_)
            sample->GetSampleTime(&firstTime_);
        started_ = true;
        queuedFrames_ += int64_t(s_.fed.back().size() / 4);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* out,
                                            DWORD* status) override {
        *status = 0;
        if (count != 1 || !out[0].pSample)
            return E_INVALIDARG;  // the caller provides the samples
        if (queuedFrames_ < 1024)
            return MF_E_TRANSFORM_NEED_MORE_INPUT;
        const ov::Bytes& unit = s_.units[next_++ % s_.units.size()];
        ComPtr<IMFMediaBuffer> buffer;
        out[0].pSample->GetBufferByIndex(0, &buffer);
        BYTE* data = nullptr;
        DWORD max = 0;
        buffer->Lock(&data, &max, nullptr);
        const DWORD n = DWORD(std::min<size_t>(unit.size(), max));
        std::copy(unit.begin(), unit.begin() + n, data);
        buffer->Unlock();
        buffer->SetCurrentLength(n);
        out[0].pSample->SetSampleTime(firstTime_ + emitted_ * 1024 * 10'000'000 / 48000);
        out[0].pSample->SetSampleDuration(int64_t(1024) * 10'000'000 / 48000);
        ++emitted_;
        queuedFrames_ -= 1024;
        return S_OK;
    }

  private:
    AacEncoderScript& s_;
    bool started_ = false;
    int64_t queuedFrames_ = 0;
    LONGLONG firstTime_ = 0;
    int64_t emitted_ = 0;
    size_t next_ = 0;
};

}  // namespace detail

class RegisteredAacEncoderTransform : public RegisteredTransform {
  public:
    explicit RegisteredAacEncoderTransform(AacEncoderScript& script)
        : RegisteredTransform(CLSID_AacEncoderMFT,
                              [&script] { return new detail::FakeAacEncoder(script); }) {}
};

}  // namespace ovwin::test
