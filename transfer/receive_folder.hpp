#pragma once
// Where the host saves the files a viewer sends: the user's Downloads folder unless the user
// names another. Paths are UTF-8.

#include <string>

namespace ov {

// The user's Downloads folder: FOLDERID_Downloads on Windows; on Linux $XDG_DOWNLOAD_DIR when
// it is an absolute path, else $HOME/Downloads. Empty when the system names none. Does not
// create it (makeFolder does, when a file arrives).
std::string userDownloadsFolder();

// The Linux rule on its own, for the given environment values (null: not set).
std::string downloadsFolderFrom(const char* xdgDownloadDir, const char* home);

// Creates folder when it is missing, with its missing parents; true when it is a folder
// afterwards.
bool makeFolder(const std::string& folder);

// name inside folder, with the platform's separator between them.
std::string pathInFolder(const std::string& folder, const std::string& name);

}  // namespace ov
