#pragma once
// The Windows parts plugged into the portable host controller and viewer: COM on their
// worker threads, the WinHTTP signaling connector, the SendInput injector, and the notices
// that reach the main window as posted messages and the debugger as "[host] " lines.

#include "app/host_controller.hpp"
#include "app/viewer_core.hpp"
#include "app/win/app_context.hpp"

namespace ovwin {

// The screen (DXGI duplication) or the test pattern, the Media Foundation encoder and the
// SendInput output, with a multithreaded COM apartment on the pipeline thread.
HostPlatform windowsHostPlatform();

// The Media Foundation decoder, with a multithreaded COM apartment on the decode thread.
ViewerPlatform windowsViewerPlatform();

// Status texts as WM_APP_STATUS and the banner as WM_APP_BANNER to the main window while it
// exists; debug lines to OutputDebugStringA. context must outlive the controller.
HostNotices hostNotices(const AppContext& context);

// The host session's start-up values: the server URL (ORVANE_SERVER or the built-in
// default), no initial PIN, the identity key file of the settings folder, port 9000.
ov::HostSession::Config hostSessionConfig();

}  // namespace ovwin
