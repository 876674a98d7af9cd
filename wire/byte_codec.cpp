#include "wire/byte_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ov {

void ByteReader::throwTruncated() {
    throw DecodeError("truncated");
}

void ByteReader::copyOut(uint8_t* out, size_t n) {
    need(n);
    if (n)
        std::memcpy(out, data_ + pos_, n);
    pos_ += n;
}

float ByteReader::readF32() {
    return std::bit_cast<float>(readU32());
}

Bytes ByteReader::readBytes(size_t n) {
    need(n);
    Bytes out(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
    return out;
}

Bytes ByteReader::readRest() {
    return readBytes(size_ - pos_);
}

std::span<const uint8_t> ByteReader::view(size_t n) {
    need(n);
    std::span<const uint8_t> out(data_ + pos_, n);
    pos_ += n;
    return out;
}

std::span<const uint8_t> ByteReader::viewRest() {
    return view(size_ - pos_);
}

std::string ByteReader::readString8() {
    size_t n = readU8();
    auto v = view(n);
    return std::string(v.begin(), v.end());
}

std::string ByteReader::readString16() {
    size_t n = readU16();
    auto v = view(n);
    return std::string(v.begin(), v.end());
}

std::string ByteReader::readHostIdField() {
    auto v = view(kHostIdFieldSize);
    return std::string(v.begin(), v.end());
}

Endpoint ByteReader::readEndpoint() {
    need(kEndpointSize);
    Endpoint e;
    e.address = readU32();
    e.port = readU16();
    return e;
}

std::vector<Endpoint> ByteReader::readEndpointList() {
    size_t n = readU8();
    std::vector<Endpoint> out;
    out.reserve(std::min(n, remaining() / kEndpointSize));
    for (size_t i = 0; i < n; ++i)
        out.push_back(readEndpoint());
    return out;
}

// Out of line: gcc 12 warns falsely (-Wstringop-overflow) on vector::insert inlined behind
// a reserve of a known size.
void ByteWriter::putBytes(const uint8_t* data, size_t n) {
    buf_.insert(buf_.end(), data, data + n);
}

void ByteWriter::putU16(uint16_t v) {
    uint8_t b[2];
    storeBigEndian(b, v, 2);
    putBytes(b, 2);
}

void ByteWriter::putU32(uint32_t v) {
    uint8_t b[4];
    storeBigEndian(b, v, 4);
    putBytes(b, 4);
}

void ByteWriter::putU64(uint64_t v) {
    uint8_t b[8];
    storeBigEndian(b, v, 8);
    putBytes(b, 8);
}

void ByteWriter::putF32(float v) {
    putU32(std::bit_cast<uint32_t>(v));
}

void ByteWriter::putString8(std::string_view s, size_t max) {
    size_t n = std::min({s.size(), max, size_t(0xFF)});
    putU8(uint8_t(n));
    putBytes(reinterpret_cast<const uint8_t*>(s.data()), n);
}

void ByteWriter::putString16(std::string_view s, size_t max) {
    size_t n = std::min({s.size(), max, size_t(0xFFFF)});
    putU16(uint16_t(n));
    putBytes(reinterpret_cast<const uint8_t*>(s.data()), n);
}

void ByteWriter::putHostIdField(std::string_view id) {
    size_t n = std::min(id.size(), kHostIdFieldSize);
    putBytes(reinterpret_cast<const uint8_t*>(id.data()), n);
    buf_.insert(buf_.end(), kHostIdFieldSize - n, uint8_t(' '));
}

void ByteWriter::putEndpoint(const Endpoint& e) {
    putU32(e.address);
    putU16(e.port);
}

void ByteWriter::putEndpointList(const std::vector<Endpoint>& list) {
    size_t n = std::min(list.size(), kMaxEndpointList);
    putU8(uint8_t(n));
    for (size_t i = 0; i < n; ++i)
        putEndpoint(list[i]);
}

}  // namespace ov
