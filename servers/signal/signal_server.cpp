// The sockets around SignalHub: one acceptor, one connection object per TCP connection
// (TLS handshake, HTTP upgrade, read loop, write queue), all on one io_context thread.

#include "servers/signal/signal_server.hpp"

#include <utility>  // before Boost 1.74 asio, which uses std::exchange unincluded

#include <array>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "servers/common/metrics_http.hpp"
#include "servers/common/metrics_text.hpp"
#include "servers/signal/redis_cluster.hpp"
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
constexpr std::chrono::seconds kCloseGrace{5};  // a closing handshake that takes longer is cut
constexpr std::chrono::seconds kRefusalLogInterval{10};
constexpr size_t kQueuedMessageOverhead = 64;  // what one queued message costs beyond its text
constexpr char kServerName[] = "orvane-signal";

// Connections by what they turned out to be.
enum class Kind : size_t { Pending, Host, Client, Http, Count };
constexpr std::array<const char*, size_t(Kind::Count)> kKindNames{"pending", "host", "client",
                                                                  "http"};

// Why a connection was refused at accept.
enum class Refusal : size_t { PerSource, Total, AcceptError, Count };
constexpr std::array<const char*, size_t(Refusal::Count)> kRefusalNames{"per-source", "total",
                                                                        "accept-error"};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// What the server's registry needs of a connection, whatever its stream type.
class Connection {
  public:
    virtual ~Connection() = default;
    virtual void shutdown() = 0;  // close gracefully: the server is stopping
    virtual void abort() = 0;     // cut the TCP connection now
};

// At most one log line per interval for a refusal that may repeat thousands of times a second.
struct IntervalLog {
    std::chrono::steady_clock::time_point last{};
    uint64_t held = 0;

    template <class Log>
    void note(const std::string& line, Log&& log) {
        const auto now = std::chrono::steady_clock::now();
        if (last != std::chrono::steady_clock::time_point{} && now - last < kRefusalLogInterval) {
            ++held;
            return;
        }
        log(held == 0 ? line : line + " (" + std::to_string(held) + " more since the last line)");
        last = now;
        held = 0;
    }
};

std::string remoteText(const tcp::endpoint& ep) {
    const auto address = ep.address();
    std::string text = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return text + ":" + std::to_string(ep.port());
}

}  // namespace

struct SignalServerState : std::enable_shared_from_this<SignalServerState> {
    SignalServerState(asio::io_context& context, SignalServerConfig cfg)
        : io(context),
          config(std::move(cfg)),
          acceptor(context),
          metricsAcceptor(context),
          retryTimer(context),
          graceTimer(context),
          cluster(makeCluster()),
          hub(config.log, cluster.get()) {}

    std::unique_ptr<RedisCluster> makeCluster() {
        if (config.redisUrl.empty()) {
            return nullptr;
        }
        // Replies from the other nodes run on the io thread, while the server lives.
        auto post = [this](std::function<void(SignalHub&)> task) {
            asio::post(io, [weak = weak_from_this(), task = std::move(task)] {
                if (auto self = weak.lock(); self && !self->stopping) {
                    task(self->hub);
                }
            });
        };
        return std::make_unique<RedisCluster>(parseRedisUrl(config.redisUrl), std::move(post),
                                              config.log);
    }

    std::string metricsText() const;
    size_t openConnections() const { return connections.size(); }

    void log(const std::string& line) const {
        if (config.log) {
            config.log(line);
        }
    }

    asio::io_context& io;
    SignalServerConfig config;
    std::optional<ssl::context> tls;
    tcp::acceptor acceptor;
    tcp::acceptor metricsAcceptor;
    asio::steady_timer retryTimer;
    asio::steady_timer graceTimer;
    std::unique_ptr<RedisCluster> cluster;  // before the hub, which calls it
    SignalHub hub;
    std::unordered_map<std::string, size_t> perSource;  // open connections by remote address
    std::unordered_set<Connection*> connections;
    bool stopping = false;

