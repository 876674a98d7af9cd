#include "net/linux/beast_socket.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "net/signal_close_reason.hpp"
#include "net/signal_message_assembler.hpp"
#include "net/signal_worker_state.hpp"
#include "net/websocket_url.hpp"

namespace ov {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// WinHTTP's default time-outs, so a silent server ends the attempt here as it does there.
constexpr auto kConnectTimeout = std::chrono::seconds(60);
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);  // TLS, upgrade and closing
constexpr size_t kReceiveBufferBytes = 16 * 1024;
// After the closing grace the loop is stopped at once; this covers the thread's way out.
constexpr std::chrono::milliseconds kAbortMargin{500};

// The connection, living on the socket thread's loop; every member runs on that thread.
class Link {
  public:
    virtual ~Link() = default;
    virtual void start(std::vector<std::string> queued, bool closeRequested) = 0;
    virtual void send(std::string text) = 0;
    virtual void close() = 0;
    // The socket is being destroyed: close politely if open, and stop the loop at the latest
    // after the closing grace.
    virtual void destroy() = 0;
};

template <bool Secure>
class WsLink final : public Link {
    using Next =
        std::conditional_t<Secure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

  public:
    template <class... TlsContext>
    WsLink(SignalWorkerState& worker, asio::io_context& loop, WebSocketUrl target,
           TlsContext&... tls)
        : worker_(worker),
          loop_(loop),
          target_(std::move(target)),
          resolver_(loop),
          ws_(loop, tls...),
          graceTimer_(loop) {}

    void start(std::vector<std::string> queued, bool closeRequested) override {
        outbox_.assign(std::make_move_iterator(queued.begin()),
                       std::make_move_iterator(queued.end()));
        closeRequested_ = closeRequested;
        resolver_.async_resolve(target_.host, std::to_string(target_.port),
                                [this](beast::error_code ec, tcp::resolver::results_type found) {
                                    onResolved(ec, found);
                                });
    }

    void send(std::string text) override {
        if (phase_ == Phase::Done || closeRequested_) {
            return;
        }
        outbox_.push_back(std::move(text));
        writeNext();
    }

    void close() override {
        if (phase_ == Phase::Done || closeRequested_) {
            return;
        }
        closeRequested_ = true;
        writeNext();
    }

    void destroy() override {
        if (phase_ == Phase::Done) {
            return;
        }
        if (phase_ == Phase::Connecting) {
            abort();
            return;
        }
        close();
        graceTimer_.expires_after(kSignalCloseGrace);
        graceTimer_.async_wait([this](beast::error_code ec) {
            if (!ec) {
                abort();
            }
        });
    }

  private:
    void onResolved(beast::error_code ec, const tcp::resolver::results_type& found) {
        if (phase_ == Phase::Done) {
            return;
        }
        if (ec) {
            return fail(unreachableReason(ec.value()));
        }
        auto& stream = beast::get_lowest_layer(ws_);
        stream.expires_after(kConnectTimeout);
        stream.async_connect(found, [this](beast::error_code connectEc, const tcp::endpoint&) {
            onConnected(connectEc);
        });
    }

