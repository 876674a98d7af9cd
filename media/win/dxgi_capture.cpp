/*
 * Supplies the DXGI and Direct3D 11 calls that DuplicationCapture runs on, and builds the host's
 * screen source from them with GDI as the fallback. Each open starts from nothing: it lists the
 * outputs, chooses one, creates a device on its adapter and duplicates it. A frame then goes from
 * the held desktop texture to a staging texture by a GPU copy, and from there to the CPU by
 * mapping. The index of the chosen display is shared between the duplication, which writes it, and
 * ScreenCapture, which reports it.
 */
#include "media/win/dxgi_capture.hpp"

#include <dxgi1_2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "media/capture_fallback.hpp"
#include "media/output_choice.hpp"
#include "media/win/check_hr.hpp"
#include "media/win/display_outputs.hpp"
#include "media/win/gdi_capture.hpp"

namespace ovwin {

namespace {

using Microsoft::WRL::ComPtr;

// Used for three steps: no output chosen, EnumOutputs and GetDesc. They fail with the same text
// apart from the code.
constexpr const char* kEnumOutputsStep = "EnumOutputs (no monitor on this GPU?)";

// The entries of the outputs, and the index among the attached ones of the one chosen.
std::vector<ov::OutputEntry> entriesOf(const std::vector<DisplayOutput>& outputs) {
    std::vector<ov::OutputEntry> entries;
    for (const DisplayOutput& o : outputs)
        entries.push_back(o.entry);
    return entries;
}

// Outputs that are not attached are skipped without being counted. With (0,0) attached, (0,1) not
// and (1,0) attached, the entry (1,0) has index 1. An entry that is not found gives 0.
uint32_t attachedIndexOf(const std::vector<DisplayOutput>& outputs, const ov::OutputEntry& e) {
    uint32_t index = 0;
    for (const DisplayOutput& o : outputs) {
        if (!o.entry.attached)
            continue;
        if (o.entry.adapter == e.adapter && o.entry.output == e.output)
            return index;
        ++index;
    }
    return 0;
}

// open() must have worked before the other platform steps run: they use the duplication, the
// context and the staging texture without checking for null.
class DxgiDuplication : public ov::DesktopDuplication {
  public:
    // current: where each open writes the index among the attached outputs of the one chosen.
    DxgiDuplication(std::optional<uint32_t> display, std::shared_ptr<uint32_t> current)
        : display_(display), current_(std::move(current)) {}

