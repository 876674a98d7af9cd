#include "wire/byte_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ov {

void ByteReader::need(size_t n) const {
    if (size_ - pos_ < n)
        throw DecodeError("truncated");
}

void ByteReader::copyOut(uint8_t* out, size_t n) {
    need(n);
    if (n)
        std::memcpy(out, data_ + pos_, n);
    pos_ += n;
}

uint8_t ByteReader::readU8() {
    need(1);
    return data_[pos_++];
}

uint16_t ByteReader::readU16() {
    need(2);
    uint16_t v = uint16_t(data_[pos_] << 8 | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}

uint32_t ByteReader::readU32() {
    need(4);
    const uint8_t* p = data_ + pos_;
    pos_ += 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint64_t ByteReader::readU64() {
    need(8);
    uint64_t hi = readU32();
    return hi << 32 | readU32();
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

void ByteWriter::putU16(uint16_t v) {
    buf_.push_back(uint8_t(v >> 8));
    buf_.push_back(uint8_t(v));
}

void ByteWriter::putU32(uint32_t v) {
    uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    buf_.insert(buf_.end(), b, b + 4);
}

void ByteWriter::putU64(uint64_t v) {
    putU32(uint32_t(v >> 32));
    putU32(uint32_t(v));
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
