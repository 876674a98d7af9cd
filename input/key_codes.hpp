#pragma once
// Key codes on the wire are the macOS virtual key codes (kVK_*), so peers on other systems meet
// a Windows peer in one code space. These functions translate between them and Windows
// virtual-key codes (input/virtual_keys.hpp). Pure functions: any thread.

#include <cstdint>
#include <optional>

namespace ov {

// Wire key codes that the translation singles out.
inline constexpr uint16_t kWireKeyCommand = 55;
inline constexpr uint16_t kWireKeyRightCommand = 54;
inline constexpr uint16_t kWireKeyControl = 59;
inline constexpr uint16_t kWireKeyRightControl = 62;
inline constexpr uint16_t kWireKeyOption = 58;
inline constexpr uint16_t kWireKeyRightOption = 61;
inline constexpr uint16_t kWireKeyShift = 56;
inline constexpr uint16_t kWireKeyKeypadEnter = 76;
inline constexpr uint16_t kWireKeyKeypadEquals = 81;

// The wire code of a Windows virtual key; extended is the key message's extended-key flag
// (it tells the keypad Enter and the right Ctrl and Alt from their twins). No value for a key
// the wire has no code for.
std::optional<uint16_t> wireKeyFromVirtualKey(uint32_t virtualKey, bool extended);

// The Windows virtual key that replays a wire code on a Windows host. Both the Command and the
// Control keys of the wire become Ctrl, so no code yields a Windows logo key. No value for a
// code without a Windows key (10, 63, 64, the volume keys, F16 to F20, ...).
std::optional<uint32_t> virtualKeyFromWireKey(uint16_t code);

// Whether a synthetic press of this virtual key needs KEYEVENTF_EXTENDEDKEY.
bool isExtendedKey(uint32_t virtualKey);

}  // namespace ov
