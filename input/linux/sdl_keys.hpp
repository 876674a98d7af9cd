#pragma once
// A Linux viewer's keys: SDL2 scancodes (SDL_Scancode, the USB keyboard usages, so physical
// positions) and SDL key modifiers (SDL_Keymod) straight to the wire's code space, matching
// what a Windows viewer sends for the same key. Plain integers here, so callers need no SDL
// header. Pure functions: any thread.

#include <cstdint>
#include <optional>

namespace ov {

// The wire code of the key at an SDL scancode; no value for keys the wire has no code for.
std::optional<uint16_t> wireKeyFromSdlScancode(uint32_t scancode);

// The wire modifier flags of an SDL modifier state: Ctrl travels as Command and the GUI
// (logo) keys as Control, as from a Windows viewer.
uint64_t wireModifiersFromSdlKeymod(uint16_t keymod);

}  // namespace ov
