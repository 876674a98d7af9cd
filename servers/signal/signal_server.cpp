// The sockets around SignalHub: one acceptor, one connection object per TCP connection
// (TLS handshake, HTTP upgrade, read loop, write queue), all on one io_context thread.

#include "servers/signal/signal_server.hpp"

#include <utility>  // before Boost 1.74 asio, which uses std::exchange unincluded

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "servers/signal/signal_hub.hpp"
#include "servers/signal/signal_path.hpp"

namespace ov {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kUpgradeTimeout{10};  // TLS handshake and HTTP upgrade request
constexpr size_t kRequestHeaderLimit = 8 * 1024;
constexpr std::chrono::seconds kIdleTimeout{60};  // a peer silent this long, pongs too, is gone
constexpr std::chrono::seconds kShutdownGrace{2};
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};  // after EMFILE and the like
constexpr char kServerName[] = "orvane-signal";

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// What the server's registry needs of a connection, whatever its stream type.
class Connection {
  public:
    virtual ~Connection() = default;
    virtual void shutdown() = 0;  // close gracefully: the server is stopping
    virtual void abort() = 0;     // cut the TCP connection now
};

std::string remoteText(const tcp::endpoint& ep) {
    const auto address = ep.address();
    std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return text + ":" + std::to_string(ep.port());
}

}  // namespace

struct SignalServerState {
    SignalServerState(asio::io_context& context, SignalServerConfig cfg)
        : io(context),
          config(std::move(cfg)),
          acceptor(context),
          retryTimer(context),
          graceTimer(context),
          hub(config.log) {}

    void log(const std::string& line) const {
        if (config.log) {
            config.log(line);
        }
    }

    asio::io_context& io;
    SignalServerConfig config;
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor;
    asio::steady_timer retryTimer;
    asio::steady_timer graceTimer;
    SignalHub hub;
    std::unordered_map<std::string, size_t> perSource;  // open connections by remote address
    std::unordered_set<Connection*> connections;
    bool stopping = false;
};

namespace {

using State = SignalServerState;

template <class Ws>
class WsConnection final : public Connection,
                           public SignalPeer,
                           public std::enable_shared_from_this<WsConnection<Ws>> {
    static constexpr bool kTls = std::is_same_v<Ws, TlsWs>;

  public:
    template <class... TlsContext>
    WsConnection(std::shared_ptr<State> state, tcp::socket socket, std::string source,
                 std::string remote, TlsContext&... tls)
        : state_(std::move(state)),
          ws_(std::move(socket), tls...),
          authTimer_(state_->io),
          source_(std::move(source)),
          remote_(std::move(remote)) {
        ++state_->perSource[source_];
        state_->connections.insert(this);
    }

    ~WsConnection() override {
        if (registered_) {
            state_->hub.forget(*this);  // teardown: other peers may be gone, send nothing
        }
        state_->connections.erase(this);
        auto it = state_->perSource.find(source_);
        if (it != state_->perSource.end() && --it->second == 0) {
            state_->perSource.erase(it);
        }
        if (state_->stopping && state_->connections.empty()) {
            state_->graceTimer.cancel();
        }
    }

    void start() {
        beast::get_lowest_layer(ws_).expires_after(kUpgradeTimeout);
        if constexpr (kTls) {
            ws_.next_layer().async_handshake(
                ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                    if (!ec) {
                        self->readRequest();
                    }
                });
        } else {
            readRequest();
        }
    }

    // SignalPeer
    void sendText(std::string text) override {
        if (closeRequested_ || ended_) {
            return;
        }
        queue_.push_back(std::move(text));
        if (!writing_) {
            writeNext();
        }
    }

    void closeWith(SignalCloseCode code, std::string reason) override {
        if (closeRequested_ || ended_) {
            return;
        }
        closeRequested_ = true;
        closeReason_ = websocket::close_reason(
            static_cast<websocket::close_code>(static_cast<uint16_t>(code)), reason);
        authTimer_.cancel();
        if (!writing_) {
            closeNow();
        }
    }

    const std::string& remote() const override { return remote_; }

    // Connection
    void shutdown() override {
        if (upgraded_) {
            closeWith(SignalCloseCode::GoingAway, "server shutting down");
        } else {
            abort();
        }
    }

