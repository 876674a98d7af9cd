#pragma once
// Text on the Windows clipboard as CF_UNICODETEXT. The program's side is UTF-8 with "\n" line
// ends; the clipboard's is UTF-16 with "\r\n". The thread of the owner window.

#include <windows.h>

#include <optional>
#include <string>

namespace ovwin {

// How often, and how far apart, a clipboard held by another program is tried again.
constexpr int kClipboardOpenTries = 10;
constexpr DWORD kClipboardRetryMs = 10;

// Puts the UTF-16 text, with its terminating zero, on the clipboard for owner (which becomes
// the clipboard's owner). False, and nothing changed, when the clipboard cannot be opened.
bool writeClipboardUtf16(HWND owner, const std::wstring& text, int tries = 1);
// UTF-8 text as CF_UNICODETEXT, its "\n" as "\r\n"; tries again while another program holds
// the clipboard.
bool writeClipboardText(HWND owner, const std::string& utf8);
// The clipboard's CF_UNICODETEXT as UTF-8 with "\n" line ends (a lone surrogate stays
// ill-formed, see ov::utf8FromUtf16); nothing when it holds no text or stays busy.
std::optional<std::string> readClipboardText(HWND owner);

}  // namespace ovwin
