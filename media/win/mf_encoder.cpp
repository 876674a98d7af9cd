#include "media/win/mf_encoder.hpp"

#include <mfapi.h>
#include <mferror.h>
#include <strmif.h>

// Needs the GUID type of the headers above.
#include <codecapi.h>

#include <stdexcept>

#include "media/access_unit_packer.hpp"
#include "media/bit_rate_limits.hpp"
#include "media/win/check_hr.hpp"
#include "media/win/h264_transform_setup.hpp"
#include "media/win/media_foundation_library.hpp"
#include "media/win/media_foundation_startup.hpp"
#include "media/win/mf_transform.hpp"
#include "media/win/transform_clsids.hpp"
#include "media/win/transform_drive.hpp"

namespace ovwin {

namespace {

const GUID& codecApiKey(ov::EncoderProperty property) {
    switch (property) {
        case ov::EncoderProperty::LowLatencyMode:
            return CODECAPI_AVLowLatencyMode;
        case ov::EncoderProperty::RateControlMode:
            return CODECAPI_AVEncCommonRateControlMode;
        case ov::EncoderProperty::MeanBitRate:
            return CODECAPI_AVEncCommonMeanBitRate;
        case ov::EncoderProperty::GopSize:
            return CODECAPI_AVEncMPVGOPSize;
        case ov::EncoderProperty::DefaultBPictureCount:
            return CODECAPI_AVEncMPVDefaultBPictureCount;
        case ov::EncoderProperty::QualityVsSpeed:
            return CODECAPI_AVEncCommonQualityVsSpeed;
        case ov::EncoderProperty::BufferSize:
            return CODECAPI_AVEncCommonBufferSize;
        case ov::EncoderProperty::ForceKeyFrame:
            break;
    }
    return CODECAPI_AVEncVideoForceKeyFrame;
}

// The encoder honours what it can; a setting it refuses changes nothing that follows.
HRESULT apply(ICodecAPI* codec, const ov::EncoderSetting& setting) {
    VARIANT value{};
    if (setting.property == ov::EncoderProperty::LowLatencyMode) {
        value.vt = VT_BOOL;
        value.boolVal = setting.value ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
        value.vt = VT_UI4;
        value.ulVal = setting.value;
    }
    return codec->SetValue(&codecApiKey(setting.property), &value);
}

ComPtr<IMFMediaType> videoType(const GUID& subtype, const char* step) {
    ComPtr<IMFMediaType> type;
    ov::checkHr(mediaFoundation().createMediaType(&type), step);
    ov::checkHr(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), step);
    ov::checkHr(type->SetGUID(MF_MT_SUBTYPE, subtype), step);
    return type;
}

void setPicture(IMFMediaType* type, const ov::EncoderMediaTypes& values, const char* step) {
    ov::checkHr(type->SetUINT64(MF_MT_FRAME_SIZE, values.frameSize), step);
    ov::checkHr(type->SetUINT64(MF_MT_FRAME_RATE, values.frameRate), step);
    ov::checkHr(type->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, values.pixelAspectRatio), step);
    ov::checkHr(type->SetUINT32(MF_MT_INTERLACE_MODE, values.interlaceMode), step);
}

}  // namespace

struct H264Encoder::Impl : ov::TransformPort {
    ov::EncoderConfig config;
    ComPtr<IMFTransform> transform;
    ComPtr<ICodecAPI> codec;    // none when the transform offers no codec interface
    int64_t bitsPerSecond = 0;  // the mean bit rate last accepted
    ov::AccessUnitPacker packer;
    ov::EncoderInputLayout inputLayout;  // how an input buffer holds a picture
    ov::Bytes padded;                    // the picture laid out, when not packed tightly

    ComPtr<IMFSample> input;  // the sample being fed
    OutputPuller puller;
    ComPtr<IMFSample> output;  // the sample of the last ProcessOutput
    ov::Bytes annexB;          // this frame's output
    bool cleanPoint = false;

    int32_t processInput() override { return transform->ProcessInput(0, input.Get(), 0); }

    int32_t processOutput(bool& sampleReturned) override {
        std::optional<size_t> offer = callerSampleSize(transform.Get());
        if (offer)
            offer = ov::encoderOutputBufferSize(config, *offer);
        const HRESULT result = puller.pull(transform.Get(), offer, output);
        sampleReturned = output != nullptr;
        return result;
    }

    void changeOutputType() override {
        ComPtr<IMFMediaType> type;
        if (SUCCEEDED(transform->GetOutputAvailableType(0, 0, &type)))
            transform->SetOutputType(0, type.Get(), 0);
    }

    bool takeSample() override {
        ComPtr<IMFSample> sample = std::move(output);
        if (uint32Attribute(sample.Get(), MFSampleExtension_CleanPoint).value_or(0) != 0)
            cleanPoint = true;
        const size_t before = annexB.size();
        return appendSampleBytes(sample.Get(), annexB) && annexB.size() > before;
    }

    // The SPS and PPS the transform put into its output type, in Annex B form.
    ov::Bytes sequenceHeader() const {
        ComPtr<IMFMediaType> type;
        UINT32 size = 0;
        if (FAILED(transform->GetOutputCurrentType(0, &type)) ||
            FAILED(type->GetBlobSize(MF_MT_MPEG_SEQUENCE_HEADER, &size)) || size == 0)
            return {};
        ov::Bytes header(size);
        if (FAILED(type->GetBlob(MF_MT_MPEG_SEQUENCE_HEADER, header.data(), size, &size)))
            return {};
        header.resize(size);
        return header;
    }
};

H264Encoder::H264Encoder(int32_t width, int32_t height, int32_t frameRate, int32_t bitRateKbps)
    : H264Encoder(ov::EncoderConfig{width, height, frameRate, bitRateKbps}) {}

