#pragma once
// What a drop on a window (WM_DROPFILES) carries: the files to send, as UTF-8 paths, and the
// folders among them, which are not sent. User-interface thread.

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace ovwin {

struct DroppedFiles {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};

// Reads every path of the drop, in its order. Leaves the handle to the caller (DragFinish).
DroppedFiles droppedFiles(HDROP drop);

// The message a dropped folder gets: "report is a folder: only files can be sent".
std::string folderNotSentText(const std::string& path);

}  // namespace ovwin
