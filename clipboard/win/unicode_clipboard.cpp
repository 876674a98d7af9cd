/*
 * Moves text to and from the clipboard as CF_UNICODETEXT. Writing turns line ends to "\r\n" and
 * then UTF-8 to UTF-16; reading undoes both in the reverse order. Both directions open the
 * clipboard through one retry loop and close it once they are done, since no other program can
 * open it meanwhile.
 */
#include "clipboard/win/unicode_clipboard.hpp"

#include <cstring>
#include <string_view>

#include "clipboard/clipboard_text.hpp"

namespace ovwin {
namespace {

bool openClipboard(HWND owner, int tries) {
    for (int i = 0; i < tries; ++i) {
        // Pauses only between tries: 10 tries at 10 ms block the calling thread for about 90 ms at
        // the least before giving up.
        if (i > 0)
            Sleep(kClipboardRetryMs);
        if (OpenClipboard(owner))
            return true;
    }
    return false;
}

std::wstring utf16FromUtf8(const std::string& utf8) {
    // MultiByteToWideChar treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty())
        return {};
    // The first call only measures. With an explicit byte count the result has no terminating
    // zero.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), length);
    return out;
}

}  // namespace

bool writeClipboardUtf16(HWND owner, const std::wstring& text, int tries) {
    if (!openClipboard(owner, tries))
        return false;  // busy: another program holds it
    // Frees the old contents and makes owner the clipboard's owner, which clipboardChanged relies
    // on to know its own text.
    EmptyClipboard();
    // One unit more for the terminating zero: "ab" takes 3 units, 6 bytes.
    const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    bool done = false;
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* target = GlobalLock(block)) {
            std::memcpy(target, text.c_str(), bytes);
            GlobalUnlock(block);
            // Once this succeeds the block belongs to the system and must not be freed here.
            done = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
        }
        if (!done)
            GlobalFree(block);  // the clipboard did not take it
    }
    CloseClipboard();
    return done;
}

bool writeClipboardText(HWND owner, const std::string& utf8) {
    return writeClipboardUtf16(owner, utf16FromUtf8(ov::toCrLfLineEnds(utf8)), kClipboardOpenTries);
}

std::optional<std::string> readClipboardText(HWND owner) {
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !openClipboard(owner, kClipboardOpenTries))
        return std::nullopt;
    std::optional<std::string> text;
    if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
        if (const auto* chars = static_cast<const char16_t*>(GlobalLock(data))) {
            // The block may be larger than the text; the text ends at its first zero.
            const size_t capacity = GlobalSize(data) / sizeof(char16_t);
            size_t length = 0;
            while (length < capacity && chars[length] != 0)
                ++length;
            text = ov::toLfLineEnds(ov::utf8FromUtf16(std::u16string_view(chars, length)));
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
    return text;
}

}  // namespace ovwin
