#pragma once
// The Windows host's screen source: DXGI desktop duplication of the first output of the
// default hardware adapter, copied into a CPU-readable texture, scaled and converted to NV12
// in software, with the pointer drawn in as the fixed arrow.

#include <d3d11.h>
#include <wrl/client.h>

#include <cstdint>

#include "media/duplication_capture.hpp"

namespace ovwin {

struct D3D11Device {
    Microsoft::WRL::ComPtr<ID3D11Device> device;
    Microsoft::WRL::ComPtr<ID3D11DeviceContext> context;
};

// A device on the default adapter with the hardware driver and BGRA support. Throws
// "D3D11CreateDevice failed (...)".
D3D11Device createD3D11Device();

// Used by the one thread that created it (the host's pipeline thread).
class ScreenCapture : public ov::DuplicationCapture {
  public:
    // Opens the duplication; frames are at most maxWidth wide (the host passes 1920). Throws
    // std::runtime_error with the checkHr text of the failing step: "D3D11CreateDevice",
    // "IDXGIDevice", "GetAdapter", "EnumOutputs (no monitor on this GPU?)", "IDXGIOutput1",
    // "DuplicateOutput", "CreateTexture2D".
    explicit ScreenCapture(int32_t maxWidth);
};

}  // namespace ovwin
