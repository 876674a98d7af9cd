#pragma once
// UTF-8 and UTF-16 at the window and file-name calls. Ill-formed input becomes U+FFFD (as
// MultiByteToWideChar and WideCharToMultiByte do without their strict flag): shown text is
// never dropped. Pure; any thread.

#include <string>
#include <string_view>

namespace ovwin {

std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

}  // namespace ovwin
