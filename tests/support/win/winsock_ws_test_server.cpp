// The Windows test server: plain Winsock with just enough HTTP and RFC 6455 framing for the
// tests (the test executables cannot link Beast). Every wait is a short select() round that
// checks the stop flag, since closing a socket does not reliably wake a blocked call in Wine.

// Winsock first, then Windows, then what builds on it.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tests/support/ws_test_server.hpp"

namespace ov::test {

namespace {

constexpr long kPollMicros = 20'000;  // how often blocked calls look at the stop flag
constexpr size_t kMaxRequestBytes = 16 * 1024;
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";  // RFC 6455 1.3

enum Opcode : uint8_t {
    kContinuation = 0x0,
    kText = 0x1,
    kBinary = 0x2,
    kClose = 0x8,
    kPing = 0x9,
    kPong = 0xA,
};

std::string base64(const uint8_t* data, size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t n = uint32_t(data[i]) << 16;
        if (i + 1 < size)
            n |= uint32_t(data[i + 1]) << 8;
        if (i + 2 < size)
            n |= data[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// Sec-WebSocket-Accept: Base64 of the SHA-1 of the key and the protocol's GUID.
std::string acceptKey(const std::string& key) {
    std::string input = key + kAcceptGuid;
    std::array<uint8_t, 20> digest{};
    BCRYPT_ALG_HANDLE sha1 = nullptr;
    if (BCryptOpenAlgorithmProvider(&sha1, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0) {
        throw std::runtime_error("SHA-1 unavailable");
    }
    BCryptHash(sha1, nullptr, 0, reinterpret_cast<PUCHAR>(input.data()),
               static_cast<ULONG>(input.size()), digest.data(), static_cast<ULONG>(digest.size()));
    BCryptCloseAlgorithmProvider(sha1, 0);
    return base64(digest.data(), digest.size());
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Frame {
    bool fin = false;
    uint8_t opcode = 0;
    std::string payload;
};

}  // namespace

struct WsTestServer::Impl {
    WsScript script;
    SOCKET listener = INVALID_SOCKET;
    uint16_t port = 0;
    std::thread acceptThread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::atomic<bool> stopping{false};
    int accepted = 0;                // guarded
    std::vector<std::thread> peers;  // guarded

    void waitForStop() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping.load(); });
    }
    // Waits until the socket is readable; false once the server stops.
    bool waitReadable(SOCKET s) const {
        while (!stopping) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(s, &set);
            timeval wait{0, kPollMicros};
            const int n = select(0, &set, nullptr, nullptr, &wait);
            if (n != 0) {
                return n > 0;
            }
        }
        return false;
    }
    void acceptLoop();
};

namespace {

class WinsockPeer final : public WsPeer {
  public:
    WinsockPeer(WsTestServer::Impl& server, SOCKET s) : server_(server), s_(s) {}
    ~WinsockPeer() override { drop(); }

    std::string target() override {
        readRequest();
        return target_;
    }
    std::string header(const std::string& name) override {
        readRequest();
        const std::string key = lower(name);
        for (const auto& [n, v] : headers_) {
            if (n == key) {
                return v;
            }
        }
        return {};
    }
    std::string serverName() override { return {}; }

