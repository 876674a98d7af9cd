#include "signal/signal_message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/ed25519.hpp"
#include "signal/base64.hpp"

namespace ov {
namespace {

using Strings = std::vector<std::string>;

TEST(SignalMessageBuilders, ExactTexts) {
    Key32 pub{};
    pub.fill(0xFF);
    Signature64 sig{};
    struct Case {
        std::string built;
        std::string text;
    };
    const Case cases[] = {
        {makeChallenge("n0nce"), R"({"nonce":"n0nce","type":"challenge"})"},
        {makeAuth(pub, sig), R"({"pub":"//////////////////////////////////////////8=","sig":")" +
                                 std::string(86, 'A') + R"(==","type":"auth"})"},
        {makeReady(), R"({"type":"ready"})"},
        {makeOffer(9223372036854775807ull, {"1.2.3.4:5", "10.0.0.2:9000"}),
         R"({"candidates":["1.2.3.4:5","10.0.0.2:9000"],"nonce":"9223372036854775807","type":"offer"})"},
        {makeForwardedOffer("42", "7", {}),
         R"({"candidates":[],"nonce":"7","sid":"42","type":"offer"})"},
        {makeAnswer("42", {"8.8.8.8:1"}),
         R"({"candidates":["8.8.8.8:1"],"sid":"42","type":"answer"})"},
        {makeClientAnswer({"8.8.8.8:1"}), R"({"candidates":["8.8.8.8:1"],"type":"answer"})"},
        {makeError(kSignalErrorRateLimited), R"({"code":"rate-limited","type":"error"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.built, c.text);
    }
}

TEST(SignalMessageBuilders, TextIsEscaped) {
    EXPECT_EQ(makeChallenge("a\"b"), R"({"nonce":"a\"b","type":"challenge"})");
}

TEST(SignalType, FromTheTypeMember) {
    struct Case {
        const char* text;
        SignalType type;
    };
    const Case cases[] = {
        {R"({"type":"challenge"})", SignalType::Challenge},
        {R"({"type":"auth"})", SignalType::Auth},
        {R"({"type":"ready"})", SignalType::Ready},
        {R"({"type":"offer"})", SignalType::Offer},
        {R"({"type":"answer"})", SignalType::Answer},
        {R"({"type":"error"})", SignalType::Error},
        {R"({"type":"Ready"})", SignalType::Unknown},
        {R"({"type":"bye"})", SignalType::Unknown},
        {R"({"type":1})", SignalType::Unknown},
        {R"({})", SignalType::Unknown},
        {R"(["type","ready"])", SignalType::Unknown},
        {"not json", SignalType::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signalType(parseJson(c.text)), c.type) << c.text;
    }
    EXPECT_EQ(toString(SignalType::Answer), "answer");
    EXPECT_EQ(toString(SignalType::Unknown), "unknown");
}

TEST(SignalAuthMessage, LabelThenIdThenNonce) {
    const std::vector<uint8_t> expected = {'O', 'V', 'W', 'S', 'C', 'S', 'M', '7',
                                           'N', 'B', 'F', 'R', 'C', 'A', 'x', 'y'};
    EXPECT_EQ(signalAuthMessage("CSM7NBFRCA", "xy"), expected);
    EXPECT_EQ(signalAuthMessage("CSM7NBFRCA", "").size(), 14u);
}

TEST(SignalSignedAuth, ThreeMembersWhoseSignatureVerifies) {
    Key32 seed{};
    seed.fill(0x5A);
    const Key32 pub = ed25519PublicKey(seed);
    const std::string id = "CSM7NBFRCA";
    for (const std::string nonce : {"Zm9vYmFyYmF6cXV4", "", "a\"b\\c"}) {
        const Json auth = parseJson(makeSignedAuth(seed, pub, id, nonce));
        ASSERT_EQ(auth.members.size(), 3u);
        EXPECT_EQ(signalType(auth), SignalType::Auth);
        const std::string pubText = signalString(auth, "pub");
        const std::string sigText = signalString(auth, "sig");
        ASSERT_EQ(pubText.size(), 44u);
        EXPECT_TRUE(pubText.ends_with("=") && !pubText.ends_with("=="));
        ASSERT_EQ(sigText.size(), 88u);
        EXPECT_TRUE(sigText.ends_with("=="));
        auto read = readAuth(auth);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->publicKey, pub);
        // Over "OVWS", the ID and the nonce; a missing nonce signs label and ID alone.
        std::string signedText = "OVWS" + id + nonce;
        EXPECT_TRUE(ed25519Verify(pub, reinterpret_cast<const uint8_t*>(signedText.data()),
                                  signedText.size(), read->signature));
        signedText += "x";
        EXPECT_FALSE(ed25519Verify(pub, reinterpret_cast<const uint8_t*>(signedText.data()),
                                   signedText.size(), read->signature));
    }
}

