// base64Decode on arbitrary text: it accepts only the canonical form, so whatever decodes
// must encode back to the very same text; and any bytes must survive encode then decode.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "signal/base64.hpp"

using ov::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto bytes = ov::base64Decode(text)) {
        require(ov::base64Encode(*bytes) == text, "a decoded text is not canonical");
        require(bytes->size() * 4 <= text.size() * 3, "decoded more bytes than the text holds");
    }
    const auto back = ov::base64Decode(ov::base64Encode(std::span(data, size)));
    require(back && back->size() == size && std::equal(back->begin(), back->end(), data),
            "bytes do not survive encode and decode");
    return 0;
}
