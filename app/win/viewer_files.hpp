#pragma once
// Files dropped on a viewer window go to its host: each file is offered, a folder is named in
// a warning box (only files can be sent), and a file that fails is named in a warning box
// too. Progress and results show in the window's title. User-interface thread.

#include <windows.h>

#include <shellapi.h>

#include <string>

class ViewerCore;

namespace ovwin {

// The title's middle part between the target and the statistics line: the last file text.
std::wstring titleWithFileText(const std::wstring& title, const std::wstring& fileText);

// WM_DROPFILES: sends every file of the drop through viewer (none when it is null) and
// finishes the drop.
void sendDroppedFiles(HWND window, HDROP drop, ViewerCore* viewer);

// A file that could not be sent: a warning box the user answers; the window stays.
void showFileFailure(HWND window, const std::wstring& text);

}  // namespace ovwin
