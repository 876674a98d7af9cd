#pragma once
// The four-byte header shared by envelope datagrams and session packets: "OV", version, type.

#include <cstddef>
#include <cstdint>

#include "wire/byte_codec.hpp"
#include "wire/decode_error.hpp"

namespace ov {

constexpr uint8_t kMagic0 = 0x4F;  // 'O'
constexpr uint8_t kMagic1 = 0x56;  // 'V'
constexpr uint8_t kWireVersion = 1;
constexpr size_t kHeaderSize = 4;  // magic, version, type

// Checks the header in the fixed order both decoders share (a length test before each
// byte, so a short datagram with bad magic reports the magic) and returns the type byte.
// Throws DecodeError: "truncated", "bad magic" or "bad version".
inline uint8_t readHeaderType(const uint8_t* data, size_t size) {
    if (size < 2)
        throw DecodeError("truncated");
    if (data[0] != kMagic0 || data[1] != kMagic1)
        throw DecodeError("bad magic");
    if (size < 3)
        throw DecodeError("truncated");
    if (data[2] != kWireVersion)
        throw DecodeError("bad version");
    if (size < kHeaderSize)
        throw DecodeError("truncated");
    return data[3];
}

// True when the datagram is long enough for a header and carries the magic and version.
inline bool hasValidHeader(const uint8_t* data, size_t size) {
    return size >= kHeaderSize && data[0] == kMagic0 && data[1] == kMagic1 &&
           data[2] == kWireVersion;
}

template <class Writer>
void putHeader(Writer& w, uint8_t type) {
    w.putU8(kMagic0);
    w.putU8(kMagic1);
    w.putU8(kWireVersion);
    w.putU8(type);
}

}  // namespace ov