H264Encoder::H264Encoder(const ov::EncoderConfig& config) : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.config = config;
    s.bitsPerSecond = ov::encoderMediaTypes(config).averageBitRate;
    if (config.width < 2 || config.height < 2 || config.width % 2 || config.height % 2 ||
        config.frameRate <= 0 || config.bitRateKbps <= 0)
        throw std::runtime_error("H.264 encoder: unsupported settings");

    MediaFoundationStartup();
    ov::checkHr(CoCreateInstance(CLSID_MSH264EncoderMFT, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_PPV_ARGS(&s.transform)),
                "H.264 encoder");
    s.transform->QueryInterface(IID_ICodecAPI, reinterpret_cast<void**>(s.codec.GetAddressOf()));
    if (s.codec) {
        for (const ov::EncoderSetting& setting : ov::encoderSettings(config))
            apply(s.codec.Get(), setting);
    }

    // The transform wants its output type before its input type.
    const ov::EncoderMediaTypes values = ov::encoderMediaTypes(config);
    constexpr const char* kOutputStep = "encoder output type";
    ComPtr<IMFMediaType> out = videoType(MFVideoFormat_H264, kOutputStep);
    ov::checkHr(out->SetUINT32(MF_MT_AVG_BITRATE, values.averageBitRate), kOutputStep);
    setPicture(out.Get(), values, kOutputStep);
    ov::checkHr(out->SetUINT32(MF_MT_MPEG2_PROFILE, values.profile), kOutputStep);
    ov::checkHr(s.transform->SetOutputType(0, out.Get(), 0), kOutputStep);

    constexpr const char* kInputStep = "encoder input type";
    ComPtr<IMFMediaType> in = videoType(MFVideoFormat_NV12, kInputStep);
    setPicture(in.Get(), values, kInputStep);
    ov::checkHr(in->SetUINT32(MF_MT_YUV_MATRIX, values.yuvMatrix), kInputStep);
    ov::checkHr(in->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, values.nominalRange), kInputStep);
    // Rows of the picture's width exactly: no transform may assume an aligned stride.
    ov::checkHr(in->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(config.width)), kInputStep);
    ov::checkHr(s.transform->SetInputType(0, in.Get(), 0), kInputStep);
    // With its input type set, the transform says how big a buffer one picture needs: a
    // transform coding whole macroblock rows wants the height padded to 16.
    MFT_INPUT_STREAM_INFO inputInfo{};
    const size_t minimumSize =
        SUCCEEDED(s.transform->GetInputStreamInfo(0, &inputInfo)) ? inputInfo.cbSize : 0;
    s.inputLayout = ov::encoderInputLayout(config, minimumSize);

    notify(s.transform.Get(), MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    notify(s.transform.Get(), MFT_MESSAGE_NOTIFY_START_OF_STREAM);
}

H264Encoder::~H264Encoder() {
    if (impl_->transform) {
        notify(impl_->transform.Get(), MFT_MESSAGE_NOTIFY_END_OF_STREAM);
        notify(impl_->transform.Get(), MFT_MESSAGE_NOTIFY_END_STREAMING);
    }
}

bool H264Encoder::encode(const ov::RawFrame& frame, int64_t timeNs, bool forceKeyframe,
                         ov::EncodedFrame& out, bool& keyframe) {
    Impl& s = *impl_;
    // The transform reads a whole picture of its input type from the buffer, whatever it holds.
    if (frame.width != s.config.width || frame.height != s.config.height ||
        frame.data.size() != ov::RawFrame::byteSize(frame.width, frame.height))
        throw std::runtime_error("H.264 encoder: frame of the wrong size");

    if (forceKeyframe && s.codec)
        apply(s.codec.Get(), ov::kForceKeyFrameSetting);
    if (!s.inputLayout.tight())
        ov::layOutEncoderInput(frame, s.inputLayout, s.padded);
    s.input = makeInputSample(s.inputLayout.tight() ? frame.data : s.padded,
                              ov::encoderSampleTime(timeNs),
                              ov::encoderSampleDuration(s.config.frameRate));
    s.annexB.clear();
    s.cleanPoint = false;
    const ov::FeedResult fed = ov::feedTransform(s, ov::kEncoderDrain);
    s.input.Reset();
    ov::checkHr(fed.result, "encoder ProcessInput");
    ov::drainTransform(s, ov::kEncoderDrain);
    if (s.annexB.empty())
        return false;

    keyframe = s.packer.pack(s.annexB, s.cleanPoint, out, [&s] { return s.sequenceHeader(); });
    return !out.data.empty();
}

void H264Encoder::setTargetBitRate(int64_t bitsPerSecond) {
    Impl& s = *impl_;
    bitsPerSecond = ov::clampBitRate(bitsPerSecond);
    if (bitsPerSecond == s.bitsPerSecond || !s.codec)
        return;
    // Microsoft: test IsSupported for S_OK; a codec that lacks a property may answer S_FALSE
    // or E_NOTIMPL. The buffer follows only a rate the encoder took.
    auto supported = [&s](const ov::EncoderSetting& setting) {
        return s.codec->IsSupported(&codecApiKey(setting.property)) == S_OK;
    };
    const auto [rate, buffer] = ov::rateSettings(bitsPerSecond, s.config.frameRate);
    if (!supported(rate) || FAILED(apply(s.codec.Get(), rate)))
        return;
    s.bitsPerSecond = bitsPerSecond;
    if (supported(buffer))
        apply(s.codec.Get(), buffer);
}

}  // namespace ovwin

namespace ov {

std::unique_ptr<VideoEncoder> createH264Encoder(const EncoderConfig& config) {
    return std::make_unique<ovwin::H264Encoder>(config);
}

}  // namespace ov
