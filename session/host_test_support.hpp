#pragma once
// Test helpers for the host session: a scripted client that speaks the wire protocol with the
// crypto module over a real loopback socket, a recorder of the host's callbacks, and a clock
// the test moves by hand.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "crypto/handshake.hpp"
#include "crypto/random.hpp"
#include "crypto/secure_channel.hpp"
#include "net/event_loop.hpp"
#include "net/path.hpp"
#include "net/rendezvous.hpp"
#include "session/client_test_basics.hpp"
#include "session/host_session.hpp"
#include "session/host_session_access.hpp"
#include "session/host_session_impl.hpp"
#include "tests/support/monitor.hpp"
#include "tests/support/stepped_clock.hpp"
#include "wire/packet.hpp"
#include "wire/wire_message.hpp"

namespace ov::test {

using namespace std::chrono_literals;

constexpr int64_t kSecondNs = 1'000'000'000;
// How long a test waits for something that must not happen, after a barrier proved that
// everything sent before it has been handled.
constexpr auto kQuietWait = 200ms;

// Everything the host session reports, with waits for what a test expects.
class HostEvents {
  public:
    HostSession::Callbacks callbacks() {
        HostSession::Callbacks c;
        c.onLog = [this](const std::string& line) { add([&] { logs_.push_back(line); }); };
        c.onSignalingStatus = [this](bool online, const std::string& detail) {
            add([&] { statuses_.push_back((online ? "online " : "offline ") + detail); });
        };
        c.onClientConnected = [this](uint8_t codecs, const std::string& who) {
            add([&] { connected_.push_back(std::to_string(codecs) + " " + who); });
        };
        c.onClientGone = [this] { add([&] { ++gone_; }); };
        c.onKeyframeRequest = [this] { add([&] { ++keyframeRequests_; }); };
        c.onInput = [this](const InputEvent& event) { add([&] { inputs_.push_back(event); }); };
        c.onClipboardText = [this](const std::string& text) {
            add([&] { clipboard_.push_back(text); });
        };
        c.onTransferNotice = [this](const std::string& text) {
            add([&] { notices_.push_back(text); });
        };
        c.onSelectDisplay = [this](uint32_t index) {
            add([&] { displayChoices_.push_back(index); });
        };
        return c;
    }

    bool waitForLog(const std::string& line, std::chrono::milliseconds limit = kGenerousWait) {
        return waitUntil([&] { return contains(logs_, line); }, limit);
    }
    // A log line that starts with prefix; empty if none came in time.
    std::string waitForLogStarting(const std::string& prefix,
                                   std::chrono::milliseconds limit = kGenerousWait) {
        std::string found;
        waitUntil(
            [&] {
                for (const std::string& line : logs_)
                    if (line.rfind(prefix, 0) == 0) {
                        found = line;
                        return true;
                    }
                return false;
            },
            limit);
        return found;
    }
    bool waitForStatus(const std::string& status, std::chrono::milliseconds limit = kGenerousWait) {
        return waitUntil([&] { return contains(statuses_, status); }, limit);
    }
    bool waitForConnected(size_t count, std::chrono::milliseconds limit = kGenerousWait) {
        return waitUntil([&] { return connected_.size() >= count; }, limit);
    }
    bool waitForClipboard(size_t count, std::chrono::milliseconds limit = kGenerousWait) {
        return waitUntil([&] { return clipboard_.size() >= count; }, limit);
    }
    bool waitForGone(int count, std::chrono::milliseconds limit = kGenerousWait) {
        return waitUntil([&] { return gone_ >= count; }, limit);
    }
    std::vector<std::string> logs() { return read(logs_); }
    std::vector<std::string> statuses() { return read(statuses_); }
    std::vector<std::string> connected() { return read(connected_); }
    std::vector<InputEvent> inputs() { return read(inputs_); }
    std::vector<std::string> clipboard() { return read(clipboard_); }
    std::vector<std::string> notices() { return read(notices_); }
    std::vector<uint32_t> displayChoices() { return read(displayChoices_); }
    int gone() { return read(gone_); }
    int keyframeRequests() { return read(keyframeRequests_); }
    size_t countLogs(const std::string& line) {
        std::lock_guard lock(mutex_);
        return size_t(std::count(logs_.begin(), logs_.end(), line));
    }

  private:
    // done runs under the recorder's lock: it reads members, never the public readers.
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, done);
    }
    template <class F>
    void add(F change) {
        std::lock_guard lock(mutex_);
        change();
        cv_.notify_all();
    }
    template <class T>
    T read(const T& value) {
        std::lock_guard lock(mutex_);
        return value;
    }
    static bool contains(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> logs_;
    std::vector<std::string> statuses_;
    std::vector<std::string> connected_;
    std::vector<InputEvent> inputs_;
    std::vector<std::string> clipboard_;
    std::vector<std::string> notices_;
    std::vector<uint32_t> displayChoices_;
    int gone_ = 0;
    int keyframeRequests_ = 0;
};