TEST(SignalMessageReaders, Challenge) {
    EXPECT_EQ(readChallenge(parseJson(makeChallenge("abc"))).nonce, "abc");
    EXPECT_EQ(readChallenge(parseJson(R"({"type":"challenge"})")).nonce, "");
    EXPECT_EQ(readChallenge(parseJson(R"({"type":"challenge","nonce":5})")).nonce, "");
}

TEST(SignalMessageReaders, AuthRoundTripsAndRefusesWrongSizes) {
    Key32 pub{};
    Signature64 sig{};
    for (size_t i = 0; i < pub.size(); ++i) {
        pub[i] = static_cast<uint8_t>(i);
    }
    for (size_t i = 0; i < sig.size(); ++i) {
        sig[i] = static_cast<uint8_t>(255 - i);
    }
    auto auth = readAuth(parseJson(makeAuth(pub, sig)));
    ASSERT_TRUE(auth.has_value());
    EXPECT_EQ(auth->publicKey, pub);
    EXPECT_EQ(auth->signature, sig);

    const std::string goodPub = base64Encode(pub);
    const std::string goodSig = base64Encode(sig);
    const std::string bad[] = {
        R"({"type":"auth"})",
        R"({"type":"auth","pub":")" + goodPub + R"("})",
        R"({"type":"auth","sig":")" + goodSig + R"("})",
        R"({"type":"auth","pub":")" + goodSig + R"(","sig":")" + goodSig + R"("})",
        R"({"type":"auth","pub":")" + goodPub + R"(","sig":")" + goodPub + R"("})",
        R"({"type":"auth","pub":")" + goodPub.substr(0, 43) + R"(","sig":")" + goodSig + R"("})",
        R"({"type":"auth","pub":1,"sig":")" + goodSig + R"("})",
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(readAuth(parseJson(text)).has_value()) << text;
    }
}

TEST(SignalMessageReaders, ClientOffer) {
    auto offer = readOffer(parseJson(makeOffer(12345, {"1.2.3.4:5"})));
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->nonce, "12345");
    EXPECT_EQ(offer->candidates, Strings{"1.2.3.4:5"});
    EXPECT_FALSE(readOffer(parseJson(R"({"type":"offer","nonce":""})")).has_value());
    EXPECT_FALSE(readOffer(parseJson(R"({"type":"offer","nonce":12345})")).has_value());
    auto bare = readOffer(parseJson(R"({"type":"offer","nonce":"1"})"));
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->candidates.empty());
}

TEST(SignalMessageReaders, ForwardedOffer) {
    auto offer = readForwardedOffer(
        parseJson(makeForwardedOffer("s1", "9223372036854775807", {"a", "1.2.3.4:5"})));
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->sid, "s1");
    EXPECT_EQ(offer->nonce, 9223372036854775807ull);
    EXPECT_EQ(offer->candidates, (Strings{"a", "1.2.3.4:5"}));

    const char* refused[] = {
        R"({"type":"offer","nonce":"1"})",          R"({"type":"offer","sid":"","nonce":"1"})",
        R"({"type":"offer","sid":"s","nonce":""})",
        R"({"type":"offer","sid":"s","nonce":1})",  // a numeric nonce is not taken
        R"({"type":"offer","sid":7,"nonce":"1"})",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(readForwardedOffer(parseJson(text)).has_value()) << text;
    }
    // Read as strtoull reads it.
    EXPECT_EQ(readForwardedOffer(parseJson(R"({"sid":"s","nonce":"12ab"})"))->nonce, 12u);
    EXPECT_EQ(readForwardedOffer(parseJson(R"({"sid":"s","nonce":"x"})"))->nonce, 0u);
}

TEST(SignalMessageReaders, Answers) {
    auto answer = readAnswer(parseJson(makeAnswer("s9", {"5.6.7.8:9"})));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->sid, "s9");
    EXPECT_EQ(answer->candidates, Strings{"5.6.7.8:9"});
    EXPECT_FALSE(readAnswer(parseJson(R"({"type":"answer","candidates":[]})")).has_value());

    EXPECT_EQ(readClientAnswer(parseJson(R"({"type":"answer","sid":"x","candidates":["a",1]})")),
              Strings{"a"});
    EXPECT_TRUE(readClientAnswer(parseJson(R"({"type":"answer"})")).empty());
}

TEST(SignalMessageReaders, ErrorCode) {
    EXPECT_EQ(readErrorCode(parseJson(makeError(kSignalErrorHostGone))), "host-gone");
    EXPECT_EQ(readErrorCode(parseJson(R"({"type":"error","code":3})")), "");
    EXPECT_EQ(readErrorCode(parseJson(R"({"type":"error"})")), "");
}

}  // namespace
}  // namespace ov
