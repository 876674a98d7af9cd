// finishHandshake on arbitrary replies from a fixed client key: only DecodeError (from the
// envelope decoder) and HandshakeError may come out.
#include <cstdint>

#include "crypto/handshake.hpp"
#include "crypto/x25519.hpp"
#include "wire/decode_error.hpp"
#include "wire/wire_message.hpp"

namespace {

ov::EphemeralKeyPair fixedClient() {
    ov::EphemeralKeyPair pair;
    for (size_t i = 0; i < 32; ++i)
        pair.secret[i] = static_cast<uint8_t>(0x40 + i);
    pair.publicKey = ov::x25519Base(pair.secret);
    return pair;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ov::EphemeralKeyPair client = fixedClient();
    try {
        const ov::WireMessage reply = ov::decodeWireMessage(data, size);
        if (reply.type != static_cast<uint8_t>(ov::WireType::HandshakeReply))
            return 0;
        for (const char* expected : {"", "CSM7NBFRCA"}) {
            try {
                (void)ov::finishHandshake(client, reply, expected);
            } catch (const ov::HandshakeError&) {
            }
        }
    } catch (const ov::DecodeError&) {
    }
    return 0;
}
