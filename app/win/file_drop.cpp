/*
 * Splits the paths of a shell drop into folders and everything else, asking for the attributes of
 * each path and keeping the drop's order within each list.
 */
#include "app/win/file_drop.hpp"

#include "base/win/wide_text.hpp"
#include "transfer/transfer_name.hpp"

namespace ovwin {

DroppedFiles droppedFiles(HDROP drop) {
    DroppedFiles dropped;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0)
            continue;
        // The length leaves out the closing zero, hence one character more; the resize trims it
        // again.
        std::wstring path(length + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
        const DWORD attributes = GetFileAttributesW(path.c_str());
        // A path whose attributes can't be read counts as a file.
        const bool folder =
            attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
        (folder ? dropped.folders : dropped.files).push_back(toUtf8(path));
    }
    return dropped;
}

std::string folderNotSentText(const std::string& path) {
    return std::string(ov::transferBaseName(path)) + " is a folder: only files can be sent";
}

}  // namespace ovwin
