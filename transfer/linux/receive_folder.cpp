#include "transfer/receive_folder.hpp"

#include <cstdlib>

namespace ov {

std::string userDownloadsFolder() {
    return downloadsFolderFrom(std::getenv("XDG_DOWNLOAD_DIR"), std::getenv("HOME"));
}

}  // namespace ov
