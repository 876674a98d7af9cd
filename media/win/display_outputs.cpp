#include "media/win/display_outputs.hpp"

#include <dxgi1_2.h>
#include <windows.h>
#include <wrl/client.h>

#include <string>

#include "base/win/wide_text.hpp"

namespace ovwin {

namespace {

using Microsoft::WRL::ComPtr;

// The name a user knows the display by: the monitor's own ("Dell U2720Q", "Generic PnP
// Monitor") when the system has one, else the device name ("\\.\DISPLAY2").
std::string displayName(const wchar_t* deviceName) {
    DISPLAY_DEVICEW monitor{};
    monitor.cb = sizeof monitor;
    if (EnumDisplayDevicesW(deviceName, 0, &monitor, 0) && monitor.DeviceString[0] != L'\0')
        return toUtf8(monitor.DeviceString);
    return toUtf8(deviceName);
}

bool isPrimary(HMONITOR monitor) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    return monitor && GetMonitorInfoW(monitor, &info) && (info.dwFlags & MONITORINFOF_PRIMARY);
}

ov::DisplayArea areaOf(const RECT& r, const wchar_t* deviceName, bool primary) {
    return {displayName(deviceName),   int32_t(r.left),           int32_t(r.top),
            int32_t(r.right - r.left), int32_t(r.bottom - r.top), primary};
}

BOOL CALLBACK addMonitor(HMONITOR monitor, HDC, LPRECT, LPARAM context) {
    auto& outputs = *reinterpret_cast<std::vector<DisplayOutput>*>(context);
    MONITORINFOEXW info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(monitor, &info)) {
        const bool primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
        outputs.push_back({{0, uint32_t(outputs.size()), true, primary},
                           areaOf(info.rcMonitor, info.szDevice, primary)});
    }
    return TRUE;
}

}  // namespace

std::vector<DisplayOutput> listDisplayOutputs() {
    std::vector<DisplayOutput> outputs;
    ComPtr<IDXGIFactory1> factory;
    if (SUCCEEDED(CreateDXGIFactory1(IID_PPV_ARGS(&factory)))) {
        ComPtr<IDXGIAdapter1> adapter;
        for (UINT a = 0; factory->EnumAdapters1(a, &adapter) != DXGI_ERROR_NOT_FOUND; ++a) {
            ComPtr<IDXGIOutput> output;
            for (UINT o = 0; adapter->EnumOutputs(o, &output) != DXGI_ERROR_NOT_FOUND; ++o) {
                DXGI_OUTPUT_DESC desc{};
                if (FAILED(output->GetDesc(&desc)))
                    continue;
                const bool primary = isPrimary(desc.Monitor);
                outputs.push_back({{a, o, desc.AttachedToDesktop != FALSE, primary},
                                   areaOf(desc.DesktopCoordinates, desc.DeviceName, primary)});
            }
        }
    }
    if (outputs.empty())
        EnumDisplayMonitors(nullptr, nullptr, addMonitor, reinterpret_cast<LPARAM>(&outputs));
    return outputs;
}

ov::DisplayAreas attachedDisplays(const std::vector<DisplayOutput>& outputs) {
    ov::DisplayAreas out;
    for (const DisplayOutput& o : outputs) {
        if (o.entry.attached)
            out.push_back(o.area);
    }
    return out;
}

}  // namespace ovwin
