#include "session/signal_link.hpp"

#include <utility>

namespace ov {

SignalLink::SignalLink(EventLoop& loop) : loop_(loop) {}

SignalLink::~SignalLink() = default;

bool SignalLink::open(const SignalConnector& connector, const std::string& url,
                      std::weak_ptr<const void> owner, Handler onText, Handler onClosed) {
    const uint64_t generation = ++generation_;
    // Run on the socket's thread and only post. The link lives as long as its owner, so a
    // task that finds the owner alive may read the link.
    const auto heard = [this, owner, generation](Handler handler) {
        return [this, owner, generation, handler = std::move(handler)](const std::string& text) {
            loop_.post([this, owner, generation, handler, text] {
                const auto keep = owner.lock();
                if (keep && generation_ == generation)
                    handler(text);
            });
        };
    };
    SignalCallbacks callbacks;
    callbacks.onMessage = heard(std::move(onText));
    callbacks.onClosed = heard(std::move(onClosed));
    socket_ = connector(url, std::move(callbacks));
    return socket_ != nullptr;
}

void SignalLink::send(const std::string& text) const {
    if (socket_)
        socket_->send(text);
}

void SignalLink::close() const {
    if (socket_)
        socket_->close();
}

void SignalLink::drop() {
    ++generation_;
    socket_.reset();
}

}  // namespace ov
