// The Linux signaling socket against the real orvane-signal server: a host proves its ID and
// goes online, a client's offer reaches it and its answer comes back, over ws:// and wss://.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <optional>
#include <thread>

#include "crypto/ed25519.hpp"
#include "crypto/identity.hpp"
#include "net/linux/beast_socket.hpp"
#include "servers/signal/signal_server.hpp"
#include "signal/json.hpp"
#include "signal/signal_message.hpp"
#include "tests/support/linux/test_certificate.hpp"
#include "tests/support/signal_recorder.hpp"

namespace ov {
namespace {

using test::SignalRecorder;

// A signaling socket with its record: every received message parsed, in order.
struct Party {
    SignalRecorder recorder;
    std::unique_ptr<SignalSocket> socket;

    // The message at `index` (waiting for it), or null when it does not come.
    Json message(size_t index) const {
        if (!recorder.waitForMessages(index + 1)) {
            ADD_FAILURE() << "no message " << index << "; closed: "
                          << (recorder.closes().empty() ? "no" : recorder.closes()[0]);
            return Json();
        }
        return parseJson(recorder.messages()[index]);
    }
};

class BeastSocketSignalServerTest : public ::testing::Test {
  protected:
    void TearDown() override { stopServer(); }

    void startServer(SignalServerConfig config = {}) {
        config.address = "127.0.0.1";
        config.port = 0;
        server_ = std::make_unique<SignalServer>(io_, std::move(config));
        thread_ = std::thread([this] { io_.run(); });
    }
    void stopServer() {
        if (thread_.joinable()) {
            boost::asio::post(io_, [this] { server_->stop(); });
            thread_.join();
            server_.reset();
        }
    }

    std::string url(const std::string& path) const {
        return std::string(server_->secure() ? "wss" : "ws") + "://" + host_ + ":" +
               std::to_string(server_->port()) + path;
    }
    std::unique_ptr<Party> open(const std::string& path) {
        auto endpoint = std::make_unique<Party>();
        endpoint->socket = beastConnector(caFile_)(url(path), endpoint->recorder.callbacks());
        return endpoint;
    }

    // A host through challenge, auth and ready; its next message has index 2.
    std::unique_ptr<Party> hostOnline(const Identity& identity) {
        auto host = open("/v1/host/" + identity.id);
        const Json challenge = host->message(0);
        EXPECT_EQ(signalType(challenge), SignalType::Challenge) << challenge.dump();
        const auto signed_ = signalAuthMessage(identity.id, readChallenge(challenge).nonce);
        host->socket->send(makeAuth(identity.publicKey,
                                    ed25519Sign(identity.seed, signed_.data(), signed_.size())));
        EXPECT_EQ(signalType(host->message(1)), SignalType::Ready);
        return host;
    }

    void exchangeOfferAndAnswer() {
        const Identity identity = generateIdentity();
        auto host = hostOnline(identity);

        auto client = open("/v1/client/" + identity.id);
        EXPECT_EQ(signalType(client->message(0)), SignalType::Ready);
        client->socket->send(makeOffer(0x1234'5678'9ABC'DEF0, {"192.168.1.20:50000"}));

        const Json forwarded = host->message(2);
        const auto offer = readForwardedOffer(forwarded);
        ASSERT_TRUE(offer) << forwarded.dump();
        EXPECT_EQ(offer->nonce, 0x1234'5678'9ABC'DEF0u);
        EXPECT_EQ(offer->candidates, std::vector<std::string>{"192.168.1.20:50000"});
        host->socket->send(makeAnswer(offer->sid, {"203.0.113.7:9000", "10.0.0.2:9000"}));

        const Json answer = client->message(1);
        EXPECT_EQ(signalType(answer), SignalType::Answer) << answer.dump();
        EXPECT_EQ(jsonStringList(answer, "candidates"),
                  (std::vector<std::string>{"203.0.113.7:9000", "10.0.0.2:9000"}));

        client->socket->close();
        ASSERT_TRUE(client->recorder.waitForClosed());
        EXPECT_EQ(client->recorder.closes(), std::vector<std::string>{"closed (1000)"});
    }

    boost::asio::io_context io_;
    std::unique_ptr<SignalServer> server_;
    std::thread thread_;
    std::string host_ = "127.0.0.1";
    std::string caFile_;
};

TEST_F(BeastSocketSignalServerTest, HostAndClientExchangeOfferAndAnswer) {
    startServer();
    exchangeOfferAndAnswer();
}

TEST_F(BeastSocketSignalServerTest, HostAndClientExchangeOverTls) {
    const auto certificate = test::makeSelfSignedCertificate({"localhost"}, {"127.0.0.1"});
    test::TempFile cert(certificate.certificatePem, "cert.pem");
    test::TempFile key(certificate.privateKeyPem, "key.pem");
    SignalServerConfig config;
    config.certFile = cert.path();
    config.keyFile = key.path();
    startServer(config);
    host_ = "localhost";
    caFile_ = cert.path();
    exchangeOfferAndAnswer();
}

TEST_F(BeastSocketSignalServerTest, OfferForAnOfflineHostGetsAnError) {
    startServer();
    auto client = open("/v1/client/" + generateIdentity().id);
    EXPECT_EQ(signalType(client->message(0)), SignalType::Ready);
    client->socket->send(makeOffer(7, {}));
    const Json error = client->message(1);
    EXPECT_EQ(signalType(error), SignalType::Error);
    EXPECT_EQ(signalString(error, "code"), "offline");
}

TEST_F(BeastSocketSignalServerTest, ServerShutdownArrivesAsItsCloseReason) {
    startServer();
    auto client = open("/v1/client/" + generateIdentity().id);
    EXPECT_EQ(signalType(client->message(0)), SignalType::Ready);
    stopServer();
    ASSERT_TRUE(client->recorder.waitForClosed());
    EXPECT_EQ(client->recorder.closes(), std::vector<std::string>{"server shutting down"});
}

TEST_F(BeastSocketSignalServerTest, UnknownPathIsRefused) {
    startServer();
    auto stray = open("/v2/somewhere");
    ASSERT_TRUE(stray->recorder.waitForClosed());
    EXPECT_EQ(stray->recorder.closes(),
              std::vector<std::string>{"server refused WebSocket (HTTP 404)"});
}

}  // namespace
}  // namespace ov
