#pragma once
// What the Windows media tests ask of the system they run on. Test code only.

#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "media/win/check_hr.hpp"

namespace ovwin {

// Wine's ntdll exports its version; Windows' does not.
inline bool runningUnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether text is exactly what checkHr throws for a failure of step, with some code.
inline bool isCheckHrText(std::string_view text, std::string_view step) {
    const std::string head = std::string(step) + " failed (0x";
    constexpr size_t kDigits = 8;
    if (text.size() != head.size() + kDigits + 1 || text.substr(0, head.size()) != head)
        return false;
    const std::string digits(text.substr(head.size(), kDigits));
    const int32_t code = int32_t(std::strtoul(digits.c_str(), nullptr, 16));
    return ov::hrFailureText(step, code) == text;
}

}  // namespace ovwin
