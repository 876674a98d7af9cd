#pragma once
// An Introduce with more endpoints than the encoder writes (it stops at 8): what a spoofing
// sender can put on the wire, up to 255.

#include <cstdint>
#include <vector>

#include "wire/byte_codec.hpp"
#include "wire/wire_message.hpp"

namespace ov::test {

// forHost: for the host (naming the client), or for the client (naming the host).
inline Bytes longIntroduce(uint64_t token, const Endpoint& named,
                           const std::vector<Endpoint>& listed, bool forHost = true) {
    WireMessage m;
    m.type = uint8_t(WireType::Introduce);
    m.token = token;
    m.forHost = forHost;
    m.endpoint = named;
    Bytes head = encodeWireMessage(m);
    head.pop_back();  // the empty list's count
    ByteWriter w(head.size() + 1 + listed.size() * kEndpointSize);
    w.putBytes(head);
    w.putU8(uint8_t(listed.size()));
    for (const Endpoint& e : listed)
        w.putEndpoint(e);
    return w.take();
}

}  // namespace ov::test
