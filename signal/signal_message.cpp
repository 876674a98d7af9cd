#include "signal/signal_message.hpp"

#include <cstdlib>

#include "crypto/ed25519.hpp"
#include "signal/base64.hpp"

namespace ov {

namespace {

struct TypeName {
    SignalType type;
    std::string_view name;
};

constexpr TypeName kTypeNames[] = {
    {SignalType::Challenge, "challenge"}, {SignalType::Auth, "auth"},
    {SignalType::Ready, "ready"},         {SignalType::Offer, "offer"},
    {SignalType::Answer, "answer"},       {SignalType::Error, "error"},
};

Json typeMember(SignalType type) {
    return Json(toString(type));
}

}  // namespace

SignalType signalType(const Json& message) {
    const Json& type = message.get("type");
    if (type.kind != Json::Kind::String) {
        return SignalType::Unknown;
    }
    for (const TypeName& entry : kTypeNames) {
        if (type.text == entry.name) {
            return entry.type;
        }
    }
    return SignalType::Unknown;
}

std::string_view toString(SignalType type) {
    for (const TypeName& entry : kTypeNames) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    return "unknown";
}

std::vector<uint8_t> signalAuthMessage(std::string_view hostId, std::string_view nonce) {
    std::string text;
    text.reserve(kSignalAuthLabel.size() + hostId.size() + nonce.size());
    text.append(kSignalAuthLabel).append(hostId).append(nonce);
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string makeChallenge(std::string_view nonce) {
    return Json::object({{"type", typeMember(SignalType::Challenge)}, {"nonce", Json(nonce)}})
        .dump();
}

std::string makeAuth(const Key32& publicKey, const Signature64& signature) {
    return Json::object({{"type", typeMember(SignalType::Auth)},
                         {"pub", Json(base64Encode(publicKey))},
                         {"sig", Json(base64Encode(signature))}})
        .dump();
}

std::string makeSignedAuth(const Key32& seed, const Key32& publicKey, std::string_view hostId,
                           std::string_view nonce) {
    const std::vector<uint8_t> bytes = signalAuthMessage(hostId, nonce);
    return makeAuth(publicKey, ed25519Sign(seed, bytes.data(), bytes.size()));
}

std::string makeReady() {
    return Json::object({{"type", typeMember(SignalType::Ready)}}).dump();
}

std::string makeOffer(uint64_t nonce, const std::vector<std::string>& candidates) {
    // Decimal text: a JSON number, being a double, holds only 53 bits exactly.
    return Json::object({{"type", typeMember(SignalType::Offer)},
                         {"nonce", Json(std::to_string(nonce))},
                         {"candidates", jsonStringArray(candidates)}})
        .dump();
}

std::string makeForwardedOffer(std::string_view sid, std::string_view nonce,
                               const std::vector<std::string>& candidates) {
    return Json::object({{"type", typeMember(SignalType::Offer)},
                         {"sid", Json(sid)},
                         {"nonce", Json(nonce)},
                         {"candidates", jsonStringArray(candidates)}})
        .dump();
}

std::string makeAnswer(std::string_view sid, const std::vector<std::string>& candidates) {
    return Json::object({{"type", typeMember(SignalType::Answer)},
                         {"sid", Json(sid)},
                         {"candidates", jsonStringArray(candidates)}})
        .dump();
}

std::string makeClientAnswer(const std::vector<std::string>& candidates) {
    return Json::object({{"type", typeMember(SignalType::Answer)},
                         {"candidates", jsonStringArray(candidates)}})
        .dump();
}

std::string makeError(std::string_view code) {
    return Json::object({{"type", typeMember(SignalType::Error)}, {"code", Json(code)}}).dump();
}

std::string signalString(const Json& message, std::string_view key) {
    const Json& value = message.get(key);
    return value.kind == Json::Kind::String ? value.text : std::string();
}

SignalChallenge readChallenge(const Json& message) {
    return {signalString(message, "nonce")};
}

std::optional<SignalAuth> readAuth(const Json& message) {
    auto publicKey = base64DecodeFixed<32>(signalString(message, "pub"));
    auto signature = base64DecodeFixed<64>(signalString(message, "sig"));
    if (!publicKey || !signature) {
        return std::nullopt;
    }
    return SignalAuth{*publicKey, *signature};
}

std::optional<SignalOffer> readOffer(const Json& message) {
    SignalOffer offer{signalString(message, "nonce"), jsonStringList(message, "candidates")};
    if (offer.nonce.empty()) {
        return std::nullopt;
    }
    return offer;
}

std::optional<SignalForwardedOffer> readForwardedOffer(const Json& message) {
    std::string sid = signalString(message, "sid");
    std::string nonce = signalString(message, "nonce");
    if (sid.empty() || nonce.empty()) {
        return std::nullopt;
    }
    const uint64_t value = std::strtoull(nonce.c_str(), nullptr, 10);
    return SignalForwardedOffer{std::move(sid), value, jsonStringList(message, "candidates")};
}

std::optional<SignalAnswer> readAnswer(const Json& message) {
    SignalAnswer answer{signalString(message, "sid"), jsonStringList(message, "candidates")};
    if (answer.sid.empty()) {
        return std::nullopt;
    }
    return answer;
}

std::vector<std::string> readClientAnswer(const Json& message) {
    return jsonStringList(message, "candidates");
}

std::string readErrorCode(const Json& message) {
    return signalString(message, "code");
}

}  // namespace ov