inline Bytes toBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Datagrams a loop received, handed over to the test thread in arrival order.
class DatagramQueue {
  public:
    EventLoop::Handler handler() {
        return [this](std::span<const uint8_t> data, const Endpoint&) {
            std::lock_guard lock(mutex_);
            items_.emplace_back(data.begin(), data.end());
            cv_.notify_all();
        };
    }
    std::vector<Bytes> takeAll() {
        std::lock_guard lock(mutex_);
        std::vector<Bytes> out(std::make_move_iterator(items_.begin()),
                               std::make_move_iterator(items_.end()));
        items_.clear();
        return out;
    }
    // True when something is waiting, at once or before the deadline.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return cv_.wait_until(lock, deadline, [&] { return !items_.empty(); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Bytes> items_;
};

// A client written for the tests: its own socket on 127.0.0.1, the handshake and the sealed
// channel of the crypto module, and waits for what the host sends back. Test thread only.
class ScriptedClient {
  public:
    explicit ScriptedClient(uint16_t hostPort) : host_{kLoopbackAddress, hostPort}, loop_(0) {
        loop_.start(inbox_.handler());
    }

    Path path() const { return Path::direct(Endpoint{kLoopbackAddress, loop_.localPort()}); }
    std::string who() const { return describePath(path()); }
    const Endpoint& host() const { return host_; }

    // From now on everything goes wrapped in a Relay with this token to the host endpoint
    // given at construction (the rendezvous server), and Relays that come back are unwrapped.
    void viaRelay(uint64_t token) { relayToken_ = token; }

    // Relay mode: probes through the relay until one is answered. The server holds relayed
    // datagrams back until both sides have answered its checks, which pull() answers for
    // this client and the host answers on its own.
    bool openRelay() {
        const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        while (std::chrono::steady_clock::now() < deadline)
            if (probeOnce(300ms))
                return true;
        return false;
    }

    void sendRaw(std::span<const uint8_t> datagram, std::optional<Endpoint> to = {}) {
        if (relayToken_ && !to) {
            loop_.send(host_, wrapRelay(*relayToken_, datagram));
            return;
        }
        loop_.send(to.value_or(host_), datagram);
    }
    void send(const WireMessage& message) { sendRaw(encodeWireMessage(message)); }

    // A new ephemeral key: the next hello starts a new handshake.
    void newKey() { key_ = std::make_unique<EphemeralKeyPair>(makeEphemeralKeyPair()); }
    void sendHello() { send(makeHandshakeHello(*key_)); }

    // Sends the hello and waits for the reply's bytes.
    std::optional<Bytes> helloForReply() {
        sendHello();
        return nextDatagram([](const Bytes& d) {
            return peekWireType(d.data(), d.size()) == int(WireType::HandshakeReply);
        });
    }

    // A fresh handshake that the reply completes; false if none came or it did not verify.
    bool handshake(const std::string& expectedHostId = {}) {
        newKey();
        std::optional<Bytes> reply = helloForReply();
        if (!reply)
            return false;
        try {
            HandshakeResult result =
                finishHandshake(*key_, decodeWireMessage(*reply), expectedHostId);
            channel_ =
                std::make_unique<SecureChannel>(result.keys.clientToHost, result.keys.hostToClient);
            hostId_ = result.hostId;
        } catch (const std::exception&) {
            return false;
        }
        packets_.clear();
        return true;
    }
    const std::string& hostId() const { return hostId_; }

    Bytes seal(const Packet& packet) { return sealPacket(*channel_, encodePacket(packet)); }
    void sendPacket(const Packet& packet) { sendRaw(seal(packet)); }
    // A session packet of a codec other than the catalogue's (the rate-control packets).
    void sendPlain(std::span<const uint8_t> plain) { sendRaw(sealPacket(*channel_, plain)); }

    // The AuthResult the host answers an Auth with.
    std::optional<Packet> auth(const std::string& pin, uint8_t codecs = 1) {
        Packet p;
        p.type = uint8_t(PacketType::Auth);
        p.pin = pin;
        p.codecs = codecs;
        sendPacket(p);
        return nextPacket(PacketType::AuthResult);
    }
    bool connect(const std::string& pin) {
        if (!handshake())
            return false;
        std::optional<Packet> result = auth(pin);
        return result && result->accepted;
    }

    void ping(uint64_t time) {
        Packet p;
        p.type = uint8_t(PacketType::Ping);
        p.echoTime = time;
        sendPacket(p);
    }
    void nack(uint32_t frame, std::vector<uint16_t> missing) {
        Packet p;
        p.type = uint8_t(PacketType::Nack);
        p.nackFrame = frame;
        p.missing = std::move(missing);
        sendPacket(p);
    }
    void sendEmpty(PacketType type) {
        Packet p;
        p.type = uint8_t(type);
        sendPacket(p);
    }

    // Barrier: a probe's reply comes back after everything the host did for the datagrams
    // this client sent before it (one socket to one socket on loopback keeps their order).
    bool sync() { return probeOnce(kGenerousWait); }

