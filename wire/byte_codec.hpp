#pragma once
// Big-endian read cursor and append-only writer behind every datagram.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/decode_error.hpp"
#include "wire/endpoint.hpp"

namespace ov {

using Bytes = std::vector<uint8_t>;

constexpr size_t kHostIdFieldSize = 10;  // host-ID field: 10 bytes, space padded
constexpr size_t kEndpointSize = 6;      // IPv4 address + port
constexpr size_t kMaxEndpointList = 8;   // writer caps endpoint lists at 8

// Reads from a borrowed buffer; positions count from the start of the whole datagram.
// Every read checks the remaining length first and throws DecodeError("truncated").
class ByteReader {
  public:
    ByteReader(const uint8_t* data, size_t size, size_t position = 0)
        : data_(data), size_(size), pos_(position) {}
    explicit ByteReader(std::span<const uint8_t> bytes, size_t position = 0)
        : ByteReader(bytes.data(), bytes.size(), position) {}

    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    uint64_t readU64();
    float readF32();  // IEEE-754 bit pattern in a 32-bit integer
    bool readBool() { return readU8() != 0; }
    Bytes readBytes(size_t n);
    template <size_t N>
    std::array<uint8_t, N> readFixed() {
        std::array<uint8_t, N> out;
        copyOut(out.data(), N);
        return out;
    }
    Bytes readRest();
    std::string readString8();
    std::string readString16();
    std::string readHostIdField();
    Endpoint readEndpoint();
    std::vector<Endpoint> readEndpointList();

    // Borrowed view of the next n bytes (no copy), for hot paths that copy on their own terms.
    std::span<const uint8_t> view(size_t n);
    std::span<const uint8_t> viewRest();

    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    size_t size() const { return size_; }

  private:
    void need(size_t n) const;
    void copyOut(uint8_t* out, size_t n);

    const uint8_t* data_;
    size_t size_;
    size_t pos_;
};

// Append-only byte vector; never fails on content, cuts strings and lists to their maximums.
class ByteWriter {
  public:
    ByteWriter() = default;
    explicit ByteWriter(size_t reserve) { buf_.reserve(reserve); }

    void putU8(uint8_t v) { buf_.push_back(v); }
    void putU16(uint16_t v);
    void putU32(uint32_t v);
    void putU64(uint64_t v);
    void putF32(float v);
    void putBool(bool v) { buf_.push_back(v ? 1 : 0); }
    void putBytes(const uint8_t* data, size_t n) { buf_.insert(buf_.end(), data, data + n); }
    void putBytes(std::span<const uint8_t> bytes) { putBytes(bytes.data(), bytes.size()); }
    void putString8(std::string_view s, size_t max);
    void putString16(std::string_view s, size_t max);
    void putHostIdField(std::string_view id);
    void putEndpoint(const Endpoint& e);
    void putEndpointList(const std::vector<Endpoint>& list);

    const Bytes& bytes() const { return buf_; }
    Bytes take() { return std::move(buf_); }
    size_t size() const { return buf_.size(); }

  private:
    Bytes buf_;
};

}  // namespace ov
