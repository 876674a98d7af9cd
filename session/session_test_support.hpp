#pragma once
// Helpers for the session tests: a recorder behind a client session's callbacks, a scripted
// host that speaks the session protocol on a real loopback socket (handshake, PIN answer,
// pongs, frames) as a test tells it to, and an in-process signaling connector.
//
// Every helper may be used from the test thread while the sessions' threads call it; each
// guards its state with one mutex.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "crypto/handshake.hpp"
#include "crypto/identity.hpp"
#include "crypto/secure_channel.hpp"
#include "net/endpoint_text.hpp"
#include "net/event_loop.hpp"
#include "net/signal_socket.hpp"
#include "session/client_session.hpp"
#include "tests/support/monitor.hpp"
#include "wire/packet.hpp"
#include "wire/video_frame.hpp"
#include "wire/wire_message.hpp"

namespace ov::test {

// Long enough for a loaded machine or Wine; passing tests never wait this long.
constexpr auto kGenerousWait = std::chrono::seconds(30);
constexpr uint32_t kLoopbackAddress = 0x7F000001;
constexpr const char* kTestPin = "482916";

inline int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline std::string loopbackTarget(uint16_t port) {
    return "127.0.0.1:" + std::to_string(port);
}

// Checks pred every millisecond until it holds; false after kGenerousWait. For conditions that
// no monitor announces.
template <class Pred>
bool pollUntil(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + kGenerousWait;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A clock for Timing::clock that runs with the steady clock and can be pushed ahead.
class SkewClock {
  public:
    int64_t operator()() const { return steadyNs() + skew_->load(); }
    void advance(int64_t ns) const { skew_->fetch_add(ns); }
    std::function<int64_t()> function() const {
        return [skew = skew_] { return steadyNs() + skew->load(); };
    }

  private:
    std::shared_ptr<std::atomic<int64_t>> skew_ = std::make_shared<std::atomic<int64_t>>(0);
};

// A statistics line; the groups are the FEC repairs, NACKs and skipped frames.
inline const std::regex& statsLinePattern() {
    static const std::regex pattern(
        R"(^ *\d+ fps +\d+\.\d Mbps  e2e +-?\d+\.\d ms \(p95 +-?\d+\.\d\)  enc +-?\d+\.\d net )"
        R"(+-?\d+\.\d rtt +\d+\.\d  fec (\d+) nack (\d+) skip (\d+))"
        R"((  rate \d+\.\d/\d+\.\d Mbps)?(  \[relay\])?$)");
    return pattern;
}

struct RecordedFrame {
    VideoHeader header;
    Bytes payload;  // serializeFrame of what onFrame got
};

// Everything a client session reports, with waits on it.
class ClientRecorder {
  public:
    ClientSession::Callbacks callbacks() {
        ClientSession::Callbacks c;
        c.onLog = [this](const std::string& line) { add(logs_, line); };
        c.onFailed = [this](const std::string& reason) { add(failures_, reason); };
        c.onStats = [this](const std::string& line) { add(stats_, line); };
        c.onConnected = [this](const std::string& path) { add(connected_, path); };
        c.onReconnecting = [this](bool active) {
            add(reconnecting_, std::string(active ? "true" : "false"));
        };
        c.onFrame = [this](const EncodedFrame& frame, const VideoHeader& header) {
            std::lock_guard lock(m_.mutex());
            frames_.push_back({header, serializeFrame(frame)});
            m_.notify();
            return acceptFrames_;
        };
        return c;
    }

    bool waitForLog(const std::string& line) {
        return m_.waitUntil([&] { return contains(logs_, line); });
    }
    bool waitForLogStarting(const std::string& prefix) {
        return m_.waitUntil([&] { return !firstStarting(logs_, prefix).empty(); });
    }
    std::string logStarting(const std::string& prefix) {
        return m_.locked([&] { return firstStarting(logs_, prefix); });
    }
    bool waitForFailure() {
        return m_.waitUntil([&] { return !failures_.empty(); });
    }
    bool waitForStats(size_t n) {
        return m_.waitUntil([&] { return stats_.size() >= n; });
    }
    bool waitForConnected() {
        return m_.waitUntil([&] { return !connected_.empty(); });
    }
    bool waitForReconnecting(size_t n) {
        return m_.waitUntil([&] { return reconnecting_.size() >= n; });
    }
    bool waitForFrames(size_t n) {
        return m_.waitUntil([&] { return frames_.size() >= n; });
    }
    template <class Pred>
    bool waitUntil(Pred pred) {
        return m_.waitUntil(pred);
    }

    std::vector<std::string> logs() { return copy(logs_); }
    std::vector<std::string> failures() { return copy(failures_); }
    std::vector<std::string> stats() { return copy(stats_); }
    std::vector<std::string> connected() { return copy(connected_); }
    std::vector<std::string> reconnecting() { return copy(reconnecting_); }
    std::vector<RecordedFrame> frames() {
        return m_.locked([&] { return frames_; });
    }
    size_t frameCount() {
        return m_.locked([&] { return frames_.size(); });
    }
    void setAcceptFrames(bool accept) {
        m_.locked([&] { acceptFrames_ = accept; });
    }

    // Call only under the monitor's lock (inside a wait predicate).
    const std::vector<std::string>& logsLocked() const { return logs_; }
    const std::vector<RecordedFrame>& framesLocked() const { return frames_; }

  private:
    void add(std::vector<std::string>& to, const std::string& text) {
        std::lock_guard lock(m_.mutex());
        to.push_back(text);
        m_.notify();
    }
    std::vector<std::string> copy(const std::vector<std::string>& v) {
        return m_.locked([&] { return v; });
    }
    static bool contains(const std::vector<std::string>& v, const std::string& s) {
        for (const auto& x : v)
            if (x == s)
                return true;
        return false;
    }
    static std::string firstStarting(const std::vector<std::string>& v, const std::string& p) {
        for (const auto& x : v)
            if (x.rfind(p, 0) == 0)
                return x;
        return {};
    }

    Monitor m_;
    std::vector<std::string> logs_, failures_, stats_, connected_, reconnecting_;
    std::vector<RecordedFrame> frames_;
    bool acceptFrames_ = true;
};

// A host that speaks just enough of the session protocol, as the test scripts it.
class ScriptedHost {
  public:
    // What the host answers to an Auth, in order; nothing leaves it unanswered.
    using AuthAnswer = std::function<std::vector<Packet>(const Packet& auth)>;

    explicit ScriptedHost(uint16_t port = 0, Identity identity = generateIdentity())
        : identity_(std::move(identity)), loop_(port) {
        loop_.start([this](const unsigned char* d, unsigned long long n, const Endpoint& from) {
            onDatagram(d, static_cast<size_t>(n), from);
        });
    }
    ~ScriptedHost() { loop_.stop(); }

    const Identity& identity() const { return identity_; }
    uint16_t port() const { return loop_.localPort(); }
    Endpoint endpoint() const { return {kLoopbackAddress, port()}; }
    std::string target() const { return loopbackTarget(port()); }

    static Packet authResult(bool accepted, uint16_t lockSeconds = 0) {
        Packet p;
        p.type = static_cast<uint8_t>(PacketType::AuthResult);
        p.accepted = accepted;
        p.lockSeconds = lockSeconds;
        return p;
    }
    // Accepts exactly this PIN, refuses anything else without a lock.
    static AuthAnswer acceptPin(std::string pin) {
        return
            [pin](const Packet& auth) { return std::vector<Packet>{authResult(auth.pin == pin)}; };
    }

    void setAuthAnswer(AuthAnswer answer) {
        m_.locked([&] { authAnswer_ = std::move(answer); });
    }
    void setAnswerHellos(bool on) {
        m_.locked([&] { answerHellos_ = on; });
    }
    void setAnswerPings(bool on) {
        m_.locked([&] { answerPings_ = on; });
    }
    // Drops everything that arrives.
    void setDeaf(bool on) {
        m_.locked([&] { deaf_ = on; });
    }

    // Sealed to the client of the latest handshake.
    void send(const Packet& packet) {
        std::lock_guard lock(m_.mutex());
        sendLocked(packet);
    }
    void sendFrame(uint32_t frameId, bool keyframe, const Bytes& payload, uint64_t captureTime,
                   uint64_t encodeTime) {
        std::lock_guard lock(m_.mutex());
        for (const IndexedPacket& p :
             fragmentFrame(frameId, 1, keyframe, kFecGroup, captureTime, encodeTime, encodeTime,
                           payload, kFragmentPayload))
            sendPlainLocked(p.bytes);
    }
    // A hello answered from another socket than the one the client talks to.
    void answerFrom(EventLoop& other) {
        std::lock_guard lock(m_.mutex());
        if (!lastHello_)
            return;
        HandshakeAnswer a = answerHandshake(identity_, lastHello_->ephemeralKey);
        other.send(*client_, encodeWireMessage(a.reply));
    }

    // A reply to the last hello, from this host's socket, whose signature does not verify:
    // what anyone who sees the hello can forge.
    void answerForged() {
        std::lock_guard lock(m_.mutex());
        if (!lastHello_)
            return;
        HandshakeAnswer a = answerHandshake(identity_, lastHello_->ephemeralKey);
        a.reply.signature[0] ^= 0x01;
        loop_.send(*client_, encodeWireMessage(a.reply));
    }

    bool waitUntil(std::function<bool(ScriptedHost&)> pred) {
        return m_.waitUntil([&] { return pred(*this); });
    }
    // Under the lock, inside waitUntil's predicate, or through the copies below.
    size_t countLocked(PacketType type) const {
        size_t n = 0;
        for (const Packet& p : packets_)
            if (p.type == static_cast<uint8_t>(type))
                ++n;
        return n;
    }
    size_t hellosLocked() const { return hellos_; }
    bool waitForPacket(PacketType type, size_t n = 1) {
        return m_.waitUntil([&] { return countLocked(type) >= n; });
    }
    std::vector<Packet> packets() {
        return m_.locked([&] { return packets_; });
    }
    std::vector<Packet> packetsOf(PacketType type) {
        std::vector<Packet> out;
        for (Packet& p : packets())
            if (p.type == static_cast<uint8_t>(type))
                out.push_back(std::move(p));
        return out;
    }
    size_t hellos() {
        return m_.locked([&] { return hellos_; });
    }
    Digest32 transcript() {
        return m_.locked([&] { return transcript_; });
    }
    std::optional<Endpoint> client() {
        return m_.locked([&] { return client_; });
    }

  private:
    void onDatagram(const uint8_t* data, size_t size, const Endpoint& from) {
        std::lock_guard lock(m_.mutex());
        if (deaf_)
            return;
        const int type = peekWireType(data, size);
        if (type == static_cast<int>(WireType::Sealed)) {
            onSealedLocked(data, size, from);
        } else if (type >= 0) {
            try {
                onMessageLocked(decodeWireMessage(data, size), from);
            } catch (const DecodeError&) {
            }
        }
        m_.notify();
    }
    void onMessageLocked(const WireMessage& m, const Endpoint& from) {
        if (m.type == static_cast<uint8_t>(WireType::Probe) && !m.isReply) {
            WireMessage reply = m;
            reply.isReply = true;
            loop_.send(from, encodeWireMessage(reply));
            return;
        }
        if (m.type != static_cast<uint8_t>(WireType::HandshakeHello))
            return;
        ++hellos_;
        lastHello_ = m;
        client_ = from;
        if (!answerHellos_)
            return;
        if (!(channel_ && clientKey_ == m.ephemeralKey)) {
            HandshakeAnswer a = answerHandshake(identity_, m.ephemeralKey);
            channel_ = std::make_unique<SecureChannel>(a.keys.hostToClient, a.keys.clientToHost);
            clientKey_ = m.ephemeralKey;
            transcript_ = transcriptHash(m.ephemeralKey, a.reply.ephemeralKey, identity_.publicKey);
            cachedReply_ = encodeWireMessage(a.reply);
        }
        loop_.send(from, cachedReply_);
    }
    void onSealedLocked(const uint8_t* data, size_t size, const Endpoint& from) {
        if (!channel_ || !client_ || from != *client_)
            return;
        auto plain = openPacket(*channel_, data, size);
        if (!plain)
            return;
        Packet p;
        try {
            p = decodePacket(*plain);
        } catch (const DecodeError&) {
            return;
        }
        packets_.push_back(p);
        if (p.type == static_cast<uint8_t>(PacketType::Ping) && answerPings_) {
            Packet pong;
            pong.type = static_cast<uint8_t>(PacketType::Pong);
            pong.echoTime = p.echoTime;
            pong.hostTime = static_cast<uint64_t>(steadyNs());
            sendLocked(pong);
        } else if (p.type == static_cast<uint8_t>(PacketType::Auth) && authAnswer_) {
            for (const Packet& answer : authAnswer_(p))
                sendLocked(answer);
        }
    }
    void sendLocked(const Packet& packet) { sendPlainLocked(encodePacket(packet)); }
    void sendPlainLocked(const Bytes& plain) {
        if (channel_ && client_)
            loop_.send(*client_, sealPacket(*channel_, plain));
    }

    Identity identity_;
    Monitor m_;
    AuthAnswer authAnswer_ = acceptPin(kTestPin);
    bool answerHellos_ = true;
    bool answerPings_ = true;
    bool deaf_ = false;
    std::optional<WireMessage> lastHello_;
    std::optional<Endpoint> client_;
    std::unique_ptr<SecureChannel> channel_;
    Key32 clientKey_{};
    Digest32 transcript_{};
    Bytes cachedReply_;
    size_t hellos_ = 0;
    std::vector<Packet> packets_;
    EventLoop loop_;  // last: stops before the state its handler touches goes
};

// An in-process signaling server for one client: every connection is answered by a script
// that sees each text the client sends and may answer it.
class FakeSignaling {
  public:
    // Called with the socket's URL when it opens (text empty) and with every sent text;
    // returns the texts to deliver back.
    using Script =
        std::function<std::vector<std::string>(const std::string& url, const std::string& sent)>;

    explicit FakeSignaling(Script script) : state_(std::make_shared<State>()) {
        state_->script = std::move(script);
    }

    SignalConnector connector() const {
        return [state = state_](const std::string& url,
                                SignalCallbacks callbacks) -> std::unique_ptr<SignalSocket> {
            {
                std::lock_guard lock(state->mutex);
                state->urls.push_back(url);
                if (state->refuse)
                    return nullptr;
            }
            auto socket = std::make_unique<Socket>(state, url, std::move(callbacks));
            socket->deliver(state->script(url, {}));
            return socket;
        };
    }
    void setRefuse(bool refuse) {
        std::lock_guard lock(state_->mutex);
        state_->refuse = refuse;
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(state_->mutex);
        return state_->urls;
    }
    std::vector<std::string> sent() const {
        std::lock_guard lock(state_->mutex);
        return state_->sent;
    }
    int closes() const {
        std::lock_guard lock(state_->mutex);
        return state_->closes;
    }

  private:
    struct State {
        std::mutex mutex;
        Script script;
        bool refuse = false;
        std::vector<std::string> urls, sent;
        int closes = 0;
    };
    class Socket : public SignalSocket {
      public:
        Socket(std::shared_ptr<State> state, std::string url, SignalCallbacks callbacks)
            : state_(std::move(state)), url_(std::move(url)), callbacks_(std::move(callbacks)) {}
        void send(const std::string& text) override {
            {
                std::lock_guard lock(state_->mutex);
                state_->sent.push_back(text);
            }
            deliver(state_->script(url_, text));
        }
        void close() override {
            std::lock_guard lock(state_->mutex);
            ++state_->closes;
        }
        void deliver(const std::vector<std::string>& texts) {
            for (const std::string& t : texts)
                if (t.rfind("close:", 0) == 0 && callbacks_.onClosed)
                    callbacks_.onClosed(t.substr(6));
                else if (callbacks_.onMessage)
                    callbacks_.onMessage(t);
        }

      private:
        std::shared_ptr<State> state_;
        std::string url_;
        SignalCallbacks callbacks_;
    };

    std::shared_ptr<State> state_;
};

}  // namespace ov::test

namespace ov::test {

// Sets an environment variable of this test process (each test runs in its own process).
inline void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}

// A client session under test with its recorder and a clock the test can push ahead.
class ClientFixture : public ::testing::Test {
  protected:
    ~ClientFixture() override { client.reset(); }

    static ClientSession::Config lanConfig(const std::string& target,
                                           const std::string& pin = kTestPin) {
        ClientSession::Config c;
        c.target = target;
        c.pin = pin;
        c.serverUrl = "";
        return c;
    }
    void start(ClientSession::Config config, SignalConnector connector = {}) {
        ClientSession::Timing timing;
        timing.clock = clock.function();
        client = std::make_unique<ClientSession>(std::move(config), recorder.callbacks(),
                                                 std::move(connector), timing);
        client->start();
    }
    // Starts against the scripted host by address and waits for the connection.
    void connect(ClientSession::Config config) {
        start(std::move(config));
        ASSERT_TRUE(recorder.waitForConnected());
    }
    void connect() { connect(lanConfig(host.target())); }
    std::string hostPathText() const { return "direct " + host.target(); }

    SkewClock clock;
    ClientRecorder recorder;
    ScriptedHost host;
    std::unique_ptr<ClientSession> client;
};

}  // namespace ov::test