    void onConnected(beast::error_code ec) {
        if (phase_ == Phase::Done) {
            return;
        }
        if (ec) {
            return fail(unreachableReason(ec.value()));
        }
        // Signaling messages are small and each one waits for an answer.
        beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
        if constexpr (Secure) {
            auto& tls = ws_.next_layer();
            // SNI carries names only; an address literal is checked against the certificate's
            // IP entries instead.
            beast::error_code notAnAddress;
            asio::ip::make_address(target_.host, notAnAddress);
            if (notAnAddress &&
                !SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str())) {
                return fail(unreachableReason(static_cast<long long>(ERR_get_error())));
            }
            tls.set_verify_mode(ssl::verify_peer);
            tls.set_verify_callback(ssl::host_name_verification(target_.host));
            beast::get_lowest_layer(ws_).expires_after(kHandshakeTimeout);
            tls.async_handshake(ssl::stream_base::client, [this](beast::error_code tlsEc) {
                if (phase_ == Phase::Done) {
                    return;
                }
                if (tlsEc) {
                    return fail(unreachableReason(tlsEc.value()));
                }
                upgrade();
            });
        } else {
            upgrade();
        }
    }

    void upgrade() {
        // From here on the WebSocket's own time-outs apply, not the TCP stream's.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout{kHandshakeTimeout,
                                                       websocket::stream_base::none(), false});
        ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(http::field::user_agent, kSignalUserAgent);
        }));
        ws_.read_message_max(0);  // the assembler bounds messages, as on Windows
        ws_.async_handshake(response_, target_.hostHeader(), target_.path,
                            [this](beast::error_code ec) { onUpgraded(ec); });
    }

    void onUpgraded(beast::error_code ec) {
        if (phase_ == Phase::Done) {
            return;
        }
        if (ec == websocket::condition::handshake_failed) {
            return fail(refusedReason(static_cast<int>(response_.result_int())));
        }
        if (ec) {
            return fail(unreachableReason(ec.value()));
        }
        phase_ = Phase::Open;
        ws_.text(true);
        readNext();
        writeNext();  // the queued messages, then a close asked for while connecting
    }

    // One write at a time, in call order; the close frame goes after the last message.
    void writeNext() {
        if (phase_ != Phase::Open || writing_) {
            return;
        }
        if (!outbox_.empty()) {
            writing_ = true;
            ws_.async_write(asio::buffer(outbox_.front()),
                            [this](beast::error_code ec, size_t) { onWritten(ec); });
        } else if (closeRequested_) {
            phase_ = Phase::Closing;
            // The pending read gives way to the close, which reads the server's answer.
            ws_.async_close(websocket::close_code::normal,
                            [this](beast::error_code ec) { onClosed(ec); });
        }
    }

    void onWritten(beast::error_code ec) {
        writing_ = false;
        if (phase_ == Phase::Done) {
            return;
        }
        if (ec) {
            outbox_.clear();  // the read loop reports the broken connection
            return;
        }
        outbox_.pop_front();
        writeNext();
    }

    void readNext() {
        ws_.async_read_some(asio::buffer(buffer_),
                            [this](beast::error_code ec, size_t n) { onRead(ec, n); });
    }

    void onRead(beast::error_code ec, size_t n) {
        if (phase_ == Phase::Done ||
            (phase_ == Phase::Closing && ec == asio::error::operation_aborted)) {
            return;
        }
        if (ec == websocket::error::closed) {
            return fail(serverCloseReason());
        }
        if (ec) {
            return fail(connectionLostReason(ec.value()));
        }
        if (auto message =
                assembler_.add({buffer_.data(), n}, ws_.got_text(), ws_.is_message_done())) {
            worker_.deliverMessage(*message);
        }
        if (phase_ != Phase::Done) {
            readNext();
        }
    }

    void onClosed(beast::error_code ec) {
        if (phase_ == Phase::Done) {
            return;
        }
        if (ec && ec != websocket::error::closed) {
            return fail(connectionLostReason(ec.value()));
        }
        fail(serverCloseReason());
    }

    std::string serverCloseReason() const {
        const auto& why = ws_.reason();
        return closeFrameReason(why.code, {why.reason.data(), why.reason.size()});
    }

    // The end, reported once.
    void fail(const std::string& reason) {
        abort();
        worker_.deliverClosed(reason);
    }

    // Closes the connection and stops the loop: handlers still pending (the WebSocket's own
    // timer, a name lookup that cannot be interrupted) are dropped unrun with the loop.
    void abort() {
        phase_ = Phase::Done;
        outbox_.clear();
        resolver_.cancel();
        graceTimer_.cancel();
        beast::get_lowest_layer(ws_).close();
        loop_.stop();
    }

    SignalWorkerState& worker_;
    asio::io_context& loop_;
    const WebSocketUrl target_;
    tcp::resolver resolver_;
    websocket::stream<Next> ws_;
    asio::steady_timer graceTimer_;
    websocket::response_type response_;
    std::array<char, kReceiveBufferBytes> buffer_;
    SignalMessageAssembler assembler_;
    std::deque<std::string> outbox_;  // messages not yet written, in call order
    // Connecting until the upgrade, Open until our close frame goes out, Closing until the
    // server's answer, Done once the end is reported or the loop is stopped.
    enum class Phase { Connecting, Open, Closing, Done };
    Phase phase_ = Phase::Connecting;
    bool writing_ = false;         // one write at a time
    bool closeRequested_ = false;  // close() was called, possibly while connecting
};

}  // namespace