    void abort() override {
        authTimer_.cancel();
        beast::get_lowest_layer(ws_).close();
    }

  private:
    void readRequest() {
        parser_.emplace();
        parser_->header_limit(kRequestHeaderLimit);
        http::async_read(ws_.next_layer(), buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, size_t) {
                             if (!ec) {
                                 self->onRequest();
                             }
                         });
    }

    void onRequest() {
        request_ = parser_->release();
        parser_.reset();
        buffer_.consume(buffer_.size());  // a client sends nothing more before the 101
        const auto target = request_.target();
        path_ = parseSignalPath(std::string_view(target.data(), target.size()));
        if (!path_) {
            refuseUpgrade(http::status::not_found, "not found\n");
            return;
        }
        if (!websocket::is_upgrade(request_)) {
            refuseUpgrade(http::status::upgrade_required, "WebSocket only\n");
            return;
        }
        beast::get_lowest_layer(ws_).expires_never();
        auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
        timeouts.idle_timeout = kIdleTimeout;  // pings at half of it keep proxies and NATs open
        ws_.set_option(timeouts);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, kServerName); }));
        ws_.read_message_max(state_->config.maxMessageSize);
        ws_.async_accept(request_, [self = this->shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->onUpgraded();
            }
        });
    }

    void refuseUpgrade(http::status status, const char* body) {
        auto response =
            std::make_shared<http::response<http::string_body>>(status, request_.version());
        response->set(http::field::server, kServerName);
        response->set(http::field::content_type, "text/plain");
        response->keep_alive(false);
        response->body() = body;
        response->prepare_payload();
        http::async_write(ws_.next_layer(), *response,
                          [self = this->shared_from_this(), response](beast::error_code, size_t) {
                              beast::error_code ignored;
                              beast::get_lowest_layer(self->ws_).socket().shutdown(
                                  tcp::socket::shutdown_send, ignored);
                          });
    }

    void onUpgraded() {
        upgraded_ = true;
        if (state_->stopping) {
            closeWith(SignalCloseCode::GoingAway, "server shutting down");
            readNext();
            return;
        }
        registered_ = true;
        if (path_->role == SignalRole::Host) {
            state_->hub.hostConnected(*this, path_->id);
            authTimer_.expires_after(state_->config.authTimeout);
            authTimer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
                if (!ec && self->registered_) {
                    self->state_->hub.authDeadline(*self);
                }
            });
        } else {
            state_->hub.clientConnected(*this, path_->id);
        }
        readNext();
    }

    void readNext() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
            self->onRead(ec);
        });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            // Closed by either side, cut, too large (Beast has already closed with 1009), or
            // idle past the ping timeout: the connection is over.
            end();
            return;
        }
        if (ws_.got_text() && registered_) {
            state_->hub.onMessage(*this, beast::buffers_to_string(buffer_.data()),
                                  std::chrono::steady_clock::now());
        }
        buffer_.consume(buffer_.size());  // binary messages are dropped unread
        readNext();
    }

    void end() {
        ended_ = true;
        // A write in flight still reads the front message; it ends with an error of its own.
        queue_.erase(writing_ ? std::next(queue_.begin()) : queue_.begin(), queue_.end());
        authTimer_.cancel();
        if (registered_) {
            registered_ = false;
            state_->hub.disconnected(*this);
        }
    }

    void writeNext() {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(asio::buffer(queue_.front()),
                        [self = this->shared_from_this()](beast::error_code ec, size_t) {
                            self->onWritten(ec);
                        });
    }

    void onWritten(beast::error_code ec) {
        writing_ = false;
        if (ec || ended_) {
            queue_.clear();  // the read side reports the broken connection
            return;
        }
        queue_.pop_front();
        if (!queue_.empty()) {
            writeNext();
        } else if (closeRequested_) {
            closeNow();
        }
    }

    void closeNow() {
        ws_.async_close(closeReason_, [self = this->shared_from_this()](beast::error_code) {});
    }

    std::shared_ptr<State> state_;
    Ws ws_;
    asio::steady_timer authTimer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::request<http::empty_body> request_;
    std::optional<SignalPath> path_;
    std::deque<std::string> queue_;  // the front is being written
    websocket::close_reason closeReason_;
    std::string source_;
    std::string remote_;
    bool upgraded_ = false;
    bool registered_ = false;  // known to the hub
    bool writing_ = false;
    bool closeRequested_ = false;
    bool ended_ = false;
};