    // The first datagram that matches, removed from what has arrived; others stay.
    std::optional<Bytes> nextDatagram(const std::function<bool(const Bytes&)>& match,
                                      std::chrono::milliseconds limit = kGenerousWait) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pull();
            for (auto it = raw_.begin(); it != raw_.end(); ++it)
                if (match(*it)) {
                    Bytes found = std::move(*it);
                    raw_.erase(it);
                    return found;
                }
            if (!waitForMore(deadline))
                return std::nullopt;
        }
    }

    // The first session packet of that type that opened with the current channel.
    std::optional<Packet> nextPacket(PacketType type,
                                     std::chrono::milliseconds limit = kGenerousWait) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pull();
            for (auto it = packets_.begin(); it != packets_.end(); ++it)
                if (it->type == uint8_t(type)) {
                    Packet found = std::move(*it);
                    packets_.erase(it);
                    return found;
                }
            if (!waitForMore(deadline))
                return std::nullopt;
        }
    }
    // Every packet of that type received so far (call after sync), removed.
    std::vector<Packet> takePackets(PacketType type) {
        pull();
        std::vector<Packet> out;
        for (auto it = packets_.begin(); it != packets_.end();) {
            if (it->type == uint8_t(type)) {
                out.push_back(std::move(*it));
                it = packets_.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }
    // Every datagram that was not a sealed packet of the current channel, removed.
    std::vector<Bytes> takeDatagrams() {
        pull();
        std::vector<Bytes> out(std::make_move_iterator(raw_.begin()),
                               std::make_move_iterator(raw_.end()));
        raw_.clear();
        return out;
    }
    size_t sealedSeen() const { return sealedSeen_; }

  private:
    bool probeOnce(std::chrono::milliseconds limit) {
        WireMessage probe;
        probe.type = uint8_t(WireType::Probe);
        probe.token = random64() | 1;
        probe.probeTime = 7;
        send(probe);
        const uint64_t token = probe.token;
        return nextDatagram(
                   [token](const Bytes& d) {
                       if (peekWireType(d.data(), d.size()) != int(WireType::Probe))
                           return false;
                       WireMessage m = decodeWireMessage(d);
                       return m.isReply && m.token == token;
                   },
                   limit)
            .has_value();
    }

    // Moves newly arrived datagrams in; sealed ones that open become packets.
    void pull() {
        for (Bytes& d : inbox_.takeAll()) {
            if (relayToken_ && relayToken(d.data(), d.size()) == relayToken_) {
                d = decodeWireMessage(d).data;
                if (answerCheck(d))
                    continue;
            }
            if (channel_ && peekWireType(d.data(), d.size()) == int(WireType::Sealed)) {
                ++sealedSeen_;
                if (std::optional<Bytes> plain = openPacket(*channel_, d)) {
                    try {
                        packets_.push_back(decodePacket(*plain));
                    } catch (const DecodeError&) {
                    }
                    continue;
                }
            }
            raw_.push_back(std::move(d));
        }
    }
    // The rendezvous server's check of this side of the relay, answered as a client does.
    bool answerCheck(const Bytes& d) {
        if (peekWireType(d.data(), d.size()) != int(WireType::Probe))
            return false;
        WireMessage probe = decodeWireMessage(d);
        if (probe.isReply || probe.token != *relayToken_)
            return false;
        probe.isReply = true;
        send(probe);
        return true;
    }
    bool waitForMore(std::chrono::steady_clock::time_point deadline) {
        return inbox_.waitUntil(deadline);
    }

    Endpoint host_;
    DatagramQueue inbox_;
    EventLoop loop_;
    std::unique_ptr<EphemeralKeyPair> key_ =
        std::make_unique<EphemeralKeyPair>(makeEphemeralKeyPair());
    std::unique_ptr<SecureChannel> channel_;
    std::string hostId_;
    std::optional<uint64_t> relayToken_;
    size_t sealedSeen_ = 0;
    std::deque<Bytes> raw_;
    std::deque<Packet> packets_;
};

// A started host session with recorded callbacks and a hand-moved clock. Its timers' second
// is short, so the time-out sweep runs often; what it decides follows the manual clock.
struct TestHost {
    explicit TestHost(std::string serverUrl = {}, SignalConnector connector = {},
                      int64_t secondNs = 50'000'000) {
        HostSession::Config config;
        config.serverUrl = std::move(serverUrl);
        config.initialPin = kTestPin;
        config.port = 0;
        session = std::make_unique<HostSession>(std::move(config), events.callbacks(),
                                                std::move(connector),
                                                HostSession::Timing{clock.function(), secondNs});
        session->start();
    }
    uint16_t port() const { return session->localPort(); }
    HostState state() { return HostSessionAccess::state(*session); }
    // Polls the loop-thread state until it satisfies done.
    bool waitForState(const std::function<bool(const HostState&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
        while (!done(state())) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    void onLoop(std::function<void(HostSession::Impl&)> f) {
        HostSessionAccess::onLoop(*session, std::move(f));
    }

    HostEvents events;
    SteppedClock clock;
    std::unique_ptr<HostSession> session;  // last: stopped before what its callbacks reach
};

}  // namespace ov::test