    ov::DuplicationDesc open() override {
        // The old duplication must go first: one that lost access cannot be used again, and
        // DuplicateOutput can refuse while this process still duplicates the same output.
        duplication_.Reset();
        staging_.Reset();
        frame_.Reset();
        context_.Reset();
        device_.Reset();

        // The device must live on the adapter that owns the output, or DuplicateOutput fails
        // (hybrid graphics: the primary display on the second GPU).
        ComPtr<IDXGIFactory1> factory;
        // A factory keeps the adapter list from the time it was created, so each open makes a new
        // one to notice changed hardware.
        ov::checkHr(CreateDXGIFactory1(IID_PPV_ARGS(&factory)), "CreateDXGIFactory1");
        const std::vector<DisplayOutput> outputs = listDisplayOutputs();
        const std::optional<ov::OutputEntry> chosen =
            ov::chooseOutput(entriesOf(outputs), display_);
        // Reported with the code that EnumOutputs gives for a missing output, so having no monitor
        // is waited for like one that has just gone.
        if (!chosen)
            ov::throwHrFailure(kEnumOutputsStep, int32_t(DXGI_ERROR_NOT_FOUND));
        *current_ = attachedIndexOf(outputs, *chosen);
        ComPtr<IDXGIAdapter1> adapter;
        ov::checkHr(factory->EnumAdapters1(chosen->adapter, &adapter), "EnumAdapters1");
        // The output may have gone between the listing and here: NOT_FOUND, which is retried.
        ComPtr<IDXGIOutput> output;
        ov::checkHr(adapter->EnumOutputs(chosen->output, &output), kEnumOutputsStep);
        DXGI_OUTPUT_DESC outputDesc{};
        ov::checkHr(output->GetDesc(&outputDesc), kEnumOutputsStep);

        D3D11Device d = createD3D11Device(adapter.Get());
        device_ = std::move(d.device);
        context_ = std::move(d.context);
        {
            ComPtr<IDXGIOutput1> output1;
            // DuplicateOutput belongs to IDXGIOutput1, the DXGI 1.2 interface, so the plain output
            // has to be queried for it.
            ov::checkHr(output.As(&output1), "IDXGIOutput1");
            ov::checkHr(output1->DuplicateOutput(device_.Get(), &duplication_), "DuplicateOutput");
        }

        DXGI_OUTDUPL_DESC desc{};
        duplication_->GetDesc(&desc);
        // Kept for map(), because a mapped subresource carries a row pitch but no width or height.
        size_ = {int32_t(desc.ModeDesc.Width), int32_t(desc.ModeDesc.Height)};
        const ov::DuplicationDesc described{
            size_,
            int32_t(desc.Rotation),
            {outputDesc.DesktopCoordinates.left, outputDesc.DesktopCoordinates.top}};
        // A zero-sized mode is reported to the caller, which waits for a usable one.
        if (size_.width == 0 || size_.height == 0)
            return described;

        // CopyResource needs the same size and a compatible format on both sides, and duplication
        // delivers its desktop image as B8G8R8A8. A staging texture can be read by the CPU but
        // allows no bind flags.
        D3D11_TEXTURE2D_DESC t{};
        t.Width = desc.ModeDesc.Width;
        t.Height = desc.ModeDesc.Height;
        t.MipLevels = 1;
        t.ArraySize = 1;
        t.Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        t.SampleDesc.Count = 1;
        t.SampleDesc.Quality = 0;
        t.Usage = D3D11_USAGE_STAGING;
        t.BindFlags = 0;
        t.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        t.MiscFlags = 0;
        ov::checkHr(device_->CreateTexture2D(&t, nullptr, &staging_), "CreateTexture2D");
        return described;
    }

    int32_t acquireFrame(int timeoutMs, bool& imageChanged) override {
        DXGI_OUTDUPL_FRAME_INFO info{};
        frame_.Reset();
        const HRESULT result = duplication_->AcquireNextFrame(UINT(timeoutMs), &info, &frame_);
        // A LastPresentTime of 0 means that the desktop image has not changed since the last
        // frame, as when only the pointer moved.
        imageChanged = SUCCEEDED(result) && info.LastPresentTime.QuadPart != 0;
        return result;
    }

    bool copyFrame() override {
        ComPtr<ID3D11Texture2D> texture;
        if (!frame_ || FAILED(frame_.As(&texture)))
            return false;
        // This only queues the copy on the GPU. The Map in map() waits until it is done.
        context_->CopyResource(staging_.Get(), texture.Get());
        return true;
    }

    void releaseFrame() override {
        // The reference is dropped before ReleaseFrame, after which the desktop surface is no
        // longer valid.
        frame_.Reset();
        duplication_->ReleaseFrame();
    }

    ov::BgraImage map() override {
        D3D11_MAPPED_SUBRESOURCE mapped{};
        ov::checkHr(context_->Map(staging_.Get(), 0, D3D11_MAP_READ, 0, &mapped), "Map");
        // The row pitch is passed on because the driver may pad rows beyond width * 4 bytes. The
        // pointer is good only until unmap().
        return {static_cast<const uint8_t*>(mapped.pData), size_.width, size_.height,
                size_t(mapped.RowPitch)};
    }

    void unmap() override { context_->Unmap(staging_.Get(), 0); }

