#include "wire/wire_message.hpp"

#include <algorithm>

namespace ov {
namespace {

constexpr size_t kReserveSlack = 128;  // header and fixed fields of every wire type

// Introduce's side byte: 0 addresses the host, anything else the client.
constexpr uint8_t kSideHost = 0;
constexpr uint8_t kSideClient = 1;

bool isWireType(uint8_t type) {
    return (type >= uint8_t(WireType::Register) && type <= uint8_t(WireType::Probe)) ||
           (type >= uint8_t(WireType::HandshakeHello) && type <= uint8_t(WireType::Sealed));
}

}  // namespace

WireMessage decodeWireMessage(const uint8_t* data, size_t size) {
    uint8_t type = readHeaderType(data, size);
    if (!isWireType(type))
        throw DecodeError("unknown wire type");
    WireMessage m;
    m.type = type;
    ByteReader r(data, size, kHeaderSize);
    switch (WireType(type)) {
        case WireType::Register:
            m.hostId = r.readHostIdField();
            m.identityKey = r.readFixed<32>();
            m.timestamp = r.readU64();
            m.signature = r.readFixed<64>();
            m.endpoints = r.readEndpointList();
            break;
        case WireType::PublicEndpoint:
            m.endpoint = r.readEndpoint();
            break;
        case WireType::Connect:
            m.hostId = r.readHostIdField();
            m.token = r.readU64();
            m.endpoints = r.readEndpointList();
            break;
        case WireType::Introduce:
            m.token = r.readU64();
            m.forHost = r.readU8() == kSideHost;
            m.endpoint = r.readEndpoint();
            m.endpoints = r.readEndpointList();
            break;
        case WireType::ServerError:
            m.errorCode = r.readU8();
            break;
        case WireType::Relay:
            m.token = r.readU64();
            m.data = r.readRest();
            break;
        case WireType::Probe:
            m.token = r.readU64();
            m.isReply = r.readBool();
            m.probeTime = r.readU64();
            break;
        case WireType::HandshakeHello:
            m.ephemeralKey = r.readFixed<32>();
            break;
        case WireType::HandshakeReply:
            m.ephemeralKey = r.readFixed<32>();
            m.identityKey = r.readFixed<32>();
            m.signature = r.readFixed<64>();
            break;
        case WireType::Sealed:
            // Opened whole by the secure channel, which authenticates the header too.
            m.data.assign(data, data + size);
            break;
    }
    return m;
}

Bytes encodeWireMessage(const WireMessage& m) {
    if (m.type == uint8_t(WireType::Sealed))
        return m.data;
    ByteWriter w(m.data.size() + kEndpointSize * std::min(m.endpoints.size(), kMaxEndpointList) +
                 kReserveSlack);
    putHeader(w, m.type);
    switch (WireType(m.type)) {
        case WireType::Register:
            w.putHostIdField(m.hostId);
            w.putBytes(m.identityKey);
            w.putU64(m.timestamp);
            w.putBytes(m.signature);
            w.putEndpointList(m.endpoints);
            break;
        case WireType::PublicEndpoint:
            w.putEndpoint(m.endpoint);
            break;
        case WireType::Connect:
            w.putHostIdField(m.hostId);
            w.putU64(m.token);
            w.putEndpointList(m.endpoints);
            break;
        case WireType::Introduce:
            w.putU64(m.token);
            w.putU8(m.forHost ? kSideHost : kSideClient);
            w.putEndpoint(m.endpoint);
            w.putEndpointList(m.endpoints);
            break;
        case WireType::ServerError:
            w.putU8(m.errorCode);
            break;
        case WireType::Relay:
            w.putU64(m.token);
            w.putBytes(m.data);
            break;
        case WireType::Probe:
            w.putU64(m.token);
            w.putBool(m.isReply);
            w.putU64(m.probeTime);
            break;
        case WireType::HandshakeHello:
            w.putBytes(m.ephemeralKey);
            break;
        case WireType::HandshakeReply:
            w.putBytes(m.ephemeralKey);
            w.putBytes(m.identityKey);
            w.putBytes(m.signature);
            break;
        case WireType::Sealed:
            break;  // returned above
    }
    return w.take();
}

int peekWireType(const uint8_t* data, size_t size) {
    return hasValidHeader(data, size) ? data[3] : -1;
}

}  // namespace ov
