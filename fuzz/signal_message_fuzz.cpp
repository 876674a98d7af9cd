// Every message reader on arbitrary text; what a reader accepts, its builder writes back so
// that the same reader gives the same fields.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "signal/json.hpp"
#include "signal/signal_message.hpp"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ov;
    const Json message = parseJson(std::string(reinterpret_cast<const char*>(data), size));
    const SignalType type = signalType(message);
    check(type == SignalType::Unknown || message.kind == Json::Kind::Object);

    const SignalChallenge challenge = readChallenge(message);
    check(readChallenge(parseJson(makeChallenge(challenge.nonce))).nonce == challenge.nonce);

    if (auto auth = readAuth(message)) {
        auto back = readAuth(parseJson(makeAuth(auth->publicKey, auth->signature)));
        check(back && back->publicKey == auth->publicKey && back->signature == auth->signature);
    }
    if (auto offer = readOffer(message)) {
        auto forwarded = readForwardedOffer(
            parseJson(makeForwardedOffer("sid", offer->nonce, offer->candidates)));
        check(forwarded && forwarded->candidates == offer->candidates);
    }
    if (auto offer = readForwardedOffer(message)) {
        auto back = readOffer(parseJson(makeOffer(offer->nonce, offer->candidates)));
        check(back && back->candidates == offer->candidates);
    }
    if (auto answer = readAnswer(message)) {
        auto back = readAnswer(parseJson(makeAnswer(answer->sid, answer->candidates)));
        check(back && back->sid == answer->sid && back->candidates == answer->candidates);
        check(readClientAnswer(parseJson(makeClientAnswer(answer->candidates))) ==
              answer->candidates);
    }
    const std::string code = readErrorCode(message);
    check(readErrorCode(parseJson(makeError(code))) == code);
    return 0;
}