void acceptNext(const std::shared_ptr<State>& state);

void onAccepted(const std::shared_ptr<State>& state, beast::error_code ec, tcp::socket socket) {
    if (state->stopping) {
        return;
    }
    if (ec) {
        // Out of descriptors or similar: wait a moment instead of spinning.
        state->log("accept failed: " + ec.message());
        state->retryTimer.expires_after(kAcceptRetryDelay);
        state->retryTimer.async_wait([state](beast::error_code waitError) {
            if (!waitError && !state->stopping) {
                acceptNext(state);
            }
        });
        return;
    }
    beast::error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (!peerError) {
        std::string source = peer.address().to_string();
        auto count = state->perSource.find(source);
        if (count != state->perSource.end() &&
            count->second >= state->config.maxConnectionsPerSource) {
            socket.close(peerError);  // over the limit for this address
        } else {
            socket.set_option(tcp::no_delay(true), peerError);
            if (state->tls) {
                std::make_shared<WsConnection<TlsWs>>(state, std::move(socket), std::move(source),
                                                      remoteText(peer), *state->tls)
                    ->start();
            } else {
                std::make_shared<WsConnection<PlainWs>>(state, std::move(socket), std::move(source),
                                                        remoteText(peer))
                    ->start();
            }
        }
    }
    acceptNext(state);
}

void acceptNext(const std::shared_ptr<State>& state) {
    state->acceptor.async_accept([state](beast::error_code ec, tcp::socket socket) {
        onAccepted(state, ec, std::move(socket));
    });
}

std::string listenText(const SignalServerConfig& config) {
    return config.address + ":" + std::to_string(config.port);
}

}  // namespace

SignalServer::SignalServer(asio::io_context& io, SignalServerConfig config)
    : state_(std::make_shared<SignalServerState>(io, std::move(config))) {
    const SignalServerConfig& cfg = state_->config;
    if (cfg.certFile.empty() != cfg.keyFile.empty()) {
        throw std::runtime_error("a certificate needs its key and a key its certificate");
    }
    if (!cfg.certFile.empty()) {
        try {
            ssl::context tls(ssl::context::tls_server);
            tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                            ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                            ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
            tls.use_certificate_chain_file(cfg.certFile);
            tls.use_private_key_file(cfg.keyFile, ssl::context::pem);
            state_->tls.emplace(std::move(tls));
        } catch (const boost::system::system_error& e) {
            throw std::runtime_error("cannot load the certificate " + cfg.certFile +
                                     " or its key " + cfg.keyFile + ": " + e.what());
        }
        secure_ = true;
    }

    beast::error_code ec;
    const auto address = asio::ip::make_address(cfg.address, ec);
    if (ec) {
        throw std::runtime_error("not an IP address: " + cfg.address);
    }
    const tcp::endpoint endpoint(address, cfg.port);
    tcp::acceptor& acceptor = state_->acceptor;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot listen on " + listenText(cfg) + ": " + ec.message());
    }
    port_ = acceptor.local_endpoint().port();
    acceptNext(state_);
}

SignalServer::~SignalServer() {
    // Connections keep the state alive; they find the server stopped and wind down.
    stop();
}

void SignalServer::stop() {
    State& s = *state_;
    if (s.stopping) {
        return;
    }
    s.stopping = true;
    beast::error_code ignored;
    s.acceptor.close(ignored);
    s.retryTimer.cancel();
    const std::vector<Connection*> open(s.connections.begin(), s.connections.end());
    for (Connection* c : open) {
        c->shutdown();
    }
    if (s.connections.empty()) {
        return;
    }
    s.graceTimer.expires_after(kShutdownGrace);
    s.graceTimer.async_wait([state = state_](beast::error_code ec) {
        if (ec) {
            return;
        }
        const std::vector<Connection*> left(state->connections.begin(), state->connections.end());
        for (Connection* c : left) {
            c->abort();
        }
    });
}

}  // namespace ov
