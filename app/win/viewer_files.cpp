/*
 * Splits a drop into files for the viewer and folders for warning boxes, and builds the part of
 * the title that shows a file's progress.
 */
#include "app/win/viewer_files.hpp"

#include "app/viewer_core.hpp"
#include "app/win/app_context.hpp"
#include "app/win/file_drop.hpp"
#include "base/win/wide_text.hpp"

namespace ovwin {

std::wstring titleWithFileText(const std::wstring& title, const std::wstring& fileText) {
    return fileText.empty() ? title : title + toWide(kViewerTitleGap) + fileText;
}

void sendDroppedFiles(HWND window, HDROP drop, ViewerCore* viewer) {
    const DroppedFiles dropped = droppedFiles(drop);
    // dropped holds its own strings, so the handle can go before the null check and the early
    // return leaks nothing.
    DragFinish(drop);
    if (viewer == nullptr)
        return;
    for (const std::string& file : dropped.files)
        viewer->sendFile(file);
    for (const std::string& folder : dropped.folders)
        showFileFailure(window, toWide(folderNotSentText(folder)));
}

void showFileFailure(HWND window, const std::wstring& text) {
    MessageBoxW(window, text.c_str(), kProgramTitle, MB_OK | MB_ICONWARNING);
}

}  // namespace ovwin