    void refuse(int status) override {
        readRequest();
        const std::string body = "refused by the test server\n";
        sendAll("HTTP/1.1 " + std::to_string(status) +
                " Refused\r\nContent-Type: text/plain\r\nConnection: close\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
        shutdown(s_, SD_SEND);
    }

    void accept() override {
        readRequest();
        sendAll(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " +
            acceptKey(header("Sec-WebSocket-Key")) + "\r\n\r\n");
    }

    std::optional<std::string> readText() override {
        std::string message;
        bool inText = false;
        bool inMessage = false;
        while (auto frame = readFrame()) {
            switch (frame->opcode) {
                case kText:
                case kBinary:
                    inText = frame->opcode == kText;
                    inMessage = true;
                    message = frame->payload;
                    break;
                case kContinuation:
                    if (!inMessage) {
                        continue;
                    }
                    message += frame->payload;
                    break;
                case kPing:
                    sendFrame(true, kPong, frame->payload);
                    continue;
                case kClose:
                    if (frame->payload.size() >= 2) {
                        clientStatus_ =
                            uint16_t(uint8_t(frame->payload[0]) << 8 | uint8_t(frame->payload[1]));
                    }
                    if (!closeSent_) {
                        closeSent_ = true;
                        sendFrame(true, kClose, frame->payload.substr(0, 2));
                    }
                    return std::nullopt;
                default:
                    continue;
            }
            if (frame->fin) {
                inMessage = false;
                if (inText) {
                    return message;
                }
            }
        }
        return std::nullopt;
    }

    void sendText(std::string_view text) override { sendFrame(true, kText, text); }
    void sendBinary(std::string_view bytes) override { sendFrame(true, kBinary, bytes); }
    void sendFragments(const std::vector<std::string>& parts, bool binary) override {
        for (size_t i = 0; i < parts.size(); ++i) {
            const uint8_t opcode = i == 0 ? (binary ? kBinary : kText) : kContinuation;
            sendFrame(i + 1 == parts.size(), opcode, parts[i]);
        }
    }

    void close(std::optional<uint16_t> status, std::string_view reason) override {
        std::string payload;
        if (status) {
            payload += static_cast<char>(*status >> 8);
            payload += static_cast<char>(*status & 0xFF);
            payload += reason;
        }
        closeSent_ = true;
        sendFrame(true, kClose, payload);
        while (auto frame = readFrame()) {
            if (frame->opcode == kClose) {
                break;
            }
        }
    }

    void drop() override {
        if (s_ != INVALID_SOCKET) {
            shutdown(s_, SD_BOTH);
            closesocket(s_);
            s_ = INVALID_SOCKET;
        }
    }

    std::optional<uint16_t> clientCloseStatus() const override { return clientStatus_; }
    void hold() override { server_.waitForStop(); }

  private:
    // Appends received bytes to the input; false at the end of the connection or on stop.
    bool receiveMore() {
        if (s_ == INVALID_SOCKET || !server_.waitReadable(s_)) {
            return false;
        }
        std::array<char, 4096> chunk;
        const int n = recv(s_, chunk.data(), static_cast<int>(chunk.size()), 0);
        if (n <= 0) {
            return false;
        }
        input_.append(chunk.data(), static_cast<size_t>(n));
        return true;
    }
    bool need(size_t count) {
        while (input_.size() < count) {
            if (!receiveMore()) {
                return false;
            }
        }
        return true;
    }

    void readRequest() {
        if (haveRequest_) {
            return;
        }
        haveRequest_ = true;
        size_t end;
        while ((end = input_.find("\r\n\r\n")) == std::string::npos) {
            if (input_.size() > kMaxRequestBytes || !receiveMore()) {
                throw std::runtime_error("no request");
            }
        }
        const std::string head = input_.substr(0, end);
        input_.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const size_t firstSpace = requestLine.find(' ');
        const size_t secondSpace = requestLine.find(' ', firstSpace + 1);
        target_ = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        while (lineEnd != std::string::npos) {
            const size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd - start);
            const size_t colon = line.find(':');
            if (colon == std::string::npos) {
                continue;
            }
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            headers_.emplace_back(lower(line.substr(0, colon)), value);
        }
    }

