#include "crypto/hkdf_sha256.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "crypto/test_hex.hpp"

namespace ov {
namespace {

using testing::toHex;

std::vector<uint8_t> counting(uint8_t first, size_t size) {
    std::vector<uint8_t> out(size);
    std::iota(out.begin(), out.end(), first);
    return out;
}

struct HkdfCase {
    const char* name;
    std::vector<uint8_t> ikm, salt, info;
    size_t length;
    const char* okm;
};

// RFC 5869 appendix A.1 to A.3 (A.3: empty salt and info).
const HkdfCase kCases[] = {
    {"A.1", std::vector<uint8_t>(22, 0x0b), counting(0x00, 13), counting(0xf0, 10), 42,
     "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
    {"A.2", counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82,
     "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e59"
     "0e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
    {"A.3",
     std::vector<uint8_t>(22, 0x0b),
     {},
     {},
     42,
     "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
};

TEST(HkdfSha256, Rfc5869) {
    for (const auto& c : kCases) {
        EXPECT_EQ(toHex(hkdfSha256(c.ikm, c.salt, c.info, c.length)), c.okm) << c.name;
    }
}

TEST(HkdfSha256, ExtractGivesTheRfc5869PseudoRandomKeyAndExpandTheOutput) {
    // The PRK of each RFC 5869 appendix A case (A.1 to A.3).
    const char* const prks[] = {"077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
                                "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
                                "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04"};
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const HkdfCase& c = kCases[i];
        const Digest32 prk = hkdfSha256Extract(c.ikm, c.salt);
        EXPECT_EQ(toHex(prk), prks[i]) << c.name;
        EXPECT_EQ(toHex(hkdfSha256Expand(prk, c.info, c.length)), c.okm) << c.name;
    }
}

TEST(HkdfSha256, EmptySaltEqualsThirtyTwoZeroBytes) {
    std::vector<uint8_t> ikm = counting(1, 32), info = counting(9, 10);
    EXPECT_EQ(hkdfSha256(ikm, {}, info, 32),
              hkdfSha256(ikm, std::vector<uint8_t>(32, 0), info, 32));
}

TEST(HkdfSha256, LengthsAreExactAndPrefixesOfEachOther) {
    std::vector<uint8_t> ikm = counting(1, 32), salt = counting(2, 32), info = counting(3, 10);
    std::vector<uint8_t> longest = hkdfSha256(ikm, salt, info, kHkdfMaxLength);
    ASSERT_EQ(longest.size(), kHkdfMaxLength);
    for (size_t length : {size_t(0), size_t(1), size_t(31), size_t(32), size_t(33), size_t(64),
                          size_t(100), kHkdfMaxLength - 1}) {
        std::vector<uint8_t> out = hkdfSha256(ikm, salt, info, length);
        ASSERT_EQ(out.size(), length);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), longest.begin())) << length;
    }
}

TEST(HkdfSha256, MoreThan255BlocksIsRefused) {
    EXPECT_THROW(hkdfSha256({1}, {}, {}, kHkdfMaxLength + 1), std::length_error);
}

}  // namespace
}  // namespace ov