    std::optional<ov::ScreenPoint> pointer() override {
        CURSORINFO cursor{};
        // GetCursorInfo fails unless cbSize is set beforehand.
        cursor.cbSize = sizeof cursor;
        if (!GetCursorInfo(&cursor) || !(cursor.flags & CURSOR_SHOWING))
            return std::nullopt;
        return ov::ScreenPoint{cursor.ptScreenPos.x, cursor.ptScreenPos.y};
    }

    void pause(int milliseconds) override { Sleep(DWORD(milliseconds)); }

    // The 64-bit tick count does not wrap after 49.7 days as the 32-bit one does. Its steps of 10
    // to 16 ms are fine enough for the back-off.
    int64_t nowMs() override { return int64_t(GetTickCount64()); }

    void debug(const std::string& line) override {
        OutputDebugStringA(("[host] " + line + "\n").c_str());
    }

  private:
    // Kept because each reopen chooses again from a new listing.
    std::optional<uint32_t> display_;
    std::shared_ptr<uint32_t> current_;
    ComPtr<ID3D11Device> device_;
    ComPtr<ID3D11DeviceContext> context_;
    ComPtr<IDXGIOutputDuplication> duplication_;
    ComPtr<ID3D11Texture2D> staging_;
    ComPtr<IDXGIResource> frame_;  // the desktop image of the frame held
    ov::FrameSize size_;
};

}  // namespace

D3D11Device createD3D11Device(IDXGIAdapter* adapter) {
    D3D11Device d;
    // With an adapter given the driver type must be UNKNOWN; without, the hardware driver.
    const D3D_DRIVER_TYPE driver = adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE;
    ov::checkHr(D3D11CreateDevice(adapter, driver, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                  nullptr, 0, D3D11_SDK_VERSION, &d.device, nullptr, &d.context),
                "D3D11CreateDevice");
    return d;
}

ScreenCapture::ScreenCapture(int32_t maxWidth, std::optional<uint32_t> display)
    : ScreenCapture(maxWidth, display, std::make_shared<uint32_t>(0)) {}

ScreenCapture::ScreenCapture(int32_t maxWidth, std::optional<uint32_t> display,
                             std::shared_ptr<uint32_t> current)
    : ov::DuplicationCapture(std::make_unique<DxgiDuplication>(display, current), maxWidth),
      current_(std::move(current)) {}

ov::DisplayAreas ScreenCapture::displays() {
    return attachedDisplays(listDisplayOutputs());
}

uint32_t ScreenCapture::currentDisplay() const {
    // Follows the last choice made by open(), so it can change after a reopen and keeps its value
    // while the screen is lost.
    return *current_;
}

}  // namespace ovwin

namespace ov {

// Desktop duplication where it runs, else GDI (see CaptureFallback for the retries).
std::unique_ptr<FrameSource> openScreenCapture(int32_t maxWidth) {
    CapturePaths paths;
    // maxWidth is captured by value, since the paths outlive this call. A desktop that is only
    // locked does not throw here; it gives a capture that reports itself lost.
    paths.openPreferred = [maxWidth](std::optional<uint32_t> display) {
        return std::make_unique<ovwin::ScreenCapture>(maxWidth, display);
    };
    paths.preferredLost = [](FrameSource& preferred) {
        // The cast relies on openPreferred above creating a ScreenCapture. Whoever changes the
        // type there must change it here too.
        return static_cast<ovwin::ScreenCapture&>(preferred).screenLost();
    };
    paths.openFallback = [maxWidth](std::optional<uint32_t> display) {
        return std::make_unique<ovwin::GdiCapture>(maxWidth, display);
    };
    paths.nowMs = [] { return int64_t(GetTickCount64()); };
    paths.debug = [](const std::string& line) {
        OutputDebugStringA(("[host] " + line + "\n").c_str());
    };
    return std::make_unique<CaptureFallback>(std::move(paths));
}

}  // namespace ov