    // For /metrics.
    std::array<size_t, size_t(Kind::Count)> open{};
    std::array<uint64_t, size_t(Kind::Count)> accepted{};  // by the kind they became
    std::array<uint64_t, size_t(Refusal::Count)> refused{};
    std::map<uint16_t, uint64_t> closes;                                // close codes sent
    std::map<std::pair<std::string, unsigned>, uint64_t> httpRequests;  // path, status
    uint64_t messagesIn = 0, messagesOut = 0, bytesIn = 0, bytesOut = 0;
    uint64_t outputOverflows = 0;
    IntervalLog totalRefusals, acceptErrors, sourceRefusals;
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
                 std::string remote, bool metricsOnly, TlsContext&... tls)
        : state_(std::move(state)),
          ws_(std::move(socket), tls...),
          timer_(state_->io),
          source_(std::move(source)),
          remote_(std::move(remote)),
          metricsOnly_(metricsOnly) {
        ++state_->perSource[source_];
        state_->connections.insert(this);
        ++state_->open[size_t(kind_)];
    }

    ~WsConnection() override {
        --state_->open[size_t(kind_)];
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
        const size_t cost = text.size() + kQueuedMessageOverhead;
        if (pending_ + cost > state_->config.maxPendingOutput) {
            // A peer that does not read its messages: what it has not taken is dropped.
            ++state_->outputOverflows;
            state_->log("closing " + remote_ + ": too much unread output");
            queue_.erase(writing_ ? std::next(queue_.begin()) : queue_.begin(), queue_.end());
            pending_ = writing_ ? queue_.front().size() + kQueuedMessageOverhead : 0;
            closeWith(SignalCloseCode::PolicyViolation, "too much unread output");
            return;
        }
        pending_ += cost;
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
        ++state_->closes[static_cast<uint16_t>(code)];
        closeReason_ = websocket::close_reason(
            static_cast<websocket::close_code>(static_cast<uint16_t>(code)), reason);
        // A peer that takes neither the queue nor the close frame is cut.
        timer_.expires_after(kCloseGrace);
        timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->abort();
            }
        });
        if (!writing_) {
            closeNow();
        }
    }

    const std::string& remote() const override { return remote_; }
    std::string source() const override { return source_; }

    void offered() override { armClientTimer(state_->config.afterOfferTimeout); }

    // Connection
    void shutdown() override {
        if (upgraded_) {
            closeWith(SignalCloseCode::GoingAway, "server shutting down");
        } else {
            abort();
        }
    }

    void abort() override {
        timer_.cancel();
        beast::get_lowest_layer(ws_).close();
    }

  private:
    void readRequest() {
        parser_.emplace();
        parser_->header_limit(kRequestHeaderLimit);
        // The header only: no request here has a body, and one that comes with one is refused.
        http::async_read_header(ws_.next_layer(), buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code ec, size_t) {
                                    if (!ec) {
                                        self->onRequest();
                                    }
                                });
    }

    void onRequest() {
        const bool hasBody = parser_->chunked() || parser_->content_length().value_or(0) != 0;
        request_ = parser_->release();
        parser_.reset();
        buffer_.consume(buffer_.size());  // a client sends nothing more before the 101
        const auto target = request_.target();
        std::string_view path(target.data(), target.size());
        path = path.substr(0, path.find('?'));
        const auto method = request_.method_string();
        if (auto page =
                answerMetricsRequest(std::string_view(method.data(), method.size()), path, hasBody,
                                     !state_->stopping, [this] { return state_->metricsText(); })) {
            answerHttp(page->status == 413 ? "other" : path, http::status(page->status),
                       std::move(page->body), page->contentType);
            return;
        }
        if (!takeForwardedSource()) {
            answerHttp("other", http::status::too_many_requests, "too many connections\n");
            return;
        }
        path_ = metricsOnly_ ? std::nullopt
                             : parseSignalPath(std::string_view(target.data(), target.size()));
        if (!path_) {
            answerHttp("other", http::status::not_found, "not found\n");
            return;
        }
        if (!websocket::is_upgrade(request_)) {
            answerHttp("other", http::status::upgrade_required, "WebSocket only\n");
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

    // Behind the trusted proxy the limits count the client's address, the last one the proxy
    // put in X-Forwarded-For. False when that address is over its connection limit.
    bool takeForwardedSource() {
        const std::string& proxy = state_->config.trustedProxy;
        auto header = request_.find("X-Forwarded-For");
        if (proxy.empty() || source_ != proxy || header == request_.end()) {
            return true;
        }
        std::string_view list(header->value().data(), header->value().size());
        std::string_view last = list.substr(list.rfind(',') + 1);
        while (!last.empty() && last.front() == ' ') {
            last.remove_prefix(1);
        }
        beast::error_code ec;
        const auto address = asio::ip::make_address(std::string(last), ec);
        if (ec) {
            return true;
        }
        auto it = state_->perSource.find(source_);
        if (it != state_->perSource.end() && --it->second == 0) {
            state_->perSource.erase(it);
        }
        source_ = address.to_string();
        remote_ = source_ + " (via " + remote_ + ")";
        return ++state_->perSource[source_] <= state_->config.maxConnectionsPerSource;
    }

    // One HTTP answer, then the connection ends (still under the request's time-out).
    void answerHttp(std::string_view path, http::status status, std::string body,
                    const std::string& contentType = "text/plain") {
        setKind(Kind::Http);
        ++state_->httpRequests[{std::string(path), static_cast<unsigned>(status)}];
        auto response =
            std::make_shared<http::response<http::string_body>>(status, request_.version());
        response->set(http::field::server, kServerName);
        response->set(http::field::content_type, contentType);
        if (status == http::status::method_not_allowed) {
            response->set(http::field::allow, "GET");
        }
        response->keep_alive(false);
        response->body() = std::move(body);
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
            setKind(Kind::Host);
            state_->hub.hostConnected(*this, path_->id);
            timer_.expires_after(state_->config.authTimeout);
            timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
                if (!ec && self->registered_ && !self->closeRequested_) {
                    self->state_->hub.authDeadline(*self);
                }
            });
        } else {
            setKind(Kind::Client);
            state_->hub.clientConnected(*this, path_->id);
            armClientTimer(state_->config.offerTimeout);
        }
        readNext();
    }

    // A client that idles without offering holds a descriptor for nothing.
    void armClientTimer(std::chrono::milliseconds timeout) {
        if (closeRequested_ || ended_) {
            return;
        }
        timer_.expires_after(timeout);
        timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
            if (!ec && self->registered_ && !self->closeRequested_) {
                self->closeWith(SignalCloseCode::PolicyViolation, "no offer in time");
            }
        });
    }

    void setKind(Kind kind) {
        --state_->open[size_t(kind_)];
        kind_ = kind;
        ++state_->open[size_t(kind_)];
        ++state_->accepted[size_t(kind_)];
    }

    void readNext() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
            self->onRead(ec);
        });
    }

    void onRead(beast::error_code ec) {
        if (ec == websocket::error::message_too_big) {
            ++state_->closes[1009];
        }
        if (ec) {
            // Closed by either side, cut, too large (Beast has already closed with 1009), or
            // idle past the ping timeout: the connection is over.
            end();
            return;
        }
        ++state_->messagesIn;
        state_->bytesIn += buffer_.size();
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
        pending_ = 0;
        timer_.cancel();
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
            pending_ = 0;
            return;
        }
        ++state_->messagesOut;
        state_->bytesOut += queue_.front().size();
        pending_ -= std::min(pending_, queue_.front().size() + kQueuedMessageOverhead);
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
    asio::steady_timer timer_;  // host: auth deadline; client: offer deadline; closing: cut
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::request<http::empty_body> request_;
    std::optional<SignalPath> path_;
    std::deque<std::string> queue_;  // the front is being written
    websocket::close_reason closeReason_;
    std::string source_;
    std::string remote_;
    size_t pending_ = 0;  // queued output with its overhead
    Kind kind_ = Kind::Pending;
    bool metricsOnly_ = false;
    bool upgraded_ = false;
    bool registered_ = false;  // known to the hub
    bool writing_ = false;
    bool closeRequested_ = false;
    bool ended_ = false;
};

