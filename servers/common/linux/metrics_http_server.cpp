#include "servers/common/linux/metrics_http_server.hpp"

#include <utility>  // before Boost 1.74 asio, which uses std::exchange unincluded

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "servers/common/metrics_http.hpp"

namespace ov {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kRequestTimeout{10};
constexpr size_t kHeaderLimit = 8 * 1024;

}  // namespace

struct MetricsHttpServer::Impl {
    explicit Impl(MetricsHttpServerConfig c) : config(std::move(c)), acceptor(io) {}

    struct Exchange : std::enable_shared_from_this<Exchange> {
        Exchange(Impl& s, tcp::socket socket, std::string from)
            : server(s), stream(std::move(socket)), source(std::move(from)) {
            ++server.perSource[source];
            ++server.open;
        }
        ~Exchange() {
            --server.open;
            if (--server.perSource[source] == 0) {
                server.perSource.erase(source);
            }
        }

        void start() {
            parser.header_limit(kHeaderLimit);
            stream.expires_after(kRequestTimeout);
            http::async_read_header(stream, buffer, parser,
                                    [self = shared_from_this()](beast::error_code ec, size_t) {
                                        if (!ec) {
                                            self->answer();
                                        }
                                    });
        }

        void answer() {
            const bool hasBody = parser.chunked() || parser.content_length().value_or(0) != 0;
            const auto& request = parser.get();
            const auto target = request.target();
            std::string_view path(target.data(), target.size());
            path = path.substr(0, path.find('?'));
            const auto method = request.method_string();
            HttpAnswer page = answerMetricsRequest(std::string_view(method.data(), method.size()),
                                                   path, hasBody, true, server.config.metrics)
                                  .value_or(HttpAnswer{404, "not found\n"});
            response.emplace(http::status(page.status), request.version());
            response->set(http::field::server, "orvane-rendezvous");
            response->set(http::field::content_type, page.contentType);
            if (page.status == 405) {
                response->set(http::field::allow, "GET");
            }
            response->keep_alive(false);
            response->body() = std::move(page.body);
            response->prepare_payload();
            http::async_write(
                stream, *response, [self = shared_from_this()](beast::error_code, size_t) {
                    beast::error_code ignored;
                    self->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                });
        }

        Impl& server;
        beast::tcp_stream stream;
        std::string source;
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> parser;
        std::optional<http::response<http::string_body>> response;
    };

    void acceptNext() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) {
                return;
            }
            if (!ec) {
                beast::error_code peerError;
                const auto peer = socket.remote_endpoint(peerError);
                const std::string source = peerError ? "" : peer.address().to_string();
                auto count = perSource.find(source);
                if (peerError || open >= kMetricsConnections ||
                    (count != perSource.end() && count->second >= kMetricsConnectionsPerSource)) {
                    socket.close(peerError);
                } else {
                    std::make_shared<Exchange>(*this, std::move(socket), source)->start();
                }
                acceptNext();
                return;
            }
            // Out of descriptors or similar: wait a moment instead of spinning.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait([this](beast::error_code e) {
                if (!e) {
                    acceptNext();
                }
            });
        });
    }

    MetricsHttpServerConfig config;
    asio::io_context io{1};
    tcp::acceptor acceptor;
    asio::steady_timer retry{io};
    std::unordered_map<std::string, size_t> perSource;  // io thread only
    size_t open = 0;
    std::thread thread;
};

MetricsHttpServer::MetricsHttpServer(MetricsHttpServerConfig config)
    : impl_(std::make_unique<Impl>(std::move(config))) {
    Impl& d = *impl_;
    beast::error_code ec;
    const auto address = asio::ip::make_address(d.config.address, ec);
    const tcp::endpoint endpoint(address, d.config.port);
    if (!ec) {
        d.acceptor.open(endpoint.protocol(), ec);
    }
    if (!ec) {
        d.acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }
    if (!ec) {
        d.acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot listen on " + d.config.address + ":" +
                                 std::to_string(d.config.port) + ": " + ec.message());
    }
    d.acceptNext();
    d.thread = std::thread([&d] { d.io.run(); });
}

MetricsHttpServer::~MetricsHttpServer() {
    Impl& d = *impl_;
    asio::post(d.io, [&d] {
        beast::error_code ignored;
        d.acceptor.close(ignored);
        d.retry.cancel();
    });
    // Open exchanges end within their time limit; do not wait for them.
    d.io.stop();
    d.thread.join();
}

uint16_t MetricsHttpServer::port() const {
    return impl_->acceptor.local_endpoint().port();
}

}  // namespace ov
