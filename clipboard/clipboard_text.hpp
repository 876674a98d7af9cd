#pragma once
// What clipboard text looks like between the two ends: UTF-8 with "\n" line ends. Windows
// keeps "\r\n" on its clipboard, so its side converts at the clipboard calls; the X selection
// and SDL carry the text as it is. Pure; any thread.

#include <string>
#include <string_view>

namespace ov {

// Well-formed UTF-8 (no overlong forms, surrogates or code points beyond U+10FFFF). A text
// that is not is never placed on a clipboard nor sent.
bool isValidUtf8(std::string_view text);

// UTF-16 (the Windows clipboard's form) as UTF-8. A lone surrogate becomes its three-byte
// form, which isValidUtf8 rejects, so a broken text is refused where every text is checked.
std::string utf8FromUtf16(std::u16string_view text);

// "\r\n" becomes "\n"; a lone "\r" stays.
std::string toLfLineEnds(std::string_view text);
// Every "\n" not already behind a "\r" becomes "\r\n".
std::string toCrLfLineEnds(std::string_view text);

}  // namespace ov
