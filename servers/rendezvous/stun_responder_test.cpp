#include "servers/rendezvous/stun_responder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "net/stun.hpp"

namespace ov {
namespace {

// RFC 5769 2.2, "Sample IPv4 Response": transaction ID and XOR-MAPPED-ADDRESS of
// 192.0.2.1:32853 (its SOFTWARE, MESSAGE-INTEGRITY and FINGERPRINT are left out).
const StunTransactionId kRfcTransaction = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34,
                                           0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};
const Endpoint kRfcMapped{0xC0000201, 32853};

TEST(StunResponder, AnswersWithXorMappedAddress) {
    const StunRequest request = makeStunRequest(kRfcTransaction);
    const auto answer = answerStunRequest(request.bytes.data(), request.bytes.size(), kRfcMapped);
    ASSERT_TRUE(answer);
    const std::vector<uint8_t> want = {
        0x01, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xa4, 0x42,  // success, length 12, cookie
        0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae,
        0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xa1, 0x47, 0xe1, 0x12, 0xa6, 0x43,  // RFC bytes
    };
    EXPECT_EQ(std::vector<uint8_t>(answer->begin(), answer->end()), want);
    EXPECT_EQ(parseStunResponse(answer->data(), answer->size(), kRfcTransaction), kRfcMapped);
}

TEST(StunResponder, RequestAttributesAreAllowed) {
    StunRequest request = makeStunRequest(kRfcTransaction);
    std::vector<uint8_t> withSoftware(request.bytes.begin(), request.bytes.end());
    withSoftware[3] = 8;
    withSoftware.insert(withSoftware.end(), {0x80, 0x22, 0x00, 0x03, 'o', 'v', '1', 0});
    EXPECT_TRUE(answerStunRequest(withSoftware.data(), withSoftware.size(), kRfcMapped));
}

TEST(StunResponder, SilentForAnythingButABindingRequest) {
    const StunRequest request = makeStunRequest(kRfcTransaction);
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
    };
    const Case cases[] = {
        {"success response", [](Bytes& b) { b[0] = 0x01, b[1] = 0x01; }},
        {"indication", [](Bytes& b) { b[1] = 0x11; }},
        {"wrong cookie", [](Bytes& b) { b[7] = 0x43; }},
        {"classic STUN without the cookie", [](Bytes& b) { b[4] = 0; }},
        {"length beyond the datagram", [](Bytes& b) { b[3] = 4; }},
        {"bytes beyond the length", [](Bytes& b) { b.push_back(0); }},
        {"length not a multiple of 4",
         [](Bytes& b) {
             b[3] = 2, b.insert(b.end(), {0, 0});
         }},
        {"shorter than a header", [](Bytes& b) { b.pop_back(); }},
    };
    for (const Case& c : cases) {
        Bytes bytes(request.bytes.begin(), request.bytes.end());
        c.spoil(bytes);
        EXPECT_FALSE(answerStunRequest(bytes.data(), bytes.size(), kRfcMapped)) << c.name;
    }
}

}  // namespace
}  // namespace ov
