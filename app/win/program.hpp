#pragma once
// The process: DPI awareness, COM and common controls, the host controller, the window
// classes, the main window and the banner, the message loop and the orderly shutdown.

#include <windows.h>

namespace ovwin {

// Runs the program on the entering thread until the main window closes; returns the exit
// code: 0, or 1 after an error box when the host side cannot be made at all. The host side is shut down in order before it returns, and by an exit handler if
// the process ends another way while it still exists.
int runProgram(HINSTANCE instance);

// Step 2 of start-up: per-monitor DPI awareness (v2) where the system offers it. A system
// without the function, or one that refuses (Wine answers ERROR_INVALID_PARAMETER), keeps
// the awareness of the manifest. True when the call was made and succeeded.
bool enablePerMonitorDpiAwareness();

}  // namespace ovwin