void acceptNext(const std::shared_ptr<State>& state, tcp::acceptor& acceptor, bool metricsOnly);

void onAccepted(const std::shared_ptr<State>& state, tcp::acceptor& acceptor, bool metricsOnly,
                beast::error_code ec, tcp::socket socket) {
    if (state->stopping) {
        return;
    }
    if (ec) {
        // Out of descriptors or similar: wait a moment instead of spinning.
        ++state->refused[size_t(Refusal::AcceptError)];
        state->acceptErrors.note("accept failed: " + ec.message(),
                                 [&](const std::string& line) { state->log(line); });
        state->retryTimer.expires_after(kAcceptRetryDelay);
        state->retryTimer.async_wait([state, &acceptor, metricsOnly](beast::error_code waitError) {
            if (!waitError && !state->stopping) {
                acceptNext(state, acceptor, metricsOnly);
            }
        });
        return;
    }
    beast::error_code peerError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    if (!peerError) {
        std::string source = peer.address().to_string();
        // The proxy's own address is not capped here; its clients' addresses are, later.
        auto count = source == state->config.trustedProxy ? state->perSource.end()
                                                          : state->perSource.find(source);
        const size_t cap = state->config.maxConnections;
        if (cap != 0 && state->openConnections() >= cap) {
            // Closed at once: the peer sees the refusal instead of waiting on a full server.
            ++state->refused[size_t(Refusal::Total)];
            state->totalRefusals.note(
                "connection limit reached (" + std::to_string(cap) + " open): refusing new ones",
                [&](const std::string& line) { state->log(line); });
            socket.close(peerError);
        } else if (count != state->perSource.end() &&
                   count->second >= state->config.maxConnectionsPerSource) {
            ++state->refused[size_t(Refusal::PerSource)];
            state->sourceRefusals.note("connections from " + source + " over the limit of " +
                                           std::to_string(state->config.maxConnectionsPerSource) +
                                           ": refusing new ones",
                                       [&](const std::string& line) { state->log(line); });
            socket.close(peerError);  // over the limit for this address
        } else {
            socket.set_option(tcp::no_delay(true), peerError);
            if (state->config.socketSendBuffer != 0) {
                socket.set_option(
                    asio::socket_base::send_buffer_size(state->config.socketSendBuffer), peerError);
            }
            if (state->tls) {
                std::make_shared<WsConnection<TlsWs>>(state, std::move(socket), std::move(source),
                                                      remoteText(peer), metricsOnly, *state->tls)
                    ->start();
            } else {
                std::make_shared<WsConnection<PlainWs>>(state, std::move(socket), std::move(source),
                                                        remoteText(peer), metricsOnly)
                    ->start();
            }
        }
    }
    acceptNext(state, acceptor, metricsOnly);
}

