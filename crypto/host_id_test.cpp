#include "crypto/host_id.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "crypto/random.hpp"

namespace ov {
namespace {

Key32 filled(uint8_t first, uint8_t step) {
    Key32 key;
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(first + step * i);
    return key;
}

// Expected IDs computed independently with Python's hashlib (SHA-256, top 50 bits).
TEST(HostId, DerivesKnownIds) {
    struct Case {
        Key32 publicKey;
        const char* id;
    };
    const Case cases[] = {
        {Key32{}, "CSM7NBFRCA"},
        {filled(1, 1), "NRGPRBQN4H"},  // 01 02 ... 20
        {filled(0xFF, 0), "NYB16XGFE9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(hostIdFromPublicKey(c.publicKey), c.id);
}

TEST(HostId, AllZeroKeyIsDisplayedWithADash) {
    EXPECT_EQ(formatHostId(hostIdFromPublicKey(Key32{})), "CSM7N-BFRCA");
}

TEST(HostId, FormatsOnlyTenCharacterTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"ABCDEFGHJK", "ABCDE-FGHJK"},  {"ABCDEFGHJ", "ABCDEFGHJ"},
        {"ABCDEFGHJKM", "ABCDEFGHJKM"}, {"", ""},
        {"ABCDE-FGHJ", "ABCDE--FGHJ"},  // ten characters of any kind get the dash
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(formatHostId(in), out) << in;
}

TEST(HostId, NormalisesTypedText) {
    const std::pair<std::string, std::string> cases[] = {
        {" csm7n-bfrca", "CSM7NBFRCA"},
        {"i0l-o", "1010"},
        {"u", "U"},  // outside the alphabet: kept, so it can never match
        {"  ab - cd  ", "ABCD"},
        {"a.b:c!", "A.B:C!"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalizeHostId(in), out) << in;
}

TEST(HostId, RandomKeysGiveCanonicalIdsWithoutAmbiguousLetters) {
    for (int i = 0; i < 4000; ++i) {
        Key32 key;
        randomBytes(key.data(), key.size());
        const std::string id = hostIdFromPublicKey(key);
        ASSERT_EQ(id.size(), kHostIdLength);
        ASSERT_EQ(id.find_first_of("ILOU"), std::string::npos) << id;
        ASSERT_EQ(id.find_first_not_of(kHostIdAlphabet), std::string::npos) << id;
        // What a user reads off the screen and types back (any case) finds the same host.
        ASSERT_EQ(normalizeHostId(formatHostId(id)), id);
        std::string lower = id;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        ASSERT_EQ(normalizeHostId(lower), id);
    }
}

}  // namespace
}  // namespace ov
