#pragma once
// Windows virtual-key codes as plain numbers, so the key tables build and are tested on every
// platform (the names follow the VK_ macros of winuser.h, which they must never collide with).

#include <cstdint>

namespace ov::vk {

inline constexpr uint32_t Back = 0x08;
inline constexpr uint32_t Tab = 0x09;
inline constexpr uint32_t Return = 0x0D;
inline constexpr uint32_t Shift = 0x10;
inline constexpr uint32_t Control = 0x11;
inline constexpr uint32_t Menu = 0x12;
inline constexpr uint32_t Capital = 0x14;
inline constexpr uint32_t Escape = 0x1B;
inline constexpr uint32_t Space = 0x20;
inline constexpr uint32_t Prior = 0x21;
inline constexpr uint32_t Next = 0x22;
inline constexpr uint32_t End = 0x23;
inline constexpr uint32_t Home = 0x24;
inline constexpr uint32_t Left = 0x25;
inline constexpr uint32_t Up = 0x26;
inline constexpr uint32_t Right = 0x27;
inline constexpr uint32_t Down = 0x28;
inline constexpr uint32_t Insert = 0x2D;
inline constexpr uint32_t Delete = 0x2E;
inline constexpr uint32_t Digit0 = 0x30;   // '0' to '9' are 0x30 to 0x39
inline constexpr uint32_t LetterA = 0x41;  // 'A' to 'Z' are 0x41 to 0x5A
inline constexpr uint32_t LWin = 0x5B;
inline constexpr uint32_t RWin = 0x5C;
inline constexpr uint32_t Numpad0 = 0x60;  // VK_NUMPAD0 to VK_NUMPAD9 are 0x60 to 0x69
inline constexpr uint32_t Multiply = 0x6A;
inline constexpr uint32_t Add = 0x6B;
inline constexpr uint32_t Subtract = 0x6D;
inline constexpr uint32_t Decimal = 0x6E;
inline constexpr uint32_t Divide = 0x6F;
inline constexpr uint32_t F1 = 0x70;  // VK_F1 to VK_F24 are 0x70 to 0x87
inline constexpr uint32_t NumLock = 0x90;
inline constexpr uint32_t LShift = 0xA0;
inline constexpr uint32_t RShift = 0xA1;
inline constexpr uint32_t LControl = 0xA2;
inline constexpr uint32_t RControl = 0xA3;
inline constexpr uint32_t LMenu = 0xA4;
inline constexpr uint32_t RMenu = 0xA5;
inline constexpr uint32_t Oem1 = 0xBA;  // ";:" on a US keyboard
inline constexpr uint32_t OemPlus = 0xBB;
inline constexpr uint32_t OemComma = 0xBC;
inline constexpr uint32_t OemMinus = 0xBD;
inline constexpr uint32_t OemPeriod = 0xBE;
inline constexpr uint32_t Oem2 = 0xBF;  // "/?"
inline constexpr uint32_t Oem3 = 0xC0;  // "`~"
inline constexpr uint32_t Oem4 = 0xDB;  // "[{"
inline constexpr uint32_t Oem5 = 0xDC;  // "\|"
inline constexpr uint32_t Oem6 = 0xDD;  // "]}"
inline constexpr uint32_t Oem7 = 0xDE;  // "'\""

}  // namespace ov::vk
