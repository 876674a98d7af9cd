// decodePacket on arbitrary bytes: only DecodeError may escape, and a decoded packet must
// survive encode and decode again unchanged, apart from the caps that encoding applies. The
// rate-control packets, outside the catalogue, go through their own codec the same way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "wire/packet.hpp"
#include "wire/rate_feedback.hpp"

namespace {

void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "packet round trip: %s\n", what);
        std::abort();
    }
}

template <class T>
void cut(std::vector<T>& v, size_t max) {
    if (v.size() > max)
        v.resize(max);
}

void cut(std::string& s, size_t max) {
    if (s.size() > max)
        s.resize(max);
}

// What encoding a decoded packet keeps: the decoder accepts longer strings and lists than
// the encoder writes.
ov::Packet capped(ov::Packet p) {
    cut(p.input.text, ov::kMaxInputText);
    cut(p.pin, ov::kMaxPinBytes);
    cut(p.missing, ov::kMaxNackIndices);
    cut(p.transferName, ov::kMaxTransferName);
    cut(p.displays, ov::kMaxDisplays);
    for (ov::DisplayInfo& d : p.displays)
        cut(d.name, ov::kMaxDisplayName);
    cut(p.addresses, ov::kMaxWakeAddresses);
    cut(p.unlockText, ov::kMaxUnlockText);
    cut(p.deviceName, ov::kMaxDeviceName);
    cut(p.audioFormat.config, ov::kMaxAudioConfig);
    cut(p.windows, ov::kMaxWindows);
    for (ov::WindowInfo& w : p.windows) {
        cut(w.title, ov::kMaxWindowText);
        cut(w.application, ov::kMaxWindowText);
    }
    return p;
}

// Coordinates travel as bit patterns, so NaNs and -0.0 must come back bit for bit; operator==
// on floats would reject a NaN and accept -0.0 for 0.0.
bool sameRecord(ov::Packet a, ov::Packet b) {
    if (std::memcmp(&a.input.x, &b.input.x, sizeof(float)) != 0 ||
        std::memcmp(&a.input.y, &b.input.y, sizeof(float)) != 0)
        return false;
    a.input.x = a.input.y = b.input.x = b.input.y = 0;
    return a == b;
}

}  // namespace

template <class Decode, class Encode>
void roundTrip(std::span<const uint8_t> bytes, Decode decode, Encode encode) {
    decltype(decode(bytes)) first;
    try {
        first = decode(bytes);
    } catch (const ov::DecodeError&) {
        return;
    }
    const ov::Bytes again = encode(first);
    try {
        require(decode(again) == first, "rate packet: second decode differs");
    } catch (const ov::DecodeError& e) {
        require(false, e.what());
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    roundTrip(bytes, ov::decodeReceiverReport, ov::encodeReceiverReport);
    roundTrip(bytes, ov::decodeRateStatus, ov::encodeRateStatus);
    ov::Packet first;
    try {
        first = ov::decodePacket(data, size);
    } catch (const ov::DecodeError&) {
        return 0;
    }
    ov::Bytes encoded = ov::encodePacket(first);
    ov::Packet second;
    try {
        second = ov::decodePacket(encoded);
    } catch (const ov::DecodeError& e) {
        require(false, e.what());
    }
    require(sameRecord(second, capped(first)), "second decode differs");
    require(ov::encodePacket(second) == encoded, "second encoding differs");
    return 0;
}
