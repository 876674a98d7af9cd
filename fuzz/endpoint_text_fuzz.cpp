// The texts that peers and users hand over as addresses and IDs: candidate endpoints from the
// signaling server and typed host IDs. parseEndpoint must accept only what formatEndpoint
// writes back to an equal endpoint; normalizeHostId must be idempotent and formatHostId must
// only add the one dash to a ten-character ID.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "crypto/host_id.hpp"
#include "net/endpoint_text.hpp"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "endpoint text: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const std::optional<ov::Endpoint> endpoint = ov::parseEndpoint(text)) {
        const std::string written = ov::formatEndpoint(*endpoint);
        const std::optional<ov::Endpoint> again = ov::parseEndpoint(written);
        require(again && *again == *endpoint, "a parsed endpoint does not survive its text");
        require(written.size() <= text.size(), "the text of an endpoint grew");
    }
    const std::string id = ov::normalizeHostId(text);
    require(ov::normalizeHostId(id) == id, "normalising twice changes the ID");
    require(id.find_first_of("- ") == std::string::npos, "a dash or space is left");
    const std::string shown = ov::formatHostId(id);
    require(shown.size() == id.size() + (id.size() == 10 ? 1 : 0), "display form of wrong size");
    require(ov::normalizeHostId(shown) == id, "the display form does not normalise back");
    return 0;
}