    std::optional<Frame> readFrame() {
        if (!need(2)) {
            return std::nullopt;
        }
        Frame frame;
        const uint8_t b0 = uint8_t(input_[0]);
        const uint8_t b1 = uint8_t(input_[1]);
        frame.fin = (b0 & 0x80) != 0;
        frame.opcode = b0 & 0x0F;
        const bool masked = (b1 & 0x80) != 0;
        uint64_t length = b1 & 0x7F;
        size_t header = 2;
        const size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (!need(header + extra)) {
            return std::nullopt;
        }
        if (extra) {
            length = 0;
            for (size_t i = 0; i < extra; ++i) {
                length = length << 8 | uint8_t(input_[header + i]);
            }
            header += extra;
        }
        std::array<uint8_t, 4> mask{};
        if (masked) {
            if (!need(header + 4)) {
                return std::nullopt;
            }
            std::memcpy(mask.data(), input_.data() + header, 4);
            header += 4;
        }
        if (!need(header + length)) {
            return std::nullopt;
        }
        frame.payload = input_.substr(header, length);
        for (size_t i = 0; masked && i < frame.payload.size(); ++i) {
            frame.payload[i] = static_cast<char>(frame.payload[i] ^ mask[i % 4]);
        }
        input_.erase(0, header + length);
        return frame;
    }

    void sendFrame(bool fin, uint8_t opcode, std::string_view payload) {
        std::string out;
        out += static_cast<char>((fin ? 0x80 : 0x00) | opcode);
        if (payload.size() < 126) {
            out += static_cast<char>(payload.size());
        } else if (payload.size() <= 0xFFFF) {
            out += static_cast<char>(126);
            out += static_cast<char>(payload.size() >> 8);
            out += static_cast<char>(payload.size() & 0xFF);
        } else {
            out += static_cast<char>(127);
            for (int shift = 56; shift >= 0; shift -= 8) {
                out += static_cast<char>((uint64_t(payload.size()) >> shift) & 0xFF);
            }
        }
        out += payload;
        sendAll(out);
    }

    void sendAll(std::string_view data) {
        while (!data.empty() && s_ != INVALID_SOCKET) {
            const int n = ::send(s_, data.data(), static_cast<int>(data.size()), 0);
            if (n <= 0) {
                throw std::runtime_error("send failed");
            }
            data.remove_prefix(static_cast<size_t>(n));
        }
    }

    WsTestServer::Impl& server_;
    SOCKET s_;
    std::string input_;
    bool haveRequest_ = false;
    std::string target_;
    std::vector<std::pair<std::string, std::string>> headers_;
    bool closeSent_ = false;
    std::optional<uint16_t> clientStatus_;
};

}  // namespace

void WsTestServer::Impl::acceptLoop() {
    while (waitReadable(listener)) {
        SOCKET s = ::accept(listener, nullptr, nullptr);
        if (s == INVALID_SOCKET) {
            continue;
        }
        std::lock_guard lock(mutex);
        ++accepted;
        changed.notify_all();
        peers.emplace_back([this, s] {
            try {
                WinsockPeer peer(*this, s);
                script(peer);
            } catch (const std::exception&) {
                // A client that went away or a stopping server ends the script.
            }
        });
    }
}

WsTestServer::WsTestServer(WsScript script, std::optional<WsTls> tls)
    : impl_(std::make_unique<Impl>()) {
    if (tls) {
        throw std::runtime_error("the Windows test server has no TLS");
    }
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    impl_->script = std::move(script);
    impl_->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    if (impl_->listener == INVALID_SOCKET ||
        bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(impl_->listener, SOMAXCONN) != 0 ||
        getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("test server cannot listen");
    }
    impl_->port = ntohs(address.sin_port);
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

WsTestServer::~WsTestServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        impl_->changed.notify_all();
    }
    impl_->acceptThread.join();
    std::vector<std::thread> peers;
    {
        std::lock_guard lock(impl_->mutex);
        peers.swap(impl_->peers);
    }
    for (auto& t : peers) {
        t.join();
    }
    closesocket(impl_->listener);
    WSACleanup();
}

uint16_t WsTestServer::port() const {
    return impl_->port;
}

std::string WsTestServer::url(std::string_view path) const {
    return "ws://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

bool WsTestServer::waitForConnections(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->accepted >= count; });
}

uint16_t unusedLoopbackPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof(address);
    bind(probe, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size);
    closesocket(probe);
    WSACleanup();
    return ntohs(address.sin_port);
}

}  // namespace ov::test
