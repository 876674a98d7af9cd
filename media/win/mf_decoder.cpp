#include "media/win/mf_decoder.hpp"

#include <mfapi.h>

// Needs the GUID type of the header above.
#include <codecapi.h>

#include "media/nv12_to_bgra.hpp"
#include "media/win/check_hr.hpp"
#include "media/win/h264_transform_setup.hpp"
#include "media/win/media_foundation_library.hpp"
#include "media/win/media_foundation_startup.hpp"
#include "media/win/mf_transform.hpp"
#include "media/win/transform_clsids.hpp"
#include "media/win/transform_drive.hpp"

namespace ovwin {

namespace {

// One locked output buffer: its bytes from scan line 0 and its pitch, if it has one.
class LockedPicture {
  public:
    explicit LockedPicture(IMFMediaBuffer* buffer, int32_t codedHeight) : buffer_(buffer) {
        ComPtr<IMF2DBuffer2> sized;
        if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(&sized)))) {
            BYTE* scan0 = nullptr;
            BYTE* start = nullptr;
            LONG pitch = 0;
            DWORD length = 0;
            if (SUCCEEDED(sized->Lock2DSize(MF2DBuffer_LockFlags_Read, &scan0, &pitch, &start,
                                            &length))) {
                twoD_ = sized;
                pitch_ = pitch;
                // Rows read forward from scan line 0, so only what lies after it counts.
                if (scan0 >= start && scan0 < start + length)
                    bytes_ = {scan0, size_t(start + length - scan0)};
                return;
            }
        }
        if (SUCCEEDED(buffer->QueryInterface(IID_PPV_ARGS(&twoD_)))) {
            BYTE* scan0 = nullptr;
            LONG pitch = 0;
            if (SUCCEEDED(twoD_->Lock2D(&scan0, &pitch))) {
                // The buffer is the transform's own, laid out as its output type says. Rows
                // that run backwards from scan line 0 would be read past its end: none.
                pitch_ = pitch;
                const size_t rows = size_t(codedHeight) + size_t(codedHeight + 1) / 2;
                if (pitch > 0)
                    bytes_ = {scan0, size_t(pitch) * rows};
                return;
            }
            twoD_.Reset();
        }
        BYTE* data = nullptr;
        DWORD length = 0;
        if (SUCCEEDED(buffer->Lock(&data, nullptr, &length))) {
            plain_ = true;
            bytes_ = {data, length};
        }
    }
    ~LockedPicture() {
        if (twoD_)
            twoD_->Unlock2D();
        else if (plain_)
            buffer_->Unlock();
    }
    LockedPicture(const LockedPicture&) = delete;
    LockedPicture& operator=(const LockedPicture&) = delete;

    bool locked() const { return twoD_ || plain_; }
    std::span<const uint8_t> bytes() const { return bytes_; }
    std::optional<int32_t> pitch() const { return pitch_; }

  private:
    IMFMediaBuffer* buffer_;
    ComPtr<IMF2DBuffer> twoD_;  // set while locked as a two-dimensional buffer
    bool plain_ = false;
    std::span<const uint8_t> bytes_;
    std::optional<int32_t> pitch_;
};

std::optional<ov::FrameSize> aperture(IMFMediaType* type) {
    MFVideoArea area{};
    UINT32 size = 0;
    if (FAILED(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area),
                             sizeof area, &size)) ||
        size != sizeof area)
        return std::nullopt;
    return ov::FrameSize{int32_t(area.Area.cx), int32_t(area.Area.cy)};
}

}  // namespace

struct H264Decoder::Impl : ov::TransformPort {
    ComPtr<IMFTransform> transform;
    ov::DecoderClock clock;

    ComPtr<IMFSample> input;  // the sample being fed
    OutputPuller puller;
    ComPtr<IMFSample> output;        // the sample of the last ProcessOutput
    ov::Picture* picture = nullptr;  // where this call's pictures go

    int32_t processInput() override { return transform->ProcessInput(0, input.Get(), 0); }

    int32_t processOutput(bool& sampleReturned) override {
        std::optional<size_t> offer = callerSampleSize(transform.Get());
        if (offer)
            offer = ov::decoderOutputBufferSize(*offer);
        const HRESULT result = puller.pull(transform.Get(), offer, output);
        sampleReturned = output != nullptr;
        return result;
    }

