// wss:// on Linux: certificate trust, SNI and host-name checks against a TLS test server.

#include "net/linux/beast_socket.hpp"

#include <gtest/gtest.h>

#include "tests/support/linux/test_certificate.hpp"
#include "tests/support/signal_recorder.hpp"
#include "tests/support/ws_test_server.hpp"

namespace ov {
namespace {

using test::SignalRecorder;
using test::WsPeer;
using test::WsTestServer;

class BeastSocketTlsTest : public ::testing::Test {
  protected:
    // The server's name as the client sent it, for the one connection the test makes.
    std::string seenServerName() {
        std::lock_guard lock(mutex_);
        return serverName_;
    }
    test::WsScript recordingEcho() {
        return [this](WsPeer& peer) {
            {
                std::lock_guard lock(mutex_);
                serverName_ = peer.serverName();
            }
            WsTestServer::echo()(peer);
        };
    }
    std::string wssUrl(const std::string& host, const WsTestServer& server) const {
        return "wss://" + host + ":" + std::to_string(server.port()) + "/v1/host/ABCDEFGHJK";
    }

    const test::WsTls certificate_ = test::makeSelfSignedCertificate({"localhost"}, {"127.0.0.1"});
    std::mutex mutex_;
    std::string serverName_;
};

TEST_F(BeastSocketTlsTest, TrustedCertificateConnectsByNameOrAddress) {
    struct Case {
        std::string host;
        std::string serverName;  // SNI carries names only
    };
    const Case cases[] = {{"localhost", "localhost"}, {"127.0.0.1", ""}};
    test::TempFile trusted(certificate_.certificatePem);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        WsTestServer server(recordingEcho(), certificate_);
        SignalRecorder recorder;
        auto socket = beastConnector(trusted.path())(wssUrl(c.host, server), recorder.callbacks());
        socket->send("over tls");
        ASSERT_TRUE(recorder.waitForMessages(1))
            << (recorder.closes().empty() ? "" : recorder.closes()[0]);
        EXPECT_EQ(recorder.messages(), std::vector<std::string>{"over tls"});
        EXPECT_EQ(seenServerName(), c.serverName);
        socket->close();
        ASSERT_TRUE(recorder.waitForClosed());
        EXPECT_EQ(recorder.closes(), std::vector<std::string>{"closed (1000)"});
    }
}

TEST_F(BeastSocketTlsTest, CertificateNotInTheTrustStoreCannotBeReached) {
    WsTestServer server(WsTestServer::echo(), certificate_);
    SignalRecorder recorder;
    auto socket = beastConnector()(wssUrl("localhost", server), recorder.callbacks());
    socket->send("never sent");
    ASSERT_TRUE(recorder.waitForClosed());
    EXPECT_TRUE(recorder.closes()[0].starts_with("cannot reach signaling server (error "))
        << recorder.closes()[0];
    EXPECT_TRUE(recorder.messages().empty());
}

TEST_F(BeastSocketTlsTest, CertificateForAnotherNameCannotBeReached) {
    const auto other = test::makeSelfSignedCertificate({"signal.example"}, {"10.1.2.3"});
    WsTestServer server(WsTestServer::echo(), other);
    test::TempFile trusted(other.certificatePem);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        SignalRecorder recorder;
        auto socket = beastConnector(trusted.path())(wssUrl(host, server), recorder.callbacks());
        ASSERT_TRUE(recorder.waitForClosed());
        EXPECT_TRUE(recorder.closes()[0].starts_with("cannot reach signaling server (error "))
            << recorder.closes()[0];
    }
}

TEST_F(BeastSocketTlsTest, MissingTrustFileCannotBeReached) {
    WsTestServer server(WsTestServer::echo(), certificate_);
    SignalRecorder recorder;
    auto socket = beastConnector("/nonexistent/orvane-ca.pem")(wssUrl("localhost", server),
                                                               recorder.callbacks());
    ASSERT_TRUE(recorder.waitForClosed());
    EXPECT_TRUE(recorder.closes()[0].starts_with("cannot reach signaling server (error "));
}

TEST_F(BeastSocketTlsTest, PlainClientAgainstTlsServerCannotUpgrade) {
    WsTestServer server(WsTestServer::echo(), certificate_);
    SignalRecorder recorder;
    auto socket = beastConnector()("ws://127.0.0.1:" + std::to_string(server.port()) + "/",
                                   recorder.callbacks());
    ASSERT_TRUE(recorder.waitForClosed());
    EXPECT_TRUE(recorder.closes()[0].starts_with("cannot reach signaling server (error "))
        << recorder.closes()[0];
}

}  // namespace
}  // namespace ov
