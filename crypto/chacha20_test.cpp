#include "crypto/chacha20.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "crypto/chacha20_kernels.hpp"
#include "crypto/test_hex.hpp"

namespace ov {
namespace {

using testing::arrayFromHex;
using testing::fromText;
using testing::toHex;

Key32 countingKey() {
    Key32 key;
    std::iota(key.begin(), key.end(), uint8_t(0));
    return key;
}

struct BlockCase {
    const char* name;
    Key32 key;
    uint32_t counter;
    const char* nonce;
    const char* block;
};

// RFC 8439 2.3.2 and A.1 test vectors 1 and 2.
const BlockCase kBlocks[] = {
    {"2.3.2", countingKey(), 1, "000000090000004a00000000",
     "10f1e7e4d13b5915500fdd1fa32071c4c7d1f4c733c068030422aa9ac3d46c4ed2826446079faa0914c2d705d98b"
     "02a2b5129cd1de164eb9cbd083e8a2503c4e"},
    {"A.1 #1", Key32{}, 0, "000000000000000000000000",
     "76b8e0ada0f13d90405d6ae55386bd28bdd219b8a08ded1aa836efcc8b770dc7da41597c5157488d7724e03fb8d8"
     "4a376a43b8f41518a11cc387b669b2ee6586"},
    {"A.1 #2", Key32{}, 1, "000000000000000000000000",
     "9f07e7be5551387a98ba977c732d080dcb0f29a048e3656912c6533e32ee7aed29b721769ce64e43d57133b074d8"
     "39d531ed1f28510afb45ace10a1f4b794d6f"},
};

TEST(ChaCha20, BlockFunctionVectors) {
    for (const auto& c : kBlocks) {
        EXPECT_EQ(toHex(chacha20Block(c.key, c.counter, arrayFromHex<12>(c.nonce))), c.block)
            << "RFC 8439 " << c.name;
    }
}

TEST(ChaCha20, EncryptionVectorOnEveryKernel) {
    // RFC 8439 2.4.2: the sunscreen text from block 1.
    auto plaintext = fromText(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    const char* expected =
        "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dab"
        "cd62b3571639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806"
        "818ce91ab77937365af90bbf74a35be6b40b8eedf2785e42874d";
    Key32 key = countingKey();
    auto nonce = arrayFromHex<12>("000000000000004a00000000");
    std::vector<uint8_t> out(plaintext.size());
    chacha20Xor(key, 1, nonce, plaintext.data(), out.data(), out.size());
    EXPECT_EQ(toHex(out), expected);

    for (auto kernel : {chacha::Kernel::Scalar, chacha::Kernel::Sse2, chacha::Kernel::Avx2,
                        chacha::Kernel::Avx512}) {
        if (!chacha::supported(kernel)) {
            continue;
        }
        uint32_t state[chacha::kStateWords];
        chacha::initState(state, key.data(), 1, nonce.data());
        std::vector<uint8_t> viaKernel(plaintext.size());
        chacha::xorStream(kernel, state, plaintext.data(), viaKernel.data(), viaKernel.size());
        EXPECT_EQ(toHex(viaKernel), expected) << chacha::toString(kernel);
    }
}

class ChaCha20Kernels : public ::testing::TestWithParam<chacha::Kernel> {
  protected:
    void SetUp() override {
        if (!chacha::supported(GetParam())) {
            GTEST_SKIP() << chacha::toString(GetParam()) << " is not available on this CPU";
        }
    }
};

// Every vector path must give the scalar path's bytes, at every length around the block and
// group edges, with the counter carried on correctly into the next call.
TEST_P(ChaCha20Kernels, MatchScalarAtEveryLength) {
    std::mt19937 rng(20240611);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 1100; ++n) {
        lengths.push_back(n);
    }
    for (size_t n : {2047, 2048, 2049, 4096 + 63, 65536, 65536 + 1}) {
        lengths.push_back(n);
    }
    for (size_t n : lengths) {
        uint8_t key[32], nonce[12];
        for (auto& b : key)
            b = uint8_t(rng());
        for (auto& b : nonce)
            b = uint8_t(rng());
        uint32_t counter = rng();
        std::vector<uint8_t> in(n + 64);
        for (auto& b : in)
            b = uint8_t(rng());

        uint32_t reference[chacha::kStateWords], tested[chacha::kStateWords];
        chacha::initState(reference, key, counter, nonce);
        chacha::initState(tested, key, counter, nonce);
        std::vector<uint8_t> expected(n + 64), actual(n + 64);
        chacha::xorStream(chacha::Kernel::Scalar, reference, in.data(), expected.data(), n);
        chacha::xorStream(GetParam(), tested, in.data(), actual.data(), n);
        ASSERT_EQ(tested[chacha::kCounterWord], reference[chacha::kCounterWord]) << n;
        // A second call continues where the first stopped.
        chacha::xorStream(chacha::Kernel::Scalar, reference, in.data() + n, expected.data() + n,
                          64);
        chacha::xorStream(GetParam(), tested, in.data() + n, actual.data() + n, 64);
        ASSERT_EQ(actual, expected) << "length " << n;
    }
}

TEST_P(ChaCha20Kernels, InPlaceEqualsSeparateBuffers) {
    std::vector<uint8_t> data(3000);
    std::iota(data.begin(), data.end(), uint8_t(1));
    uint8_t key[32] = {7}, nonce[12] = {9};
    uint32_t a[chacha::kStateWords], b[chacha::kStateWords];
    chacha::initState(a, key, 5, nonce);
    chacha::initState(b, key, 5, nonce);
    std::vector<uint8_t> separate(data.size());
    chacha::xorStream(GetParam(), a, data.data(), separate.data(), data.size());
    chacha::xorStream(GetParam(), b, data.data(), data.data(), data.size());
    EXPECT_EQ(data, separate);
}

TEST_P(ChaCha20Kernels, CounterWrapsLikeScalar) {
    // Blocks 2^32 - 3 .. 2^32 + 36 wrap to 0 in every lane of every path.
    std::vector<uint8_t> zeros(40 * 64), expected(zeros.size()), actual(zeros.size());
    uint8_t key[32] = {1, 2, 3}, nonce[12] = {4, 5, 6};
    uint32_t a[chacha::kStateWords], b[chacha::kStateWords];
    chacha::initState(a, key, 0xfffffffd, nonce);
    chacha::initState(b, key, 0xfffffffd, nonce);
    chacha::xorStream(chacha::Kernel::Scalar, a, zeros.data(), expected.data(), zeros.size());
    chacha::xorStream(GetParam(), b, zeros.data(), actual.data(), zeros.size());
    EXPECT_EQ(actual, expected);
    Block64 wrapped = chacha20Block(Key32{1, 2, 3}, 0, Nonce12{4, 5, 6});
    EXPECT_TRUE(std::equal(wrapped.begin(), wrapped.end(), actual.begin() + 3 * 64));
}

INSTANTIATE_TEST_SUITE_P(AllPaths, ChaCha20Kernels,
                         ::testing::Values(chacha::Kernel::Scalar, chacha::Kernel::Sse2,
                                           chacha::Kernel::Avx2, chacha::Kernel::Avx512),
                         [](const auto& instance) {
                             return std::string(chacha::toString(instance.param));
                         });

}  // namespace
}  // namespace ov
