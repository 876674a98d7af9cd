#include "net/endpoint_text.hpp"

#include "net/sockaddr.hpp"

#include <cstdio>

#include "net/udp_socket.hpp"

namespace ov {

namespace {

constexpr uint32_t kMaxOctet = 255;
constexpr uint32_t kMaxPort = 65535;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Reads a run of decimal digits at pos; the value saturates just above limit, so a long
// number cannot wrap around into range. Returns false when there is no digit.
bool readDecimal(std::string_view s, size_t& pos, uint32_t limit, uint32_t& value) {
    size_t start = pos;
    value = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        value = value * 10 + uint32_t(s[pos] - '0');
        if (value > limit) {
            value = limit + 1;
        }
        ++pos;
    }
    return pos > start;
}

}  // namespace

std::string formatEndpoint(const Endpoint& e) {
    char text[sizeof "255.255.255.255:65535"];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", unsigned(e.address >> 24),
                  unsigned((e.address >> 16) & 0xFF), unsigned((e.address >> 8) & 0xFF),
                  unsigned(e.address & 0xFF), unsigned(e.port));
    return text;
}

std::optional<Endpoint> parseEndpoint(std::string_view text) {
    // The grammar of "%u.%u.%u.%u:%u" with nothing after the port, minus scanf's signs and
    // overflow wrap-around.
    constexpr char kSeparators[] = {'.', '.', '.', ':'};
    size_t pos = 0;
    uint32_t address = 0;
    for (int i = 0; i < 5; ++i) {
        while (pos < text.size() && isSpace(text[pos])) {
            ++pos;
        }
        const uint32_t limit = i < 4 ? kMaxOctet : kMaxPort;
        uint32_t value;
        if (!readDecimal(text, pos, limit, value) || value > limit) {
            return std::nullopt;
        }
        if (i == 4) {
            if (pos != text.size()) {
                return std::nullopt;
            }
            return Endpoint{address, uint16_t(value)};
        }
        address = (address << 8) | value;
        if (pos >= text.size() || text[pos] != kSeparators[i]) {
            return std::nullopt;
        }
        ++pos;
    }
    return std::nullopt;
}

ResolvedEndpoint resolveEndpoint(std::string_view text, uint16_t defaultPort) {
    ensureSocketLibrary();
    std::string_view host = text;
    uint16_t port = defaultPort;
    if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        host = text.substr(0, colon);
        size_t pos = colon + 1;
        uint32_t value = 0;
        readDecimal(text, pos, kMaxPort, value);
        if (value > kMaxPort) {
            return {};
        }
        if (value != 0) {
            port = uint16_t(value);
        }
    }
    // An empty name would list this machine's own addresses on Windows; a NUL would cut the
    // name short. Neither names a host.
    if (host.empty() || host.find('\0') != std::string_view::npos) {
        return {};
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (getaddrinfo(std::string(host).c_str(), nullptr, &hints, &results) != 0) {
        return {};
    }
    ResolvedEndpoint resolved;
    if (results != nullptr && results->ai_addr != nullptr && results->ai_family == AF_INET &&
        results->ai_addrlen >= sizeof(sockaddr_in)) {
        sockaddr_in sa;
        std::memcpy(&sa, results->ai_addr, sizeof sa);
        resolved = {Endpoint{fromSockaddr(sa).address, port}, true};
    }
    freeaddrinfo(results);
    return resolved;
}

}  // namespace ov
