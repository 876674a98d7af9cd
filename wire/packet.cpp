#include "wire/packet.hpp"

#include <algorithm>

namespace ov {
namespace {

constexpr uint8_t kMaxPacketType = 25;   // of the contiguous base catalogue
constexpr uint8_t kMaxCodec = 2;         // 1 = H.264, 2 = accepted but never produced
constexpr uint8_t kMaxTransferKind = 2;  // 1 = clipboard text, 2 = file
constexpr uint8_t kMaxPowerCommand = 4;
constexpr size_t kReserveSlack = 64;  // header and fixed fields of every type but DeviceProof
constexpr size_t kVideoFieldsSize = kHeaderSize + 4 + 2 + 2 + 1 + 1 + 1 + 3 * 8;  // before the rest

// Fixed part of each list record; its strings add their bytes. Also bounds the reservation
// a decoder makes for an announced count by what the datagram can still hold.
constexpr size_t kDisplayRecordFixed = 4 + 2 + 2 + 1;
constexpr size_t kWindowRecordFixed = 4 + 1 + 1;

bool isKnownType(uint8_t type) {
    return (type >= 1 && type <= kMaxPacketType) ||
           (type >= uint8_t(PacketType::AudioRequest) && type <= uint8_t(PacketType::AudioData));
}

size_t capped(size_t n, size_t max) {
    return std::min(n, max);
}

// The bytes an encoding needs beyond kReserveSlack: rests, strings and lists after their
// caps, so that one reservation holds every packet.
size_t variableSize(const Packet& p) {
    switch (PacketType(p.type)) {
        case PacketType::VideoFragment:
        case PacketType::TransferData:
        case PacketType::HostData:
        case PacketType::AudioData:
            return p.payload.size();
        case PacketType::AudioFormat:
            return capped(p.audioFormat.config.size(), kMaxAudioConfig);
        case PacketType::Input:
            return capped(p.input.text.size(), kMaxInputText);
        case PacketType::Auth:
            return capped(p.pin.size(), kMaxPinBytes);
        case PacketType::Nack:
            return 2 * capped(p.missing.size(), kMaxNackIndices);
        case PacketType::TransferOffer:
            return capped(p.transferName.size(), kMaxTransferName);
        case PacketType::DisplayList: {
            size_t n = 0;
            for (size_t i = 0; i < capped(p.displays.size(), kMaxDisplays); ++i)
                n += kDisplayRecordFixed + capped(p.displays[i].name.size(), kMaxDisplayName);
            return n;
        }
        case PacketType::WakeInfo:
            return 4 * capped(p.addresses.size(), kMaxWakeAddresses);
        case PacketType::Unlock:
            return capped(p.unlockText.size(), kMaxUnlockText);
        case PacketType::DeviceProof:
            return p.devicePublicKey.size() + p.deviceSignature.size() +
                   capped(p.deviceName.size(), kMaxDeviceName);
        case PacketType::WindowList: {
            size_t n = 0;
            for (size_t i = 0; i < capped(p.windows.size(), kMaxWindows); ++i)
                n += kWindowRecordFixed + capped(p.windows[i].title.size(), kMaxWindowText) +
                     capped(p.windows[i].application.size(), kMaxWindowText);
            return n;
        }
        default:
            return 0;
    }
}

// index < totalFragments(count, group), without a division on the per-fragment path: a parity
// index count + k is valid when k < ceil(count / group), that is when k * group < count.
bool isFragmentIndex(uint32_t index, uint32_t count, uint32_t group) {
    if (count == 0)
        return false;
    if (index < count)
        return true;
    return group != 0 && (index - count) * group < count;  // at most 65535 * 255
}

void readVideo(ByteReader& r, Packet& p) {
    VideoHeader& v = p.video;
    v.frameId = r.readU32();
    v.fragmentIndex = r.readU16();
    v.fragmentCount = r.readU16();
    v.codec = r.readU8();
    if (v.codec == 0 || v.codec > kMaxCodec)
        throw DecodeError("codec");
    v.keyframe = r.readBool();
    v.fecGroup = r.readU8();
    if (!isFragmentIndex(v.fragmentIndex, v.fragmentCount, v.fecGroup))
        throw DecodeError("fragment index");
    v.captureTime = r.readU64();
    v.encodeTime = r.readU64();
    v.sendTime = r.readU64();
    p.payload = r.readRest();
}

// The fragment header is built on the stack and appended in one go: this runs for every
// datagram of the video stream.
void writeVideo(ByteWriter& w, const Packet& p) {
    const VideoHeader& v = p.video;
    FieldWriter<kVideoFieldsSize> f;
    putHeader(f, p.type);
    f.putU32(v.frameId);
    f.putU16(v.fragmentIndex);
    f.putU16(v.fragmentCount);
    f.putU8(v.codec);
    f.putBool(v.keyframe);
    f.putU8(v.fecGroup);
    f.putU64(v.captureTime);
    f.putU64(v.encodeTime);
    f.putU64(v.sendTime);
    w.putBytes(f.bytes());
    w.putBytes(p.payload);
}

void readInput(ByteReader& r, InputEvent& e) {
    e.kind = r.readU8();
    switch (InputKind(e.kind)) {
        case InputKind::Move:
        case InputKind::Wheel:  // x and y carry the wheel deltas
            e.x = r.readF32();
            e.y = r.readF32();
            return;
        case InputKind::Button:
            e.button = r.readU8();
            e.down = r.readBool();
            e.x = r.readF32();
            e.y = r.readF32();
            return;
        case InputKind::Key:
            e.key = r.readU16();
            e.down = r.readBool();
            e.modifiers = r.readU64();
            return;
        case InputKind::Text:
            e.text = r.readString16();
            return;
    }
    throw DecodeError("input kind");
}

void writeInput(ByteWriter& w, const InputEvent& e) {
    w.putU8(e.kind);
    switch (InputKind(e.kind)) {
        case InputKind::Move:
        case InputKind::Wheel:
            w.putF32(e.x);
            w.putF32(e.y);
            break;
        case InputKind::Button:
            w.putU8(e.button);
            w.putBool(e.down);
            w.putF32(e.x);
            w.putF32(e.y);
            break;
        case InputKind::Key:
            w.putU16(e.key);
            w.putBool(e.down);
            w.putU64(e.modifiers);
            break;
        case InputKind::Text:
            w.putString16(e.text, kMaxInputText);
            break;
    }
}

void readNack(ByteReader& r, Packet& p) {
    p.nackFrame = r.readU32();
    size_t count = r.readU16();
    ByteReader list(r.view(2 * count));
    p.missing.resize(count);
    for (uint16_t& index : p.missing)
        index = list.readU16();
}

void readDisplays(ByteReader& r, Packet& p) {
    p.displayIndex = r.readU32();
    size_t count = r.readU8();
    // A host never lists more than it may; a longer list is a hostile or broken sender's.
    if (count > kMaxDisplays)
        throw DecodeError("display count");
    p.displays.reserve(capped(count, r.remaining() / kDisplayRecordFixed));
    for (size_t i = 0; i < count; ++i) {
        DisplayInfo d;
        d.id = r.readU32();
        d.width = r.readU16();
        d.height = r.readU16();
        d.name = r.readString8();
        p.displays.push_back(std::move(d));
    }
}

void readWakeInfo(ByteReader& r, Packet& p) {
    p.hardwareAddress = r.readFixed<6>();
    size_t count = r.readU8();
    ByteReader list(r.view(4 * count));
    p.addresses.resize(count);
    for (uint32_t& address : p.addresses)
        address = list.readU32();
}

void readWindows(ByteReader& r, Packet& p) {
    size_t count = r.readU8();
    p.windows.reserve(capped(count, r.remaining() / kWindowRecordFixed));
    for (size_t i = 0; i < count; ++i) {
        WindowInfo info;
        info.id = r.readU32();
        info.title = r.readString8();
        info.application = r.readString8();
        p.windows.push_back(std::move(info));
    }
}

void readAudioFormat(ByteReader& r, AudioFormat& f) {
    f.stream = r.readU8();
    f.codec = r.readU8();
    if (f.codec != kAudioCodecOpus && f.codec != kAudioCodecAac)
        throw DecodeError("audio codec");
    f.sampleRate = r.readU32();
    f.channels = r.readU8();
    f.frameSamples = r.readU16();
    f.bitRate = r.readU32();
    f.config = r.readBytes(r.readU8());
}

void readAudioData(ByteReader& r, Packet& p) {
    p.audio.stream = r.readU8();
    p.audio.sequence = r.readU32();
    p.audio.captureTime = r.readU64();
    if (r.remaining() == 0)
        throw DecodeError("truncated");  // the frame is missing
    if (r.remaining() > kMaxAudioFrameBytes)
        throw DecodeError("audio size");
    p.payload = r.readRest();
}

}  // namespace

Packet decodePacket(const uint8_t* data, size_t size) {
    uint8_t type = readHeaderType(data, size);
    if (!isKnownType(type))
        throw DecodeError("unknown packet type");
    Packet p;
    p.type = type;
    ByteReader r(data, size, kHeaderSize);
    switch (PacketType(type)) {
        case PacketType::ClientReady:
        case PacketType::KeyframeRequest:
        case PacketType::WindowListRequest:
            break;  // no body; trailing bytes are ignored
        case PacketType::VideoFragment:
            readVideo(r, p);
            break;
        case PacketType::Input:
            readInput(r, p.input);
            break;
        case PacketType::Ping:
            p.echoTime = r.readU64();
            break;
        case PacketType::Pong:
            p.echoTime = r.readU64();
            p.hostTime = r.readU64();
            break;
        case PacketType::Auth:
            p.pin = r.readString8();
            p.codecs = r.remaining() ? r.readU8() : 0;
            p.receiverReports = r.remaining() && r.readU8() == kAuthReceiverReportsTag;
            break;
        case PacketType::AuthResult:
            p.accepted = r.readBool();
            p.lockSeconds = r.readU16();
            break;
        case PacketType::Nack:
            readNack(r, p);
            break;
        case PacketType::Bye:
            p.byeReason = r.remaining() ? r.readU8() : 0;
            break;
        case PacketType::TransferOffer:
            p.transferId = r.readU32();
            p.transferKind = r.readU8();
            if (p.transferKind == 0 || p.transferKind > kMaxTransferKind)
                throw DecodeError("transfer kind");
            p.transferSize = r.readU64();
            p.transferName = r.readString8();
            break;
        case PacketType::TransferData:
            p.transferId = r.readU32();
            p.transferOffset = r.readU64();
            p.payload = r.readRest();
            break;
        case PacketType::TransferAck:
            p.transferId = r.readU32();
            p.transferOffset = r.readU64();
            p.transferStatus = r.readU8();
            break;
        case PacketType::HostData:
            p.dataId = r.readU32();
            p.dataValue = r.readU64();
            p.payload = r.readRest();
            break;
        case PacketType::DisplayList:
            readDisplays(r, p);
            break;
        case PacketType::SelectDisplay:
            p.displayIndex = r.readU32();
            break;
        case PacketType::Power: {
            uint8_t command = r.readU8();
            if (command == 0 || command > kMaxPowerCommand)
                throw DecodeError("power command");
            p.power = PowerCommand(command);
            break;
        }
        case PacketType::WakeInfo:
            readWakeInfo(r, p);
            break;
        case PacketType::Unlock:
            p.unlockText = r.readString16();
            break;
        case PacketType::HostFlag:
            p.hostFlag = (r.readU8() & 1) != 0;
            break;
        case PacketType::DeviceProof:
            p.devicePublicKey = r.readFixed<32>();
            p.deviceSignature = r.readFixed<64>();
            p.remember = r.readBool();
            p.deviceName = r.readString8();
            break;
        case PacketType::ScreenRequest:
            p.screenWidth = r.readU16();
            p.screenHeight = r.readU16();
            break;
        case PacketType::WindowList:
            readWindows(r, p);
            break;
        case PacketType::SelectWindow:
            p.windowId = r.readU32();
            break;
        case PacketType::AudioRequest:
            p.audioCodecs = r.readU8();
            break;
        case PacketType::AudioFormat:
            readAudioFormat(r, p.audioFormat);
            break;
        case PacketType::AudioData:
            readAudioData(r, p);
            break;
    }
    return p;
}

Bytes encodePacket(const Packet& p) {
    ByteWriter w(variableSize(p) + kReserveSlack);
    if (p.type == uint8_t(PacketType::VideoFragment)) {
        writeVideo(w, p);
        return w.take();
    }
    putHeader(w, p.type);
    switch (PacketType(p.type)) {
        case PacketType::ClientReady:
        case PacketType::KeyframeRequest:
        case PacketType::WindowListRequest:
        case PacketType::VideoFragment:  // written above
            break;
        case PacketType::Input:
            writeInput(w, p.input);
            break;
        case PacketType::Ping:
            w.putU64(p.echoTime);
            break;
        case PacketType::Pong:
            w.putU64(p.echoTime);
            w.putU64(p.hostTime);
            break;
        case PacketType::Auth:
            w.putString8(p.pin, kMaxPinBytes);
            if (p.codecs != 0 || p.receiverReports)
                w.putU8(p.codecs);
            if (p.receiverReports)
                w.putU8(kAuthReceiverReportsTag);
            break;
        case PacketType::AuthResult:
            w.putBool(p.accepted);
            w.putU16(p.lockSeconds);
            break;
        case PacketType::Nack: {
            size_t n = capped(p.missing.size(), kMaxNackIndices);
            w.putU32(p.nackFrame);
            w.putU16(uint16_t(n));
            for (size_t i = 0; i < n; ++i)
                w.putU16(p.missing[i]);
            break;
        }
        case PacketType::Bye:
            w.putU8(p.byeReason);
            break;
        case PacketType::TransferOffer:
            w.putU32(p.transferId);
            w.putU8(p.transferKind);
            w.putU64(p.transferSize);
            w.putString8(p.transferName, kMaxTransferName);
            break;
        case PacketType::TransferData:
            w.putU32(p.transferId);
            w.putU64(p.transferOffset);
            w.putBytes(p.payload);
            break;
        case PacketType::TransferAck:
            w.putU32(p.transferId);
            w.putU64(p.transferOffset);
            w.putU8(p.transferStatus);
            break;
        case PacketType::HostData:
            w.putU32(p.dataId);
            w.putU64(p.dataValue);
            w.putBytes(p.payload);
            break;
        case PacketType::DisplayList: {
            size_t n = capped(p.displays.size(), kMaxDisplays);
            w.putU32(p.displayIndex);
            w.putU8(uint8_t(n));
            for (size_t i = 0; i < n; ++i) {
                const DisplayInfo& d = p.displays[i];
                w.putU32(d.id);
                w.putU16(d.width);
                w.putU16(d.height);
                w.putString8(d.name, kMaxDisplayName);
            }
            break;
        }
        case PacketType::SelectDisplay:
            w.putU32(p.displayIndex);
            break;
        case PacketType::Power:
            w.putU8(uint8_t(p.power));
            break;
        case PacketType::WakeInfo: {
            size_t n = capped(p.addresses.size(), kMaxWakeAddresses);
            w.putBytes(p.hardwareAddress);
            w.putU8(uint8_t(n));
            for (size_t i = 0; i < n; ++i)
                w.putU32(p.addresses[i]);
            break;
        }
        case PacketType::Unlock:
            w.putString16(p.unlockText, kMaxUnlockText);
            break;
        case PacketType::HostFlag:
            w.putBool(p.hostFlag);
            break;
        case PacketType::DeviceProof:
            w.putBytes(p.devicePublicKey);
            w.putBytes(p.deviceSignature);
            w.putBool(p.remember);
            w.putString8(p.deviceName, kMaxDeviceName);
            break;
        case PacketType::ScreenRequest:
            w.putU16(p.screenWidth);
            w.putU16(p.screenHeight);
            break;
        case PacketType::WindowList: {
            size_t n = capped(p.windows.size(), kMaxWindows);
            w.putU8(uint8_t(n));
            for (size_t i = 0; i < n; ++i) {
                const WindowInfo& info = p.windows[i];
                w.putU32(info.id);
                w.putString8(info.title, kMaxWindowText);
                w.putString8(info.application, kMaxWindowText);
            }
            break;
        }
        case PacketType::SelectWindow:
            w.putU32(p.windowId);
            break;
        case PacketType::AudioRequest:
            w.putU8(p.audioCodecs);
            break;
        case PacketType::AudioFormat: {
            const AudioFormat& f = p.audioFormat;
            size_t n = capped(f.config.size(), kMaxAudioConfig);
            w.putU8(f.stream);
            w.putU8(f.codec);
            w.putU32(f.sampleRate);
            w.putU8(f.channels);
            w.putU16(f.frameSamples);
            w.putU32(f.bitRate);
            w.putU8(uint8_t(n));
            w.putBytes(f.config.data(), n);
            break;
        }
        case PacketType::AudioData:
            w.putU8(p.audio.stream);
            w.putU32(p.audio.sequence);
            w.putU64(p.audio.captureTime);
            w.putBytes(p.payload);
            break;
    }
    return w.take();
}

}  // namespace ov
