#include "net/path.hpp"

#include "net/endpoint_text.hpp"

namespace ov {

std::string describePath(const Path& path) {
    return (path.relay ? "relay via " : "direct ") + formatEndpoint(path.endpoint);
}

}  // namespace ov
