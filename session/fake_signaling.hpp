#pragma once
// An in-process signaling connector for client tests: every connection is answered by a
// script, on a thread of its own as a real socket would.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/signal_socket.hpp"
#include "session/client_test_basics.hpp"
#include "tests/support/monitor.hpp"

namespace ov::test {

// An in-process signaling server for one client: every connection is answered by a script
// that sees each text the client sends and may answer it.
class FakeSignaling {
  public:
    // Called with the socket's URL when it opens (text empty) and with every sent text;
    // returns the texts to deliver back.
    using Script =
        std::function<std::vector<std::string>(const std::string& url, const std::string& sent)>;

    explicit FakeSignaling(Script script) : state_(std::make_shared<State>()) {
        state_->script = std::move(script);
    }

    SignalConnector connector() const {
        return [state = state_](const std::string& url,
                                SignalCallbacks callbacks) -> std::unique_ptr<SignalSocket> {
            {
                std::lock_guard lock(state->mutex);
                state->urls.push_back(url);
                if (state->refuse)
                    return nullptr;
            }
            auto socket = std::make_unique<Socket>(state, url, std::move(callbacks));
            {
                std::lock_guard lock(state->mutex);
                state->latest = socket->callbacks();
            }
            socket->deliver(state->script(url, {}));
            return socket;
        };
    }
    // Delivers texts, unasked, on the latest connection as the server would (its socket
    // must still be open); they reach the session's loop before push returns.
    void push(const std::vector<std::string>& texts) const {
        SignalCallbacks callbacks;
        {
            std::lock_guard lock(state_->mutex);
            callbacks = state_->latest;
        }
        for (const std::string& t : texts)
            if (callbacks.onMessage)
                callbacks.onMessage(t);
    }
    void setRefuse(bool refuse) {
        std::lock_guard lock(state_->mutex);
        state_->refuse = refuse;
    }
    std::vector<std::string> urls() const {
        std::lock_guard lock(state_->mutex);
        return state_->urls;
    }
    std::vector<std::string> sent() const {
        std::lock_guard lock(state_->mutex);
        return state_->sent;
    }
    int closes() const {
        std::lock_guard lock(state_->mutex);
        return state_->closes;
    }

  private:
    struct State {
        std::mutex mutex;
        Script script;
        bool refuse = false;
        std::vector<std::string> urls, sent;
        int closes = 0;
        SignalCallbacks latest;  // of the latest connection
    };
    class Socket : public SignalSocket {
      public:
        Socket(std::shared_ptr<State> state, std::string url, SignalCallbacks callbacks)
            : state_(std::move(state)), url_(std::move(url)), callbacks_(std::move(callbacks)) {}
        void send(const std::string& text) override {
            {
                std::lock_guard lock(state_->mutex);
                state_->sent.push_back(text);
            }
            deliver(state_->script(url_, text));
        }
        void close() override {
            std::lock_guard lock(state_->mutex);
            ++state_->closes;
        }
        const SignalCallbacks& callbacks() const { return callbacks_; }
        void deliver(const std::vector<std::string>& texts) {
            for (const std::string& t : texts)
                if (t.rfind("close:", 0) == 0 && callbacks_.onClosed)
                    callbacks_.onClosed(t.substr(6));
                else if (callbacks_.onMessage)
                    callbacks_.onMessage(t);
        }

      private:
        std::shared_ptr<State> state_;
        std::string url_;
        SignalCallbacks callbacks_;
    };

    std::shared_ptr<State> state_;
};

}  // namespace ov::test