void acceptNext(const std::shared_ptr<State>& state, tcp::acceptor& acceptor, bool metricsOnly) {
    acceptor.async_accept(
        [state, &acceptor, metricsOnly](beast::error_code ec, tcp::socket socket) {
            onAccepted(state, acceptor, metricsOnly, ec, std::move(socket));
        });
}

// Opens, binds and listens; throws std::runtime_error naming the address.
uint16_t listenOn(tcp::acceptor& acceptor, const std::string& address, uint16_t port) {
    beast::error_code ec;
    const auto ip = asio::ip::make_address(address, ec);
    if (ec) {
        throw std::runtime_error("not an IP address: " + address);
    }
    const tcp::endpoint endpoint(ip, port);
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
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " +
                                 ec.message());
    }
    return acceptor.local_endpoint().port();
}

}  // namespace

std::string SignalServerState::metricsText() const {
    MetricsText m;
    m.metric("orvane_signal_connections", MetricsText::Type::Gauge,
             "Open connections by kind (pending: before the upgrade).");
    for (size_t k = 0; k < size_t(Kind::Count); ++k) {
        m.sample(open[k], {{"kind", kKindNames[k]}});
    }
    m.metric("orvane_signal_connections_total", MetricsText::Type::Counter,
             "Connections accepted, by the kind they became.");
    for (size_t k = 1; k < size_t(Kind::Count); ++k) {
        m.sample(accepted[k], {{"kind", kKindNames[k]}});
    }
    m.metric("orvane_signal_connections_refused_total", MetricsText::Type::Counter,
             "Connections refused at accept, by reason.");
    for (size_t r = 0; r < size_t(Refusal::Count); ++r) {
        m.sample(refused[r], {{"reason", kRefusalNames[r]}});
    }
    m.gauge("orvane_signal_hosts_online", "Hosts authenticated on this node.", hub.onlineHosts());
    m.gauge("orvane_signal_exchanges_pending", "Offers waiting for their answer.",
            hub.pendingExchanges());
    const SignalHubCounters& c = hub.counters();
    m.metric("orvane_signal_offers_relayed_total", MetricsText::Type::Counter,
             "Offers passed on: to a host here (local), to another node (to-cluster), from "
             "another node to a host here (from-cluster).");
    m.sample(c.offersForwarded, {{"route", "local"}});
    m.sample(c.offersToCluster, {{"route", "to-cluster"}});
    m.sample(c.offersFromCluster, {{"route", "from-cluster"}});
    m.counter("orvane_signal_answers_relayed_total", "Answers delivered to clients here.",
              c.answersForwarded);
    m.metric("orvane_signal_offers_refused_total", MetricsText::Type::Counter,
             "Offers refused, by reason.");
    m.sample(c.refusedOffline, {{"reason", "offline"}});
    m.sample(c.refusedHostLimit, {{"reason", "host-rate-limit"}});
    m.sample(c.refusedSourceLimit, {{"reason", "source-rate-limit"}});
    m.metric("orvane_signal_hosts_closed_total", MetricsText::Type::Counter,
             "Host connections ended by the server, by reason.");
    m.sample(c.hostsRefused, {{"reason", "auth"}});
    m.sample(c.hostsReplaced, {{"reason", "replaced"}});
    m.metric("orvane_signal_messages_total", MetricsText::Type::Counter,
             "WebSocket messages received (in) and sent (out).");
    m.sample(messagesIn, {{"direction", "in"}});
    m.sample(messagesOut, {{"direction", "out"}});
    m.metric("orvane_signal_message_bytes_total", MetricsText::Type::Counter,
             "Payload bytes of those messages.");
    m.sample(bytesIn, {{"direction", "in"}});
    m.sample(bytesOut, {{"direction", "out"}});
    m.metric("orvane_signal_closes_total", MetricsText::Type::Counter,
             "WebSocket closes sent by the server, by close code.");
    for (const auto& [code, count] : closes) {
        m.sample(count, {{"code", std::to_string(code)}});
    }
    m.counter("orvane_signal_output_overflows_total",
              "Connections closed for leaving too much output unread.", outputOverflows);
    m.counter("orvane_signal_log_lines_suppressed_total",
              "Log lines held back by the per-source budget.", hub.logLinesSuppressed());
    m.metric("orvane_signal_http_requests_total", MetricsText::Type::Counter,
             "Plain HTTP requests answered, by path and status.");
    for (const auto& [key, count] : httpRequests) {
        m.sample(count, {{"path", key.first}, {"status", std::to_string(key.second)}});
    }
    if (cluster) {
        cluster->writeMetrics(m);
    }
    return m.text();
}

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

    port_ = listenOn(state_->acceptor, cfg.address, cfg.port);
    if (!cfg.metricsAddress.empty()) {
        metricsPort_ = listenOn(state_->metricsAcceptor, cfg.metricsAddress, cfg.metricsPort);
        acceptNext(state_, state_->metricsAcceptor, true);
    }
    acceptNext(state_, state_->acceptor, false);
    if (state_->cluster) {
        state_->cluster->start();
    }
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
    s.metricsAcceptor.close(ignored);
    s.retryTimer.cancel();
    if (s.cluster) {
        s.cluster->stop();  // joins its threads; what they post now finds the server stopped
    }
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
