#pragma once
// Session packets (the plaintext inside a Sealed datagram) and their codec.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/byte_codec.hpp"
#include "wire/header.hpp"

namespace ov {

enum class PacketType : uint8_t {
    ClientReady = 1,
    VideoFragment = 2,
    Input = 3,
    KeyframeRequest = 4,
    Ping = 5,
    Pong = 6,
    Auth = 7,
    AuthResult = 8,
    Nack = 9,
    Bye = 10,
    TransferOffer = 11,
    TransferData = 12,
    TransferAck = 13,
    HostData = 14,
    DisplayList = 15,
    SelectDisplay = 16,
    Power = 17,
    WakeInfo = 18,
    Unlock = 19,
    HostFlag = 20,
    DeviceProof = 21,
    ScreenRequest = 22,
    WindowListRequest = 23,
    WindowList = 24,
    SelectWindow = 25,
    // The sound stream, outside the range a base-protocol peer knows (it drops them).
    AudioRequest = 0x30,
    AudioFormat = 0x31,
    AudioData = 0x32,
};

// Field caps applied on encoding.
constexpr size_t kMaxPinBytes = 64;
constexpr size_t kMaxNackIndices = 400;
constexpr size_t kMaxTransferName = 255;
constexpr size_t kMaxDisplays = 16;
constexpr size_t kMaxDisplayName = 64;
constexpr size_t kMaxWakeAddresses = 8;
constexpr size_t kMaxUnlockText = 256;
constexpr size_t kMaxDeviceName = 64;
constexpr size_t kMaxWindows = 40;
constexpr size_t kMaxWindowText = 60;
constexpr size_t kMaxInputText = 1024;
constexpr size_t kMaxAudioConfig = 64;

// Audio codecs: the bits of AudioRequest's codec mask and the codec byte of AudioFormat.
constexpr uint8_t kAudioCodecOpus = 1;
constexpr uint8_t kAudioCodecAac = 2;  // AAC-LC, raw access units
constexpr uint8_t kAudioCodecOpusBit = 1u << 0;
constexpr uint8_t kAudioCodecAacBit = 1u << 1;
// One encoded audio frame: above an Opus frame's 1275 bytes and AAC-LC's 768 per channel,
// below what fits in one sealed datagram.
constexpr size_t kMaxAudioFrameBytes = 1400;

// The optional byte behind the codec byte of Auth that says the client sends receiver reports.
// Any other trailing byte is ignored, as a host that does not know it ignores this one.
constexpr uint8_t kAuthReceiverReportsTag = 0x52;  // "R"

enum class InputKind : uint8_t { Move = 1, Button = 2, Wheel = 3, Key = 4, Text = 5 };

struct InputEvent {
    uint8_t kind = 1;
    float x = 0;
    float y = 0;
    uint8_t button = 0;
    bool down = false;
    uint16_t key = 0;
    uint64_t modifiers = 0;
    std::string text;
    bool operator==(const InputEvent&) const = default;
};

enum class PowerCommand : uint8_t { Command1 = 1, Command2 = 2, Command3 = 3, Command4 = 4 };

struct VideoHeader {
    uint32_t frameId = 0;
    uint16_t fragmentIndex = 0;
    uint16_t fragmentCount = 1;
    uint8_t codec = 1;
    bool keyframe = false;
    uint8_t fecGroup = 0;
    uint64_t captureTime = 0;
    uint64_t encodeTime = 0;
    uint64_t sendTime = 0;
    bool operator==(const VideoHeader&) const = default;
};

// What the host's audio stream carries; a new stream number starts a new stream.
struct AudioFormat {
    uint8_t stream = 0;
    uint8_t codec = kAudioCodecOpus;
    uint32_t sampleRate = 48000;
    uint8_t channels = 2;
    uint16_t frameSamples = 480;  // per channel in each AudioData
    uint32_t bitRate = 0;         // bits per second
    Bytes config;                 // the codec's own set-up (AAC: AudioSpecificConfig)
    bool operator==(const AudioFormat&) const = default;
};

struct AudioHeader {
    uint8_t stream = 0;
    uint32_t sequence = 0;     // one per frame, from 0, wrapping
    uint64_t captureTime = 0;  // the host's steady clock at the frame's first sample, ns
    bool operator==(const AudioHeader&) const = default;
};

struct DisplayInfo {
    uint32_t id = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    std::string name;
    bool operator==(const DisplayInfo&) const = default;
};

struct WindowInfo {
    uint32_t id = 0;
    std::string title;
    std::string application;
    bool operator==(const WindowInfo&) const = default;
};

// One flat record with the fields of every packet type; a decoded packet fills its own.
struct Packet {
    uint8_t type = 1;
    VideoHeader video;
    Bytes payload;
    InputEvent input;
    uint64_t echoTime = 0;
    uint64_t hostTime = 0;
    std::string pin;
    uint8_t codecs = 0;
    bool receiverReports = false;  // Auth, optional trailing byte kAuthReceiverReportsTag
    bool accepted = false;
    uint16_t lockSeconds = 0;
    uint32_t nackFrame = 0;
    std::vector<uint16_t> missing;
    uint8_t byeReason = 0;
    uint32_t transferId = 0;
    uint8_t transferKind = 2;
    uint64_t transferSize = 0;
    std::string transferName;
    uint64_t transferOffset = 0;
    uint8_t transferStatus = 0;
    uint32_t dataId = 0;
    uint64_t dataValue = 0;
    uint32_t displayIndex = 0;
    std::vector<DisplayInfo> displays;
    PowerCommand power = PowerCommand::Command1;
    std::array<uint8_t, 6> hardwareAddress{};
    std::vector<uint32_t> addresses;
    std::string unlockText;
    bool hostFlag = false;
    std::array<uint8_t, 32> devicePublicKey{};
    std::array<uint8_t, 64> deviceSignature{};
    bool remember = false;
    std::string deviceName;
    uint16_t screenWidth = 0;
    uint16_t screenHeight = 0;
    std::vector<WindowInfo> windows;
    uint32_t windowId = 0;
    uint8_t audioCodecs = 0;  // AudioRequest: the codecs the client plays; 0 = none (mute)
    AudioFormat audioFormat;
    AudioHeader audio;  // AudioData; its frame is in payload

    bool operator==(const Packet&) const = default;
};

Bytes encodePacket(const Packet& packet);
Packet decodePacket(const uint8_t* data, size_t size);
inline Packet decodePacket(std::span<const uint8_t> bytes) {
    return decodePacket(bytes.data(), bytes.size());
}

// Total fragments of a frame (data plus parity) for a data count n and FEC group g.
constexpr uint32_t totalFragments(uint32_t n, uint32_t g) {
    return n + (g ? (n + g - 1) / g : 0);
}

}  // namespace ov
