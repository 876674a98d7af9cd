#pragma once
// A client session under test with its recorder, a scripted host and a clock the test can
// push ahead.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "session/client_recorder.hpp"
#include "session/client_session.hpp"
#include "session/client_test_basics.hpp"
#include "session/fake_signaling.hpp"
#include "session/scripted_host.hpp"

namespace ov::test {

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
