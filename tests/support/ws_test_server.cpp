#include "tests/support/ws_test_server.hpp"

namespace ov::test {

WsScript WsTestServer::echo() {
    return [](WsPeer& peer) {
        peer.accept();
        while (auto text = peer.readText()) {
            peer.sendText(*text);
        }
    };
}

}  // namespace ov::test
