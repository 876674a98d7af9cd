#pragma once
// A small blocking WebSocket client for the server's tests (ws:// or wss://), on its own
// io_context; every wait has a time limit so a broken server fails a test instead of hanging.

#include <utility>  // before Boost 1.74 asio, which uses std::exchange unincluded

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ov::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds kTestWait{5};

class WsTestClient {
    using PlainWs = websocket::stream<beast::tcp_stream>;
    using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    template <class F>
    decltype(auto) with(F&& f) {
        if (tls_) {
            return f(*tls_);
        }
        return f(*plain_);
    }

  public:
    // Connects to 127.0.0.1:port from source (another loopback address, say) and upgrades at
    // target; throws beast::system_error when the server refuses or cuts the connection.
    // receiveBuffer, when not 0, is the socket's receive buffer size; header ("Name: value"),
    // when not empty, goes into the upgrade request.
    WsTestClient(uint16_t port, const std::string& target, ssl::context* tls = nullptr,
                 const std::string& source = "", int receiveBuffer = 0,
                 const std::string& header = "") {
        tcp::socket socket(io_);
        socket.open(tcp::v4());
        if (!source.empty()) {
            socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
        }
        if (receiveBuffer != 0) {
            socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        }
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        const std::string host = "127.0.0.1:" + std::to_string(port);
        if (tls) {
            tls_ = std::make_unique<TlsWs>(std::move(socket), *tls);
            tls_->next_layer().handshake(ssl::stream_base::client);
            tls_->handshake(host, target);
        } else {
            plain_ = std::make_unique<PlainWs>(std::move(socket));
            if (!header.empty()) {
                const size_t colon = header.find(':');
                plain_->set_option(websocket::stream_base::decorator(
                    [name = header.substr(0, colon), value = header.substr(colon + 2)](
                        websocket::request_type& req) { req.set(name, value); }));
            }
            plain_->handshake(host, target);
        }
    }

    // The HTTP status the server answers an upgrade request for target with (101: accepted).
    static int upgradeStatus(uint16_t port, const std::string& target) {
        namespace http = beast::http;
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        http::request<http::empty_body> request(http::verb::get, target, 11);
        request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
        request.set(http::field::connection, "Upgrade");
        request.set(http::field::upgrade, "websocket");
        request.set(http::field::sec_websocket_version, "13");
        request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.skip(false);
        stream.expires_after(kTestWait);
        http::read_header(stream, buffer, parser);
        return static_cast<int>(parser.get().result_int());
    }

    // One HTTP request written as is; the status and body of the answer (status 0 when the
    // connection ends without one).
    static std::pair<int, std::string> httpExchange(uint16_t port, const std::string& request) {
        namespace http = beast::http;
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        stream.expires_after(kTestWait);
        asio::write(stream, asio::buffer(request));
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        beast::error_code ec;
        http::read(stream, buffer, response, ec);
        if (ec && ec != http::error::end_of_stream) {
            return {0, ""};
        }
        return {static_cast<int>(response.result_int()), response.body()};
    }

    void send(const std::string& text) {
        with([&](auto& ws) {
            ws.text(true);
            ws.write(asio::buffer(text));
        });
    }

    void sendBinary(const std::string& bytes) {
        with([&](auto& ws) {
            ws.binary(true);
            ws.write(asio::buffer(bytes));
        });
    }

    // The next text message; nothing when the connection ends first or the wait runs out.
    std::optional<std::string> read(std::chrono::milliseconds wait = kTestWait) {
        beast::flat_buffer buffer;
        std::optional<beast::error_code> result;
        with([&](auto& ws) {
            ws.async_read(buffer, [&](beast::error_code ec, size_t) { result = ec; });
        });
        runFor(result, wait);
        if (!result) {
            timedOut_ = true;
            return std::nullopt;
        }
        if (*result) {
            error_ = *result;
            return std::nullopt;
        }
        return beast::buffers_to_string(buffer.data());
    }

    // Reads until the server ends the connection; its close frame's code and reason, or
    // nothing when it was cut without one or the wait ran out.
    std::optional<websocket::close_reason> awaitClose(std::chrono::milliseconds wait = kTestWait) {
        while (read(wait)) {
        }
        if (error_ == websocket::error::closed) {
            return with([](auto& ws) { return ws.reason(); });
        }
        return std::nullopt;
    }

    bool timedOut() const { return timedOut_; }
    beast::error_code error() const { return error_; }

    void close() {
        with([](auto& ws) {
            beast::error_code ignored;
            ws.close(websocket::close_code::normal, ignored);
        });
    }

    // Cuts the TCP connection without a closing handshake.
    void drop() {
        with([](auto& ws) { beast::get_lowest_layer(ws).close(); });
    }

  private:
    void runFor(std::optional<beast::error_code>& result, std::chrono::milliseconds wait) {
        io_.restart();
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!result && std::chrono::steady_clock::now() < deadline) {
            io_.run_one_until(deadline);
        }
        if (!result) {
            // Abandon the connection: a cancelled WebSocket read leaves the stream unusable.
            with([](auto& ws) { beast::get_lowest_layer(ws).close(); });
            io_.restart();
            io_.run();
            result.reset();
        }
    }

    asio::io_context io_;
    std::unique_ptr<PlainWs> plain_;
    std::unique_ptr<TlsWs> tls_;
    bool timedOut_ = false;
    beast::error_code error_;
};

}  // namespace ov::test
