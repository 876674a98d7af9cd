#pragma once
// The shared IPv4 endpoint type. Its text forms and name resolution live in net/endpoint_text.hpp.

#include <compare>
#include <cstdint>

namespace ov {

struct Endpoint {
    uint32_t address = 0;  // host order: 192.168.1.20 is 0xC0A80114
    uint16_t port = 0;

    friend auto operator<=>(const Endpoint&, const Endpoint&) = default;
    bool isZero() const { return address == 0 && port == 0; }
};

}  // namespace ov
