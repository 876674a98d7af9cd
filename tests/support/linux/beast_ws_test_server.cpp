// The Linux test server: blocking Beast calls, one thread per connection. Stopping shuts the
// sockets down at the system level, which wakes every blocked call without touching the
// objects another thread is using.

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/ws_test_server.hpp"

namespace ov::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct WsTestServer::Impl {
    WsScript script;
    std::optional<asio::ssl::context> tls;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    uint16_t port = 0;
    std::thread acceptThread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;           // guarded
    int accepted = 0;                // guarded
    std::set<int> liveSockets;       // guarded: descriptors to shut down when stopping
    std::vector<std::thread> peers;  // guarded

    bool track(int fd) {
        std::lock_guard lock(mutex);
        if (stopping) {
            return false;
        }
        liveSockets.insert(fd);
        return true;
    }
    void forget(int fd) {
        std::lock_guard lock(mutex);
        liveSockets.erase(fd);
    }
    void waitForStop() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return stopping; });
    }
    void acceptLoop();
    void serve(tcp::socket socket);
};

namespace {

template <bool Secure>
class BeastPeer final : public WsPeer {
    using Next = std::conditional_t<Secure, asio::ssl::stream<tcp::socket>, tcp::socket>;

  public:
    template <class... TlsArgs>
    BeastPeer(WsTestServer::Impl& server, tcp::socket socket, TlsArgs&... tls)
        : server_(server), fd_(socket.native_handle()), ws_(std::move(socket), tls...) {}
    ~BeastPeer() override {
        if (fd_ >= 0) {
            server_.forget(fd_);
        }
    }

    void handshake() {
        if constexpr (Secure) {
            ws_.next_layer().handshake(asio::ssl::stream_base::server);
            const char* name =
                SSL_get_servername(ws_.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
            sni_ = name ? name : "";
        }
    }

    std::string target() override {
        readRequest();
        return std::string(request_.target());
    }
    std::string header(const std::string& name) override {
        readRequest();
        auto it = request_.find(name);
        return it == request_.end() ? std::string() : std::string(it->value());
    }
    std::string serverName() override { return sni_; }

    void refuse(int status) override {
        readRequest();
        http::response<http::string_body> response{static_cast<http::status>(status), 11};
        response.set(http::field::content_type, "text/plain");
        response.body() = "refused by the test server\n";
        response.keep_alive(false);
        response.prepare_payload();
        http::write(ws_.next_layer(), response);
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_send, ignored);
    }

    void accept() override {
        readRequest();
        ws_.accept(request_);
    }

    std::optional<std::string> readText() override {
        for (;;) {
            beast::flat_buffer message;
            beast::error_code ec;
            ws_.read(message, ec);
            if (ec == websocket::error::closed) {
                clientStatus_ = ws_.reason().code;
                return std::nullopt;
            }
            if (ec) {
                return std::nullopt;
            }
            if (ws_.got_text()) {
                return beast::buffers_to_string(message.data());
            }
        }
    }

    void sendText(std::string_view text) override {
        ws_.text(true);
        ws_.write(asio::buffer(text));
    }
    void sendBinary(std::string_view bytes) override {
        ws_.binary(true);
        ws_.write(asio::buffer(bytes));
    }
    void sendFragments(const std::vector<std::string>& parts, bool binary) override {
        ws_.binary(binary);
        for (size_t i = 0; i < parts.size(); ++i) {
            ws_.write_some(i + 1 == parts.size(), asio::buffer(parts[i]));
        }
    }

    void close(std::optional<uint16_t> status, std::string_view reason) override {
        websocket::close_reason why(websocket::close_code::none);
        if (status) {
            why = websocket::close_reason(static_cast<websocket::close_code>(*status),
                                          beast::string_view(reason.data(), reason.size()));
        }
        beast::error_code ignored;
        ws_.close(why, ignored);
    }

    void drop() override {
        server_.forget(fd_);
        fd_ = -1;
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close(ignored);
    }

    std::optional<uint16_t> clientCloseStatus() const override { return clientStatus_; }
    void hold() override { server_.waitForStop(); }

  private:
    void readRequest() {
        if (!haveRequest_) {
            http::read(ws_.next_layer(), buffer_, request_);
            haveRequest_ = true;
        }
    }

    WsTestServer::Impl& server_;
    int fd_;
    websocket::stream<Next> ws_;
    beast::flat_buffer buffer_;
    http::request<http::string_body> request_;
    bool haveRequest_ = false;
    std::optional<uint16_t> clientStatus_;
    std::string sni_;
};

}  // namespace

void WsTestServer::Impl::acceptLoop() {
    for (;;) {
        tcp::socket socket(io);
        beast::error_code ec;
        acceptor.accept(socket, ec);
        std::lock_guard lock(mutex);
        if (stopping) {
            return;
        }
        if (ec) {
            continue;
        }
        ++accepted;
        changed.notify_all();
        peers.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
}

void WsTestServer::Impl::serve(tcp::socket socket) {
    if (!track(socket.native_handle())) {
        return;
    }
    try {
        if (tls) {
            BeastPeer<true> peer(*this, std::move(socket), *tls);
            peer.handshake();
            script(peer);
        } else {
            BeastPeer<false> peer(*this, std::move(socket));
            script(peer);
        }
    } catch (const std::exception&) {
        // A client that went away or a stopping server ends the script; nothing to report.
    }
}

WsTestServer::WsTestServer(WsScript script, std::optional<WsTls> tls)
    : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    if (tls) {
        auto& context = impl_->tls.emplace(asio::ssl::context::tls_server);
        context.use_certificate_chain(asio::buffer(tls->certificatePem));
        context.use_private_key(asio::buffer(tls->privateKeyPem), asio::ssl::context::pem);
    }
    const tcp::endpoint loopback(asio::ip::make_address_v4("127.0.0.1"), 0);
    impl_->acceptor.open(loopback.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(loopback);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

WsTestServer::~WsTestServer() {
    std::vector<std::thread> peers;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        impl_->changed.notify_all();
        ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
        for (int fd : impl_->liveSockets) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    impl_->acceptThread.join();
    {
        std::lock_guard lock(impl_->mutex);
        peers.swap(impl_->peers);
    }
    for (auto& t : peers) {
        t.join();
    }
}

uint16_t WsTestServer::port() const {
    return impl_->port;
}

std::string WsTestServer::url(std::string_view path) const {
    return std::string(impl_->tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port()) +
           std::string(path);
}

bool WsTestServer::waitForConnections(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->accepted >= count; });
}

uint16_t unusedLoopbackPort() {
    asio::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    return probe.local_endpoint().port();
}

}  // namespace ov::test
