#pragma once
// UTF-8 to UTF-16 for typed text, as the Windows conversion without MB_ERR_INVALID_CHARS does
// it: every ill-formed sequence (its maximal valid prefix) becomes one U+FFFD, so hostile
// bytes type a visible replacement character instead of being dropped or misread. Pure.

#include <string>
#include <string_view>

namespace ov {

inline constexpr char16_t kReplacementCharacter = 0xFFFD;

std::u16string utf16FromUtf8(std::string_view text);

}  // namespace ov
