#pragma once
// A drop as the shell makes it for WM_DROPFILES: a DROPFILES header followed by the paths in
// UTF-16, each ending in a zero, and one zero more, in movable global memory.

#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <vector>

namespace ovwin::test {

// The receiver of WM_DROPFILES frees it with DragFinish; null when memory runs out.
inline HDROP makeDropHandle(const std::vector<std::wstring>& paths) {
    size_t units = 1;  // the closing zero
    for (const std::wstring& path : paths)
        units += path.size() + 1;
    HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + units * sizeof(wchar_t));
    if (memory == nullptr)
        return nullptr;
    auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    auto* text = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(header) + sizeof(DROPFILES));
    for (const std::wstring& path : paths) {
        std::memcpy(text, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
        text += path.size() + 1;
    }
    *text = L'\0';
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

}  // namespace ovwin::test
