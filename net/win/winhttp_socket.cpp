#include "net/win/winhttp_socket.hpp"

#include <windows.h>
#include <winhttp.h>

#include <array>
#include <atomic>
#include <mutex>
#include <system_error>
#include <vector>

#include "net/signal_close_reason.hpp"
#include "net/signal_message_assembler.hpp"
#include "net/signal_worker_state.hpp"
#include "net/websocket_url.hpp"

namespace ovwin {

namespace {

constexpr size_t kReceiveBufferBytes = 16 * 1024;
constexpr DWORD kCloseReasonBufferBytes = 127;  // holds the longest reason, 123 bytes
constexpr DWORD kSwitchingProtocols = 101;

std::wstring widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length);
    return out;
}

// One WinHTTP handle, closed when it goes out of scope.
class Handle {
  public:
    Handle() = default;
    explicit Handle(HINTERNET h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle& operator=(HINTERNET h) {
        reset();
        h_ = h;
        return *this;
    }
    HINTERNET get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    void reset() {
        if (h_) {
            WinHttpCloseHandle(h_);
            h_ = nullptr;
        }
    }

  private:
    HINTERNET h_ = nullptr;
};

HINTERNET openSession() {
    const std::wstring agent = widen(ov::kSignalUserAgent);
    HINTERNET session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        session = WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    }
    return session;
}

}  // namespace

struct WinHttpSocket::Core : ov::SignalWorkerState {
    Core(std::string u, ov::SignalCallbacks callbacks)
        : SignalWorkerState(std::move(callbacks)), url(std::move(u)) {}

    const std::string url;
    std::mutex mutex;
    HINTERNET webSocket = nullptr;     // guarded: from the upgrade to the end of the receive loop
    std::vector<std::string> pending;  // guarded: sent before the WebSocket existed
    bool closingSent = false;          // guarded: the closing handshake has started
    bool ended = false;                // guarded: the thread is done, nothing more is queued
    std::atomic<bool> closed{false};   // set by the first close()

    // Holding the mutex while WinHTTP takes the message keeps messages in call order. The
    // result is not examined: a broken connection shows up in the receive loop.
    void sendLocked(const std::string& text) {
        WinHttpWebSocketSend(webSocket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                             const_cast<char*>(text.data()), static_cast<DWORD>(text.size()));
    }
    void startClosingLocked() {
        if (webSocket && !closingSent) {
            closingSent = true;
            WinHttpWebSocketShutdown(webSocket, ov::kCloseStatusNormal, nullptr, 0);
        }
    }

    void run();
    void receiveLoop(HINTERNET ws);
};

void WinHttpSocket::Core::run() {
    Handle session(openSession());
    if (!session) {
        deliverClosed(ov::sessionOpenFailedReason());
        return;
    }
    const auto target = ov::parseWebSocketUrl(url);
    if (!target) {
        deliverClosed(ov::unreachableReason(ERROR_WINHTTP_INVALID_URL));
        return;
    }

    Handle connection(WinHttpConnect(session.get(), widen(target->host).c_str(), target->port, 0));
    Handle request;
    if (connection) {
        request = WinHttpOpenRequest(connection.get(), L"GET", widen(target->path).c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                     target->secure ? WINHTTP_FLAG_SECURE : 0);
    }
    const bool reached =
        request &&
        WinHttpSetOption(request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0) &&
        !silenced() &&
        WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                           0, 0, 0) &&
        !silenced() && WinHttpReceiveResponse(request.get(), nullptr);
    if (!reached) {
        const DWORD error = GetLastError();
        request.reset();
        connection.reset();
        session.reset();
        deliverClosed(ov::unreachableReason(error));
        return;
    }
    if (silenced()) {
        return;
    }

    DWORD status = 0;
    DWORD size = sizeof(status);
    WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    // Only after a 101: Wine's winhttp crashes completing an upgrade after any other answer.
    HINTERNET ws =
        status == kSwitchingProtocols ? WinHttpWebSocketCompleteUpgrade(request.get(), 0) : nullptr;
    request.reset();
    if (!ws) {
        connection.reset();
        session.reset();
        deliverClosed(ov::refusedReason(static_cast<int>(status)));
        return;
    }

    {
        std::lock_guard lock(mutex);
        webSocket = ws;
        // Queued messages go before a close that was asked for while connecting: they were
        // sent first, and nothing can follow the closing frame.
        for (const auto& text : pending) {
            sendLocked(text);
        }
        pending.clear();
        pending.shrink_to_fit();
        if (closed.load()) {
            startClosingLocked();
        }
    }
    receiveLoop(ws);
    {
        std::lock_guard lock(mutex);
        webSocket = nullptr;
    }
    WinHttpCloseHandle(ws);
}

