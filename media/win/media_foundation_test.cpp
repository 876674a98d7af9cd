// Media Foundation's start, the transforms' class IDs, samples and the Direct3D 11 device:
// what every Windows media part stands on, and what Wine provides.

#include <d3d11.h>
#include <mfapi.h>
#include <wmcodecdsp.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "media/win/check_hr.hpp"
#include "media/win/dxgi_capture.hpp"
#include "media/win/media_foundation_startup.hpp"
#include "media/win/mf_transform.hpp"
#include "media/win/transform_clsids.hpp"

namespace ovwin {
namespace {

std::string guidText(const GUID& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

TEST(TransformClassIds, AreThePublishedOnes) {
    // Microsoft's documentation of the two transforms, and mingw-w64's wmcodecdsp.h under
    // the other names.
    EXPECT_EQ(guidText(CLSID_MSH264EncoderMFT), "{6CA50344-051A-4DED-9779-A43305165E35}");
    EXPECT_EQ(guidText(CLSID_MSH264DecoderMFT), "{62CE7E72-4C71-4D20-B15D-452831A87D9D}");
    EXPECT_TRUE(IsEqualGUID(CLSID_MSH264EncoderMFT, __uuidof(CMSH264EncoderMFT)));
    EXPECT_TRUE(IsEqualGUID(CLSID_MSH264DecoderMFT, __uuidof(CMSH264DecoderMFT)));
}

TEST(MediaFoundationStartup, StartsOnceWhicheverThreadComesFirst) {
    std::thread first([] { MediaFoundationStartup(); });
    std::thread second([] { MediaFoundationStartup(); });
    first.join();
    second.join();
    MediaFoundationStartup();
    ComPtr<IMFMediaType> type;
    EXPECT_HRESULT_SUCCEEDED(MFCreateMediaType(&type));
}

TEST(MediaFoundationStartup, InputSamplesHoldACopyWithTheirTimes) {
    MediaFoundationStartup();
    const uint8_t bytes[] = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    ComPtr<IMFSample> sample = makeInputSample(bytes, 333'332, 166'666);
    LONGLONG time = 0, duration = 0;
    ASSERT_HRESULT_SUCCEEDED(sample->GetSampleTime(&time));
    ASSERT_HRESULT_SUCCEEDED(sample->GetSampleDuration(&duration));
    EXPECT_EQ(time, 333'332);
    EXPECT_EQ(duration, 166'666);
    ComPtr<IMFMediaBuffer> buffer;
    ASSERT_HRESULT_SUCCEEDED(sample->ConvertToContiguousBuffer(&buffer));
    BYTE* data = nullptr;
    DWORD max = 0, length = 0;
    ASSERT_HRESULT_SUCCEEDED(buffer->Lock(&data, &max, &length));
    EXPECT_EQ(length, sizeof bytes);  // sized exactly
    EXPECT_EQ(std::string(data, data + length), std::string(bytes, bytes + sizeof bytes));
    buffer->Unlock();
}

TEST(Direct3D11, HardwareDeviceReadsBackBgraStagingTextures) {
    const D3D11Device d = createD3D11Device();
    ASSERT_TRUE(d.device && d.context);
    UINT support = 0;
    ASSERT_HRESULT_SUCCEEDED(d.device->CheckFormatSupport(DXGI_FORMAT_B8G8R8A8_UNORM, &support));
    EXPECT_TRUE(support & D3D11_FORMAT_SUPPORT_TEXTURE2D);

    // The staging texture the capture copies the desktop into, at a small size.
    D3D11_TEXTURE2D_DESC t{};
    t.Width = 64;
    t.Height = 32;
    t.MipLevels = 1;
    t.ArraySize = 1;
    t.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
    t.SampleDesc.Count = 1;
    t.Usage = D3D11_USAGE_STAGING;
    t.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Texture2D> staging;
    ASSERT_HRESULT_SUCCEEDED(d.device->CreateTexture2D(&t, nullptr, &staging));
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_HRESULT_SUCCEEDED(d.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped));
    EXPECT_NE(mapped.pData, nullptr);
    EXPECT_GE(mapped.RowPitch, 64u * 4u);
    d.context->Unmap(staging.Get(), 0);
}

}  // namespace
}  // namespace ovwin