struct BeastSocket::Core : SignalWorkerState {
    Core(std::string u, SignalCallbacks callbacks, std::string ca)
        : SignalWorkerState(std::move(callbacks)), url(std::move(u)), caFile(std::move(ca)) {}

    const std::string url;
    const std::string caFile;
    std::mutex mutex;
    asio::io_context* loop = nullptr;  // guarded: set while the thread's loop may run handlers
    Link* link = nullptr;              // guarded: the connection on that loop
    std::vector<std::string> pending;  // guarded: sent before the loop existed
    bool live = true;                  // guarded: false once the thread ends or the owner left
    std::atomic<bool> closed{false};   // set by the first close()

    // Runs `act` on the loop's thread, if the loop is there to run it.
    template <class Act>
    void postLocked(Act act) {
        if (loop) {
            asio::post(*loop, [l = link, act = std::move(act)]() mutable { act(*l); });
        }
    }

    void run();
};

void BeastSocket::Core::run() {
    const auto target = parseWebSocketUrl(url);
    if (!target) {
        deliverClosed(unreachableReason(EINVAL));
        return;
    }
    asio::io_context ioLoop(1);
    std::optional<ssl::context> tls;
    if (target->secure) {
        tls.emplace(ssl::context::tls_client);
        beast::error_code ec;
        tls->set_default_verify_paths(ec);
        if (!ec && !caFile.empty()) {
            tls->load_verify_file(caFile, ec);
        }
        if (ec) {
            deliverClosed(unreachableReason(ec.value()));
            return;
        }
    }
    std::unique_ptr<Link> connection;
    if (tls) {
        connection = std::make_unique<WsLink<true>>(*this, ioLoop, *target, *tls);
    } else {
        connection = std::make_unique<WsLink<false>>(*this, ioLoop, *target);
    }

    std::vector<std::string> queued;
    bool closeRequested;
    {
        std::lock_guard lock(mutex);
        if (!live) {
            return;
        }
        queued.swap(pending);
        closeRequested = closed.load();
        loop = &ioLoop;
        link = connection.get();
    }
    connection->start(std::move(queued), closeRequested);
    ioLoop.run();
    {
        std::lock_guard lock(mutex);
        loop = nullptr;
        link = nullptr;
    }
}

BeastSocket::BeastSocket(std::string url, SignalCallbacks callbacks, std::string caFile)
    : core_(std::make_shared<Core>(std::move(url), std::move(callbacks), std::move(caFile))) {
    thread_ = std::thread([core = core_] {
        core->run();
        {
            std::lock_guard lock(core->mutex);
            core->live = false;
            core->pending.clear();
        }
        core->markFinished();
    });
}

BeastSocket::~BeastSocket() {
    core_->silence(std::this_thread::get_id() == thread_.get_id());
    {
        std::lock_guard lock(core_->mutex);
        core_->live = false;
        core_->postLocked([](Link& link) { link.destroy(); });
    }
    core_->release(thread_, kSignalCloseGrace + kAbortMargin);
}

void BeastSocket::send(const std::string& text) {
    if (core_->closed.load()) {
        return;
    }
    std::lock_guard lock(core_->mutex);
    if (core_->loop) {
        core_->postLocked([text](Link& link) { link.send(text); });
    } else if (core_->live) {
        core_->pending.push_back(text);
    }
}

void BeastSocket::close() {
    if (core_->closed.exchange(true)) {
        return;
    }
    std::lock_guard lock(core_->mutex);
    core_->postLocked([](Link& link) { link.close(); });
}

SignalConnector beastConnector(std::string caFile) {
    return [caFile](const std::string& url,
                    SignalCallbacks callbacks) -> std::unique_ptr<SignalSocket> {
        try {
            return std::make_unique<BeastSocket>(url, std::move(callbacks), caFile);
        } catch (const std::system_error&) {
            return nullptr;
        }
    };
}

}  // namespace ov
