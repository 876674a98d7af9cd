// decodeWireMessage on arbitrary bytes: only DecodeError may escape, and a decoded message
// must survive encode and decode again unchanged, apart from the endpoint-list cap.
#include <cstdio>
#include <cstdlib>

#include "wire/wire_message.hpp"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "wire message round trip: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int peeked = ov::peekWireType(data, size);
    ov::WireMessage first;
    try {
        first = ov::decodeWireMessage(data, size);
    } catch (const ov::DecodeError&) {
        return 0;
    }
    require(peeked == first.type, "peekWireType disagrees with the decoder");
    ov::Bytes bytes = ov::encodeWireMessage(first);
    if (first.type == uint8_t(ov::WireType::Sealed))
        require(bytes == ov::Bytes(data, data + size), "Sealed is not kept whole");
    ov::WireMessage second;
    try {
        second = ov::decodeWireMessage(bytes);
    } catch (const ov::DecodeError& e) {
        require(false, e.what());
    }
    // The reader takes any endpoint count; the writer keeps the first eight.
    ov::WireMessage expected = first;
    if (expected.endpoints.size() > ov::kMaxEndpointList)
        expected.endpoints.resize(ov::kMaxEndpointList);
    require(second == expected, "second decode differs");
    require(ov::encodeWireMessage(second) == bytes, "second encoding differs");
    return 0;
}
