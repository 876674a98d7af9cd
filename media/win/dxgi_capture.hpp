#pragma once
// The Windows host's screen source: DXGI desktop duplication of one display (the primary, or
// the one a client chose), on a device of the adapter that owns it, copied into a CPU-readable
// texture, scaled and converted to NV12 in software, with the pointer drawn in as the fixed
// arrow. openScreenCapture puts GDI capture behind it for where duplication cannot run.

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "media/win/duplication_capture.hpp"

namespace ovwin {

struct D3D11Device {
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
};

// A device with BGRA support on adapter, or on the default adapter with the hardware driver.
// Throws "D3D11CreateDevice failed (...)".
D3D11Device createD3D11Device(IDXGIAdapter* adapter = nullptr);

// Used by the one thread that created it (the host's pipeline thread).
class ScreenCapture : public ov::DuplicationCapture {
  public:
    // Opens the duplication; frames are at most maxWidth wide (the host passes 1920). Throws
    // HrError with the checkHr text of the failing step: "CreateDXGIFactory1",
    // "EnumAdapters1", "EnumOutputs (no monitor on this GPU?)", "D3D11CreateDevice",
    // "IDXGIOutput1", "DuplicateOutput", "CreateTexture2D"; a failure that may pass (a
    // desktop switch) is waited for instead (DuplicationCapture).
    // display: an index among the attached outputs (listDisplayOutputs); none, or one past
    // them, the primary display.
    explicit ScreenCapture(int32_t maxWidth, std::optional<uint32_t> display = {});

    // The attached outputs of every adapter; a different display is had by opening another
    // ScreenCapture (CaptureFallback does).
    ov::DisplayAreas displays() override;
    uint32_t currentDisplay() const override;

  private:
    ScreenCapture(int32_t maxWidth, std::optional<uint32_t> display,
                  std::shared_ptr<uint32_t> current);

    std::shared_ptr<uint32_t> current_;  // written by the duplication at each open
};

}  // namespace ovwin