    // The first NV12 type on offer becomes the output type.
    void changeOutputType() override {
        ComPtr<IMFMediaType> found;
        const int index = ov::findOutputType([&](uint32_t i) {
            ComPtr<IMFMediaType> type;
            if (FAILED(transform->GetOutputAvailableType(0, i, &type)))
                return ov::TypeOffer::None;
            GUID subtype{};
            if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &subtype)) || subtype != MFVideoFormat_NV12)
                return ov::TypeOffer::Other;
            found = type;
            return ov::TypeOffer::Wanted;
        });
        if (index >= 0)
            transform->SetOutputType(0, found.Get(), 0);
    }

    bool takeSample() override {
        ComPtr<IMFSample> sample = std::move(output);
        ComPtr<IMFMediaType> type;
        if (FAILED(transform->GetOutputCurrentType(0, &type)))
            return false;
        UINT64 frameSize = 0;
        type->GetUINT64(MF_MT_FRAME_SIZE, &frameSize);
        const ov::FrameSize coded{int32_t(ov::pairHigh(frameSize)),
                                  int32_t(ov::pairLow(frameSize))};
        std::optional<int32_t> defaultStride;
        if (std::optional<uint32_t> s = uint32Attribute(type.Get(), MF_MT_DEFAULT_STRIDE))
            defaultStride = int32_t(*s);  // a signed value stored as UINT32

        ComPtr<IMFMediaBuffer> buffer;
        if (FAILED(sample->ConvertToContiguousBuffer(&buffer)))
            return false;
        const LockedPicture locked(buffer.Get(), coded.height);
        if (!locked.locked())
            return false;
        const ov::DecodedLayout layout =
            ov::decodedLayout(coded, aperture(type.Get()), locked.pitch(), defaultStride);
        return ov::nv12BufferToBgra(locked.bytes(), layout.stride, layout.codedHeight, layout.width,
                                    layout.height, *picture);
    }
};

H264Decoder::H264Decoder() : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    MediaFoundationStartup();
    ov::checkHr(CoCreateInstance(CLSID_MSH264DecoderMFT, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_PPV_ARGS(&s.transform)),
                "H.264 decoder");
    ComPtr<IMFAttributes> attributes;
    if (SUCCEEDED(s.transform->GetAttributes(&attributes)) && attributes)
        attributes->SetUINT32(CODECAPI_AVLowLatencyMode, TRUE);

    // No frame size: the transform learns it from the stream and announces a stream change.
    constexpr const char* kInputStep = "decoder input type";
    ComPtr<IMFMediaType> in;
    ov::checkHr(mediaFoundation().createMediaType(&in), kInputStep);
    ov::checkHr(in->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video), kInputStep);
    ov::checkHr(in->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264), kInputStep);
    ov::checkHr(in->SetUINT32(MF_MT_INTERLACE_MODE, ov::kMfInterlaceProgressive), kInputStep);
    ov::checkHr(s.transform->SetInputType(0, in.Get(), 0), kInputStep);
    s.changeOutputType();

    notify(s.transform.Get(), MFT_MESSAGE_NOTIFY_BEGIN_STREAMING);
    notify(s.transform.Get(), MFT_MESSAGE_NOTIFY_START_OF_STREAM);
}

H264Decoder::~H264Decoder() = default;

bool H264Decoder::decode(const ov::EncodedFrame& frame, ov::Picture& picture) {
    Impl& s = *impl_;
    const ov::Bytes annexB = ov::toAnnexB(frame);
    if (annexB.empty())
        return false;  // nothing a decoder could use
    s.input = makeInputSample(annexB, s.clock.next(), ov::kDecoderSampleDuration);
    s.picture = &picture;
    const ov::FeedResult fed = ov::feedTransform(s, ov::kDecoderDrain);
    s.input.Reset();
    if (fed.result < 0)
        return false;
    return ov::drainTransform(s, ov::kDecoderDrain) > 0 || fed.taken > 0;
}

}  // namespace ovwin

namespace ov {

std::unique_ptr<VideoDecoder> createH264Decoder() {
    return std::make_unique<ovwin::H264Decoder>();
}

}  // namespace ov
