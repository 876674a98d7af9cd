#pragma once
// The signaling message catalogue: one JSON object per WebSocket text message, told apart by
// its "type". Builders return the compact text to send; readers take a parsed message whose
// type the caller has already dispatched on, and never throw.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/types.hpp"
#include "signal/json.hpp"

namespace ov {

enum class SignalType { Unknown, Challenge, Auth, Ready, Offer, Answer, Error };

// The "type" of a message; a missing, non-string or unknown type gives Unknown.
SignalType signalType(const Json& message);
std::string_view toString(SignalType type);

// Codes of "error" messages; any other code is shown to the user as it is.
constexpr std::string_view kSignalErrorOffline = "offline";
constexpr std::string_view kSignalErrorHostGone = "host-gone";
constexpr std::string_view kSignalErrorRateLimited = "rate-limited";

// The host signs "OVWS" + its 10-character ID + the challenge nonce's bytes.
constexpr std::string_view kSignalAuthLabel = "OVWS";
std::vector<uint8_t> signalAuthMessage(std::string_view hostId, std::string_view nonce);

// server -> host: {"nonce","type":"challenge"}
std::string makeChallenge(std::string_view nonce);
// host -> server: {"pub","sig","type":"auth"}, both standard padded Base64 (44 and 88 chars).
std::string makeAuth(const Key32& publicKey, const Signature64& signature);
// The host's answer to a challenge: signs "OVWS" + hostId + nonce with its identity seed.
std::string makeSignedAuth(const Key32& seed, const Key32& publicKey, std::string_view hostId,
                           std::string_view nonce);
// server -> host or client: {"type":"ready"}
std::string makeReady();
// client -> server: {"candidates","nonce","type":"offer"}; the 63-bit nonce as decimal text.
std::string makeOffer(uint64_t nonce, const std::vector<std::string>& candidates);
// server -> host: the client's offer with the server's exchange identifier "sid".
std::string makeForwardedOffer(std::string_view sid, std::string_view nonce,
                               const std::vector<std::string>& candidates);
// host -> server: {"candidates","sid","type":"answer"}
std::string makeAnswer(std::string_view sid, const std::vector<std::string>& candidates);
// server -> client: {"candidates","type":"answer"}
std::string makeClientAnswer(const std::vector<std::string>& candidates);
// server -> client: {"code","type":"error"}
std::string makeError(std::string_view code);

// A member's text when it is a String, else empty.
std::string signalString(const Json& message, std::string_view key);

struct SignalChallenge {
    std::string nonce;  // empty when missing or not a string
};
SignalChallenge readChallenge(const Json& message);

struct SignalAuth {
    Key32 publicKey{};
    Signature64 signature{};
};
// Nothing unless "pub" and "sig" are strings that decode to exactly 32 and 64 bytes.
std::optional<SignalAuth> readAuth(const Json& message);

// An offer as the client sends it (read by the server).
struct SignalOffer {
    std::string nonce;
    std::vector<std::string> candidates;
};
// Nothing unless "nonce" is a non-empty string.
std::optional<SignalOffer> readOffer(const Json& message);

// An offer as the host receives it.
struct SignalForwardedOffer {
    std::string sid;
    uint64_t nonce = 0;  // the decimal text as strtoull reads it
    std::vector<std::string> candidates;
};
// Nothing unless "sid" and "nonce" are non-empty strings (a numeric nonce is refused).
std::optional<SignalForwardedOffer> readForwardedOffer(const Json& message);

// An answer as the host sends it (read by the server).
struct SignalAnswer {
    std::string sid;
    std::vector<std::string> candidates;
};
// Nothing unless "sid" is a non-empty string.
std::optional<SignalAnswer> readAnswer(const Json& message);

// An answer as the client receives it: its candidates, other members ignored.
std::vector<std::string> readClientAnswer(const Json& message);

// The "code" of an error; empty when it is not a string.
std::string readErrorCode(const Json& message);

}  // namespace ov
