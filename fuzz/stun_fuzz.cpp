// parseStunResponse on arbitrary bytes, with the transaction ID the datagram itself carries
// (so the attribute walk is reached) and with a fixed one; and the STUN responder's answer to
// the same bytes, which must parse back to the sender it was made for.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/stun.hpp"
#include "servers/rendezvous/stun_responder.hpp"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "stun: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ov::StunTransactionId carried{};
    if (size >= ov::kStunHeaderSize) {
        std::memcpy(carried.data(), data + 8, carried.size());
    }
    (void)ov::parseStunResponse(data, size, carried);
    (void)ov::parseStunResponse(data, size, ov::StunTransactionId{});

    const ov::Endpoint from{0xC6336407, 40000};  // 198.51.100.7
    if (const auto answer = ov::answerStunRequest(data, size, from)) {
        require(ov::parseStunResponse(answer->data(), answer->size(), carried) == from,
                "the responder's answer does not parse to its sender");
    }
    return 0;
}
