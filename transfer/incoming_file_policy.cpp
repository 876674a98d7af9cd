#include "transfer/incoming_file_policy.hpp"

#include <utility>

#include "transfer/receive_folder.hpp"
#include "transfer/transfer_name.hpp"

namespace ov {
namespace {

std::string offerText(const std::string& name, uint64_t size) {
    return "file \"" + name + "\" (" + std::to_string(size) + " bytes)";
}

IncomingFileChoice refusal(const std::string& name, uint64_t size, const std::string& why) {
    return {{}, "refused " + offerText(name, size) + ": " + why};
}

// The engine hands over sanitised names; anything else must not reach a path.
bool isSingleComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

IncomingFilePolicy::IncomingFilePolicy(bool acceptFiles, std::string folder)
    : acceptFiles_(acceptFiles), folder_(std::move(folder)) {}

IncomingFileChoice IncomingFilePolicy::choose(const std::string& name, uint64_t size,
                                              bool controlAllowed) const {
    if (!acceptFiles_)
        return refusal(name, size, "receiving files is off");
    if (!controlAllowed)
        return refusal(name, size, "control is not allowed");
    if (!isSingleComponent(name))
        return refusal(name, size, "not a usable file name");
    if (folder_.empty())
        return refusal(name, size, "no folder to receive into");
    if (!makeFolder(folder_))
        return refusal(name, size, "cannot create the folder " + folder_);
    return {pathInFolder(folder_, name), "receiving " + offerText(name, size) + " into " + folder_};
}

std::string IncomingFilePolicy::arrivalText(const std::string& path) const {
    return "Received " + std::string(transferBaseName(path)) + " in " + folder_;
}

}  // namespace ov
