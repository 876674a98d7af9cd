#include "wire/video_frame.hpp"

#include <algorithm>
#include <stdexcept>

#include "wire/xor_parity.hpp"

namespace ov {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr size_t kNalLengthField = 4;
constexpr size_t kMaxParameterSets = 255;        // the count is one byte
constexpr size_t kMaxParameterSetBytes = 65535;  // each length is 16 bits
constexpr size_t kMaxFragments = 65535;          // fragment indices are 16 bits

void putStartCode(Bytes& out) {
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
}

}  // namespace

Bytes serializeFrame(const EncodedFrame& frame) {
    // More sets, or a longer set, than the fields can count would shift every later byte, so
    // the writer cuts them as it cuts any list or string: the result always parses back.
    const size_t sets = std::min(frame.parameterSets.size(), kMaxParameterSets);
    size_t total = 1 + frame.data.size();
    for (size_t i = 0; i < sets; ++i)
        total += 2 + std::min(frame.parameterSets[i].size(), kMaxParameterSetBytes);

    ByteWriter w(total);
    w.putU8(uint8_t(sets));
    for (size_t i = 0; i < sets; ++i) {
        const Bytes& set = frame.parameterSets[i];
        const size_t n = std::min(set.size(), kMaxParameterSetBytes);
        w.putU16(uint16_t(n));
        w.putBytes(set.data(), n);
    }
    w.putBytes(frame.data);
    return w.take();
}

EncodedFrame parseFrame(const uint8_t* data, size_t size) {
    ByteReader r(data, size);
    EncodedFrame frame;
    const size_t sets = r.readU8();
    frame.parameterSets.reserve(sets);
    for (size_t i = 0; i < sets; ++i) {
        const size_t n = r.readU16();
        frame.parameterSets.push_back(r.readBytes(n));
    }
    frame.data = r.readRest();
    return frame;
}

Bytes toAnnexB(const EncodedFrame& frame) {
    Bytes out;
    size_t total = frame.data.size();
    for (const Bytes& set : frame.parameterSets)
        total += sizeof kStartCode + set.size();
    out.reserve(total);  // each 4-byte length becomes a 4-byte start code

    for (const Bytes& set : frame.parameterSets) {
        putStartCode(out);
        out.insert(out.end(), set.begin(), set.end());
    }
    const uint8_t* p = frame.data.data();
    size_t left = frame.data.size();
    while (left >= kNalLengthField) {
        const size_t n = loadBigEndian32(p);
        p += kNalLengthField;
        left -= kNalLengthField;
        if (n > left)
            break;  // a unit cut short is of no use to the decoder
        putStartCode(out);
        out.insert(out.end(), p, p + n);
        p += n;
        left -= n;
    }
    return out;
}

std::vector<IndexedPacket> fragmentFrame(uint32_t frameId, uint8_t codec, bool keyframe,
                                         int fecGroup, uint64_t captureTime, uint64_t encodeTime,
                                         uint64_t sendTime, std::span<const uint8_t> payload,
                                         size_t fragmentSize) {
    const size_t size = payload.size();
    const size_t g = size_t(std::clamp(fecGroup, 0, 255));
    if (size > 0 && fragmentSize == 0)
        throw std::length_error("frame too large");
    const size_t n = size == 0 ? 1 : (size + fragmentSize - 1) / fragmentSize;
    // With parity the indices run up to n + ceil(n / g) - 1, which n * 2 < 65535 keeps in 16 bits.
    if (g > 0 ? n * 2 >= kMaxFragments : n > kMaxFragments)
        throw std::length_error("frame too large");

    Packet packet;
    packet.type = uint8_t(PacketType::VideoFragment);
    VideoHeader& h = packet.video;
    h.frameId = frameId;
    h.fragmentCount = uint16_t(n);
    h.codec = codec;
    h.keyframe = keyframe;
    h.fecGroup = uint8_t(g);
    h.captureTime = captureTime;
    h.encodeTime = encodeTime;
    h.sendTime = sendTime;

    std::vector<IndexedPacket> out;
    out.reserve(totalFragments(uint32_t(n), uint32_t(g)));
    Bytes parity(g > 0 ? fragmentSize : 0, 0);
    uint16_t lengths = 0;

    for (size_t i = 0; i < n; ++i) {
        const size_t begin = i * fragmentSize;
        const size_t end = std::min(begin + fragmentSize, size);
        const auto piece = payload.subspan(begin, end - begin);
        h.fragmentIndex = uint16_t(i);
        packet.payload.assign(piece.begin(), piece.end());
        out.push_back({h.fragmentIndex, encodePacket(packet)});
        if (g == 0)
            continue;

        xorInto(parity, piece);
        lengths ^= uint16_t(piece.size());
        if (i % g == g - 1 || i == n - 1) {
            h.fragmentIndex = uint16_t(n + i / g);
            packet.payload.resize(kParityLengthField);
            storeBigEndian(packet.payload.data(), lengths, kParityLengthField);
            packet.payload.insert(packet.payload.end(), parity.begin(), parity.end());
            out.push_back({h.fragmentIndex, encodePacket(packet)});
            std::fill(parity.begin(), parity.end(), uint8_t(0));
            lengths = 0;
        }
    }
    return out;
}

}  // namespace ov
