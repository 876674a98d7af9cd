// openPacket on arbitrary datagrams with a fixed key: it must never throw or read out of
// bounds. The input also drives a sender through arbitrary sequence numbers, and every
// verdict of the replay window is checked against a plain model of it.
#include <cstdint>
#include <cstdlib>
#include <set>

#include "crypto/secure_channel.hpp"

namespace {

ov::SessionKeys fixedKeys() {
    ov::SessionKeys keys;
    for (size_t i = 0; i < 32; ++i) {
        keys.clientToHost[i] = static_cast<uint8_t>(i);
        keys.hostToClient[i] = static_cast<uint8_t>(0xA0 + i);
    }
    return keys;
}

// Accepts a sequence number unless it was accepted before or is 64 or more below the highest.
struct WindowModel {
    std::set<uint64_t> accepted;
    bool accept(uint64_t s) {
        if (!accepted.empty() && *accepted.rbegin() > s &&
            *accepted.rbegin() - s >= ov::kReplayWindowSize)
            return false;
        return accepted.insert(s).second;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ov::SessionKeys keys = fixedKeys();
    ov::SecureChannel host = ov::SecureChannel::forHost(keys);
    (void)ov::openPacket(host, data, size);

    // Each further 8 bytes name the next sequence number to seal and deliver.
    ov::SecureChannel client = ov::SecureChannel::forClient(keys);
    ov::SecureChannel receiver = ov::SecureChannel::forHost(keys);
    WindowModel model;
    for (size_t at = 0; at + 8 <= size && at < 8 * 64; at += 8) {
        uint64_t s = 0;
        for (size_t i = 0; i < 8; ++i)
            s = (s << 8) | data[at + i];
        client.sendCounter = s;
        const ov::Bytes datagram = ov::sealPacket(client, {data + at, 8});
        if (ov::openPacket(receiver, datagram).has_value() != model.accept(s))
            std::abort();
    }
    return 0;
}
