// parseJson on arbitrary bytes; whatever parses must survive dump -> parse -> dump unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "signal/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ov::Json value = ov::parseJson(text);
    const std::string written = value.dump();
    const ov::Json again = ov::parseJson(written);
    if (again.dump() != written) {
        std::abort();
    }
    // Equal as values too, unless a NaN (never equal to itself) sits somewhere inside.
    if (written.find("nan") == std::string::npos && !(again == value)) {
        std::abort();
    }
    return 0;
}
