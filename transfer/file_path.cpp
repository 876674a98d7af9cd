#include "transfer/file_path.hpp"

#include <filesystem>

namespace ov {

std::optional<uint64_t> freeSpaceFor(const std::string& path) {
    std::filesystem::path folder =
        std::filesystem::path(std::u8string(path.begin(), path.end())).parent_path();
    if (folder.empty()) {
        folder = ".";
    }
    std::error_code error;
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (error || space.available == static_cast<std::uintmax_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(space.available);
}

}  // namespace ov
