/*
 * Checks text handling for IPv4 endpoints from tables of input and expected result. The strict
 * parser must use up the whole text and is paired with the formatter for a round trip. The
 * resolver also takes host names and is more lenient: a missing, empty, zero or non-numeric port
 * falls back to the caller's default. Both must refuse a string that goes on after an embedded
 * NUL.
 */
#include "net/endpoint_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace ov {
namespace {

// The first octet lands in the top byte, so ip(10, 0, 0, 5) is 0x0A000005. Nothing is masked: an
// octet above 255 would spill into its neighbour.
constexpr uint32_t ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

TEST(FormatEndpoint, DottedAddressColonPort) {
    struct Case {
        Endpoint endpoint;
        const char* text;
    };
    const Case cases[] = {
        {{ip(10, 0, 0, 5), 9000}, "10.0.0.5:9000"},
        {{0, 0}, "0.0.0.0:0"},
        {{ip(192, 168, 1, 20), 9000}, "192.168.1.20:9000"},
        {{ip(255, 255, 255, 255), 65535}, "255.255.255.255:65535"},
        {{ip(1, 2, 3, 4), 7}, "1.2.3.4:7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatEndpoint(c.endpoint), c.text);
        // Formatting and parsing share one row, so the canonical text must survive the trip in
        // both directions.
        EXPECT_EQ(parseEndpoint(c.text), c.endpoint) << c.text;
    }
}

TEST(ParseEndpoint, Accepts) {
    struct Case {
        const char* text;
        Endpoint endpoint;
    };
    const Case cases[] = {
        {"10.0.0.5:9000", {ip(10, 0, 0, 5), 9000}},
        {"10.0.0.5:0", {ip(10, 0, 0, 5), 0}},
        {"0.0.0.0:65535", {0, 65535}},
        {" 10.0.0.5:9000", {ip(10, 0, 0, 5), 9000}},     // white space before a number
        {"10.\t0.0. 5: 9000", {ip(10, 0, 0, 5), 9000}},  // ... before any number
        {"010.0.0.005:09000", {ip(10, 0, 0, 5), 9000}},  // decimal, not octal
        {"0000000000001.2.3.4:5", {ip(1, 2, 3, 4), 5}},  // long but small
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseEndpoint(c.text), c.endpoint) << c.text;
    }
}

TEST(ParseEndpoint, Rejects) {
    const char* cases[] = {
        "10.0.0.5",        // no port
        "10.0.0.5:",       // empty port
        "10.0.0.256:1",    // octet above 255
        "10.0.0.5:70000",  // port above 65535
        "10.0.0.5:65536",
        "10.0.0.5:9000x",  // trailing text
        "10.0.0.5:9000 ",  // trailing space
        "10.0.0.5:9000:1",
        "10.0.0:9000",      // three numbers
        "10.0.0.5.6:9000",  // five numbers
        "10.0.0 .5:9000",   // space before a separator
        "10..0.5:9000",       "a.b.c.d:1",  "",
        "4294967296.0.0.1:5",  // would wrap to 0 in a 32-bit scan
        "1.2.3.4:4294967297", "-1.2.3.4:5", "1.2.3.4:+5", "[1.2.3.4]:5",
    };
    for (const char* text : cases) {
        EXPECT_FALSE(parseEndpoint(text).has_value()) << text;
    }
    // The explicit length 11 covers the nine characters of the address and port, the NUL and the
    // x. A parser that stopped at the NUL would see a valid endpoint.
    EXPECT_FALSE(parseEndpoint(std::string("1.2.3.4:5\0x", 11)).has_value()) << "embedded NUL";
}

TEST(ResolveEndpoint, AddressesWithAndWithoutPort) {
    struct Case {
        const char* text;
        uint16_t defaultPort;
        Endpoint endpoint;
    };
    const Case cases[] = {
        {"192.168.1.7", 9000, {ip(192, 168, 1, 7), 9000}},
        {"192.168.1.7:5000", 9000, {ip(192, 168, 1, 7), 5000}},
        {"192.168.1.7:", 9000, {ip(192, 168, 1, 7), 9000}},   // empty port: default
        {"192.168.1.7:0", 9000, {ip(192, 168, 1, 7), 9000}},  // port 0: default
        {"192.168.1.7:65535", 9000, {ip(192, 168, 1, 7), 65535}},
        {"192.168.1.7:5000abc", 9000, {ip(192, 168, 1, 7), 5000}},  // digits up to a non-digit
        {"192.168.1.7:abc", 21116, {ip(192, 168, 1, 7), 21116}},    // no digits: default
        {"10.0.0.1", 3478, {ip(10, 0, 0, 1), 3478}},
        {"localhost", 21116, {ip(127, 0, 0, 1), 21116}},
        {"localhost:3478", 9000, {ip(127, 0, 0, 1), 3478}},
    };
    for (const auto& c : cases) {
        ResolvedEndpoint r = resolveEndpoint(c.text, c.defaultPort);
        EXPECT_TRUE(r.ok) << c.text;
        EXPECT_EQ(r.endpoint, c.endpoint) << c.text;
    }
}

TEST(ResolveEndpoint, FailuresGiveZeroEndpoint) {
    const char* cases[] = {
        "192.168.1.7:70000",  // port above 65535
        "192.168.1.7:99999999999999999999",
        "no-such-host.invalid",  // reserved never to resolve
        "no-such-host.invalid:9000",
        "",
        ":9000",       // no host
        "[::1]:9000",  // IPv6 literals are not supported
    };
    for (const char* text : cases) {
        ResolvedEndpoint r = resolveEndpoint(text, 9000);
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.endpoint, Endpoint{}) << text;
    }
    // 14 counts nine address characters, the NUL and four more. Cut at the NUL, the text would
    // resolve.
    EXPECT_FALSE(resolveEndpoint(std::string("127.0.0.1\0evil", 14), 9000).ok) << "embedded NUL";
}

}  // namespace
}  // namespace ov
