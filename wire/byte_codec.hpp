#pragma once
// Big-endian read cursor and append-only writer behind every datagram.

#include <array>
#include <cassert>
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

// Big-endian integers at p; compilers turn these patterns into one load or store (and a swap).
inline uint16_t loadBigEndian16(const uint8_t* p) {
    return uint16_t(p[0] << 8 | p[1]);
}
inline uint32_t loadBigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline uint64_t loadBigEndian64(const uint8_t* p) {
    return uint64_t(loadBigEndian32(p)) << 32 | loadBigEndian32(p + 4);
}
// Stores the low `width` bytes of v, most significant first.
inline void storeBigEndian(uint8_t* p, uint64_t v, size_t width) {
    for (size_t i = 0; i < width; ++i)
        p[i] = uint8_t(v >> (8 * (width - 1 - i)));
}

// Reads from a borrowed buffer; positions count from the start of the whole datagram.
// Every read checks the remaining length first and throws DecodeError("truncated").
class ByteReader {
  public:
    ByteReader(const uint8_t* data, size_t size, size_t position = 0)
        : data_(data), size_(size), pos_(position) {}
    explicit ByteReader(std::span<const uint8_t> bytes, size_t position = 0)
        : ByteReader(bytes.data(), bytes.size(), position) {}

    // Inline: they run for every field of every datagram.
    uint8_t readU8() { return *take(1); }
    uint16_t readU16() { return loadBigEndian16(take(2)); }
    uint32_t readU32() { return loadBigEndian32(take(4)); }
    uint64_t readU64() { return loadBigEndian64(take(8)); }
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
    void need(size_t n) const {
        if (size_ - pos_ < n)
            throwTruncated();
    }
    const uint8_t* take(size_t n) {
        need(n);
        const uint8_t* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    [[noreturn]] static void throwTruncated();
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
    void putBytes(const uint8_t* data, size_t n);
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

// A fixed-size run of big-endian fields built on the stack: hot fixed headers are gathered here
// and appended with one ByteWriter::putBytes. Once inlined, the offsets are constants and the
// stores merge, which per-field appends to a vector cannot do. Writing past N is a bug.
template <size_t N>
class FieldWriter {
  public:
    void putU8(uint8_t v) { *reserve(1) = v; }
    void putU16(uint16_t v) { storeBigEndian(reserve(2), v, 2); }
    void putU32(uint32_t v) { storeBigEndian(reserve(4), v, 4); }
    void putU64(uint64_t v) { storeBigEndian(reserve(8), v, 8); }
    void putBool(bool v) { putU8(v ? 1 : 0); }

    std::span<const uint8_t> bytes() const { return {buf_.data(), size_}; }

  private:
    uint8_t* reserve(size_t n) {
        assert(size_ + n <= N);
        uint8_t* p = buf_.data() + size_;
        size_ += n;
        return p;
    }
    std::array<uint8_t, N> buf_;
    size_t size_ = 0;
};

}  // namespace ov