void WinHttpSocket::Core::receiveLoop(HINTERNET ws) {
    std::vector<char> buffer(kReceiveBufferBytes);
    ov::SignalMessageAssembler assembler;
    for (;;) {
        DWORD received = 0;
        WINHTTP_WEB_SOCKET_BUFFER_TYPE type{};
        const DWORD error = WinHttpWebSocketReceive(
            ws, buffer.data(), static_cast<DWORD>(buffer.size()), &received, &type);
        if (error != NO_ERROR) {
            deliverClosed(ov::connectionLostReason(error));
            return;
        }
        if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
            USHORT closeStatus = ov::kCloseStatusNone;
            std::array<char, kCloseReasonBufferBytes> reason{};
            DWORD reasonLength = 0;
            if (WinHttpWebSocketQueryCloseStatus(ws, &closeStatus, reason.data(),
                                                 static_cast<DWORD>(reason.size()),
                                                 &reasonLength) != NO_ERROR) {
                closeStatus = ov::kCloseStatusNone;
                reasonLength = 0;
            }
            {
                // Answer a close the server started, as the protocol asks.
                std::lock_guard lock(mutex);
                startClosingLocked();
            }
            deliverClosed(ov::closeFrameReason(closeStatus, {reason.data(), reasonLength}));
            return;
        }
        const bool text = type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE ||
                          type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
        const bool last = type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE ||
                          type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
        if (auto message = assembler.add({buffer.data(), received}, text, last)) {
            deliverMessage(*message);
        }
    }
}

WinHttpSocket::WinHttpSocket(std::string url, ov::SignalCallbacks callbacks)
    : core_(std::make_shared<Core>(std::move(url), std::move(callbacks))) {
    thread_ = std::thread([core = core_] {
        core->run();
        {
            std::lock_guard lock(core->mutex);
            core->ended = true;
            core->pending.clear();
        }
        core->markFinished();
    });
}

WinHttpSocket::~WinHttpSocket() {
    core_->silence(std::this_thread::get_id() == thread_.get_id());
    close();
    core_->release(thread_, ov::kSignalCloseGrace);
}

void WinHttpSocket::send(const std::string& text) {
    if (core_->closed.load()) {
        return;
    }
    std::lock_guard lock(core_->mutex);
    if (core_->webSocket) {
        if (!core_->closingSent) {
            core_->sendLocked(text);
        }
    } else if (!core_->ended) {
        core_->pending.push_back(text);
    }
}

void WinHttpSocket::close() {
    if (core_->closed.exchange(true)) {
        return;
    }
    std::lock_guard lock(core_->mutex);
    core_->startClosingLocked();
}

ov::SignalConnector winhttpConnector() {
    return [](const std::string& url,
              ov::SignalCallbacks callbacks) -> std::unique_ptr<ov::SignalSocket> {
        try {
            return std::make_unique<WinHttpSocket>(url, std::move(callbacks));
        } catch (const std::system_error&) {
            return nullptr;
        }
    };
}

}  // namespace ovwin
