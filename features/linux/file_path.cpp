#include "features/file_path.hpp"

namespace ov {

std::FILE* openPath(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

bool removePath(const std::string& path) {
    return std::remove(path.c_str()) == 0;
}

}  // namespace ov
