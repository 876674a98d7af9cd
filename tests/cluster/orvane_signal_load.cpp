// orvane-signal-load: keeps N authenticated host connections on a signaling server (a node, or
// the balancer in front of several), then relays offers from short-lived client connections
// to them and times each offer's round trip to its answer; optionally kills a node and times
// its hosts' return, or reads a node's memory per host. Loopback only; for the cluster lab's
// larger run, never a test.
//
//   orvane-signal-load --server 127.0.0.1:PORT --hosts N [--offers M] [--concurrency C]
//                      [--threads T] [--kill-pid PID] [--rss-pid PID] [--metrics P1,P2,...]

#include <signal.h>
#include <sys/resource.h>

#include <utility>  // before Boost 1.74 asio, which uses std::exchange unincluded

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/command_line.hpp"
#include "crypto/ed25519.hpp"
#include "crypto/host_id.hpp"
#include "signal/json.hpp"
#include "signal/signal_message.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Ws = websocket::stream<beast::tcp_stream>;

constexpr auto kReconnectDelay = std::chrono::seconds(1);  // a real host's first back-off

struct Options {
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    size_t hosts = 1000;
    size_t offers = 0;
    size_t concurrency = 64;
    size_t threads = 4;
    int killPid = 0;
    int rssPid = 0;
    std::vector<uint16_t> metricsPorts;  // nodes whose hosts_online to print
    size_t indexOffset = 0;              // first host identity: several runs at once differ
    // With several load processes (one process may hold only so many descriptors): they meet
    // at files in this folder: each writes online-NAME, then waits for "go" before its offers,
    // writes rtt-NAME (one round trip in ms a line) and offers-NAME, then waits for "killed"
    // (the kill's CLOCK_REALTIME in ns) and times its hosts' return from it.
    std::string phaseDir;
    std::string name = "0";
};

int64_t realtimeNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void writeFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".tmp";
    std::ofstream(temp) << text;
    std::rename(temp.c_str(), path.c_str());
}

// The file's first line (empty for an empty file) once it exists; waits up to ten minutes.
std::string awaitFile(const std::string& path) {
    for (int i = 0; i < 60000; ++i) {
        std::ifstream in(path);
        if (in) {
            std::string line;
            std::getline(in, line);
            return line;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "";
}

// orvane_signal_hosts_online of the node at 127.0.0.1:port, -1 when it does not answer.
long hostsOnlineAt(uint16_t port) {
    namespace http = beast::http;
    try {
        asio::io_context io;
        beast::tcp_stream stream(io);
        stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
        http::request<http::empty_body> request(http::verb::get, "/metrics", 11);
        request.set(http::field::host, "127.0.0.1");
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        const std::string& body = response.body();
        const std::string key = "\norvane_signal_hosts_online ";
        const size_t at = body.find(key);
        return at == std::string::npos ? -1 : std::stol(body.substr(at + key.size()));
    } catch (const std::exception&) {
        return -1;
    }
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

long rssKb(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

struct Shared {
    Options options;
    tcp::endpoint server;
    std::atomic<size_t> online{0};
    std::atomic<size_t> answered{0};
    std::atomic<size_t> failures{0};
    std::atomic<size_t> dropped{0};  // host connections that ended
    std::mutex mutex;
    std::vector<double> rtts;  // ms
    std::vector<Clock::time_point> backOnline;
    std::atomic<bool> measuringReturn{false};
};

// One host: connects, authenticates, answers every offer; reconnects a second after a drop.
class Host : public std::enable_shared_from_this<Host> {
  public:
    Host(asio::io_context& io, Shared& shared, size_t index)
        : io_(io), shared_(shared), timer_(io) {
        seed_.fill(0);
        for (size_t i = 0; i < 8; ++i) {
            seed_[i] = static_cast<uint8_t>((index + 1) >> (8 * i));
        }
        seed_[31] = 0x5a;
        publicKey_ = ov::ed25519PublicKey(seed_);
        id_ = ov::hostIdFromPublicKey(publicKey_);
    }

    const std::string& id() const { return id_; }

    void start() {
        ws_ = std::make_unique<Ws>(io_);
        auto self = shared_from_this();
        beast::get_lowest_layer(*ws_).expires_after(std::chrono::seconds(30));
        beast::get_lowest_layer(*ws_).async_connect(shared_.server, [self](beast::error_code ec) {
            if (ec) {
                return self->retry();
            }
            beast::get_lowest_layer(*self->ws_).socket().set_option(tcp::no_delay(true));
            self->ws_->async_handshake("127.0.0.1", "/v1/host/" + self->id_,
                                       [self](beast::error_code upEc) {
                                           if (upEc) {
                                               return self->retry();
                                           }
                                           beast::get_lowest_layer(*self->ws_).expires_never();
                                           self->read();
                                       });
        });
    }

  private:
    void read() {
        auto self = shared_from_this();
        ws_->async_read(buffer_, [self](beast::error_code ec, size_t) {
            if (ec) {
                return self->retry();
            }
            const ov::Json m = ov::parseJson(beast::buffers_to_string(self->buffer_.data()));
            self->buffer_.consume(self->buffer_.size());
            self->onMessage(m);
            self->read();
        });
    }

    void onMessage(const ov::Json& m) {
        switch (ov::signalType(m)) {
            case ov::SignalType::Challenge:
                send(ov::makeSignedAuth(seed_, publicKey_, id_, ov::readChallenge(m).nonce));
                break;
            case ov::SignalType::Ready:
                online_ = true;
                ++shared_.online;
                if (shared_.measuringReturn && wasDropped_) {
                    std::lock_guard lock(shared_.mutex);
                    shared_.backOnline.push_back(Clock::now());
                }
                break;
            case ov::SignalType::Offer:
                if (auto offer = ov::readForwardedOffer(m)) {
                    send(ov::makeAnswer(offer->sid, {"127.0.0.1:9"}));
                }
                break;
            default:
                break;
        }
    }

    void send(std::string text) {
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) {
            writeNext();
        }
    }

    void writeNext() {
        auto self = shared_from_this();
        ws_->text(true);
        ws_->async_write(asio::buffer(queue_.front()), [self](beast::error_code ec, size_t) {
            if (ec) {
                self->queue_.clear();
                return;
            }
            self->queue_.pop_front();
            if (!self->queue_.empty()) {
                self->writeNext();
            }
        });
    }

    void retry() {
        if (online_) {
            online_ = false;
            --shared_.online;
            ++shared_.dropped;
            wasDropped_ = true;
        }
        queue_.clear();
        buffer_.consume(buffer_.size());
        timer_.expires_after(kReconnectDelay);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (!ec) {
                self->start();
            }
        });
    }

    asio::io_context& io_;
    Shared& shared_;
    asio::steady_timer timer_;
    std::unique_ptr<Ws> ws_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    ov::Key32 seed_{};
    ov::Key32 publicKey_{};
    std::string id_;
    bool online_ = false;
    bool wasDropped_ = false;
};

// One client slot: connect, "ready", offer, answer, close; then the next host in line.
class OfferWorker : public std::enable_shared_from_this<OfferWorker> {
  public:
    OfferWorker(asio::io_context& io, Shared& shared, const std::vector<std::string>& ids,
                std::atomic<size_t>& next)
        : io_(io), shared_(shared), ids_(ids), next_(next) {}

    void start() {
        const size_t n = next_++;
        if (n >= shared_.options.offers) {
            return;
        }
        target_ = ids_[(n * 7919) % ids_.size()];  // a stride through every host
        ws_ = std::make_unique<Ws>(io_);
        auto self = shared_from_this();
        beast::get_lowest_layer(*ws_).expires_after(std::chrono::seconds(15));
        beast::get_lowest_layer(*ws_).async_connect(shared_.server, [self](beast::error_code ec) {
            if (ec) {
                return self->failed();
            }
            beast::get_lowest_layer(*self->ws_).socket().set_option(tcp::no_delay(true));
            self->ws_->async_handshake("127.0.0.1", "/v1/client/" + self->target_,
                                       [self](beast::error_code upEc) {
                                           if (upEc) {
                                               return self->failed();
                                           }
                                           self->readReady();
                                       });
        });
    }

  private:
    void readReady() {
        auto self = shared_from_this();
        ws_->async_read(buffer_, [self](beast::error_code ec, size_t) {
            if (ec) {
                return self->failed();
            }
            self->buffer_.consume(self->buffer_.size());
            self->offer_ = ov::makeOffer(12345, {"127.0.0.1:7"});
            self->sent_ = Clock::now();
            self->ws_->text(true);
            self->ws_->async_write(asio::buffer(self->offer_),
                                   [self](beast::error_code writeEc, size_t) {
                                       if (writeEc) {
                                           return self->failed();
                                       }
                                       self->readAnswer();
                                   });
        });
    }

    void readAnswer() {
        auto self = shared_from_this();
        ws_->async_read(buffer_, [self](beast::error_code ec, size_t) {
            if (ec) {
                return self->failed();
            }
            const ov::Json m = ov::parseJson(beast::buffers_to_string(self->buffer_.data()));
            self->buffer_.consume(self->buffer_.size());
            if (ov::signalType(m) != ov::SignalType::Answer) {
                return self->failed();
            }
            {
                std::lock_guard lock(self->shared_.mutex);
                self->shared_.rtts.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - self->sent_).count());
            }
            ++self->shared_.answered;
            self->ws_->async_close(websocket::close_code::normal,
                                   [self](beast::error_code) { self->start(); });
        });
    }

    void failed() {
        ++shared_.failures;
        beast::error_code ignored;
        beast::get_lowest_layer(*ws_).socket().close(ignored);
        start();
    }

    asio::io_context& io_;
    Shared& shared_;
    const std::vector<std::string>& ids_;
    std::atomic<size_t>& next_;
    std::unique_ptr<Ws> ws_;
    beast::flat_buffer buffer_;
    std::string target_;
    std::string offer_;
    Clock::time_point sent_;
};

Options parse(int argc, char** argv) {
    Options o;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& opt : ov::splitCommandLine(
             args, {"--server", "--hosts", "--offers", "--concurrency", "--threads", "--kill-pid",
                    "--rss-pid", "--metrics", "--index-offset", "--phase-dir", "--name"})) {
        if (opt.name == "--server") {
            const size_t colon = opt.value.rfind(':');
            o.address = opt.value.substr(0, colon);
            o.port = ov::parseNumber<uint16_t>(opt.value.substr(colon + 1), 1, 65535, "port");
        } else if (opt.name == "--hosts") {
            o.hosts = ov::parseNumber<size_t>(opt.value, 1, 1'000'000, "--hosts");
        } else if (opt.name == "--offers") {
            o.offers = ov::parseNumber<size_t>(opt.value, 0, 10'000'000, "--offers");
        } else if (opt.name == "--concurrency") {
            o.concurrency = ov::parseNumber<size_t>(opt.value, 1, 10000, "--concurrency");
        } else if (opt.name == "--threads") {
            o.threads = ov::parseNumber<size_t>(opt.value, 1, 64, "--threads");
        } else if (opt.name == "--kill-pid") {
            o.killPid = ov::parseNumber<int>(opt.value, 1, 1 << 30, "--kill-pid");
        } else if (opt.name == "--index-offset") {
            o.indexOffset = ov::parseNumber<size_t>(opt.value, 0, 100'000'000, "--index-offset");
        } else if (opt.name == "--phase-dir") {
            o.phaseDir = opt.value;
        } else if (opt.name == "--name") {
            o.name = opt.value;
        } else if (opt.name == "--metrics") {
            size_t from = 0;
            while (from <= opt.value.size()) {
                const size_t comma = std::min(opt.value.find(',', from), opt.value.size());
                o.metricsPorts.push_back(ov::parseNumber<uint16_t>(
                    opt.value.substr(from, comma - from), 1, 65535, "--metrics"));
                from = comma + 1;
            }
        } else if (opt.name == "--rss-pid") {
            o.rssPid = ov::parseNumber<int>(opt.value, 1, 1 << 30, "--rss-pid");
        } else {
            std::puts(
                "orvane-signal-load --server ADDRESS:PORT --hosts N [--offers M] "
                "[--concurrency C] [--threads T] [--kill-pid PID] [--rss-pid PID]");
            std::exit(0);
        }
    }
    if (o.port == 0) {
        throw ov::UsageError("--server ADDRESS:PORT is needed");
    }
    return o;
}

// Waits until pred holds or limit passes; false on the time limit.
template <class Pred>
bool waitUntil(Pred pred, Clock::duration limit) {
    const auto end = Clock::now() + limit;
    while (!pred()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Shared shared;
    try {
        shared.options = parse(argc, argv);
    } catch (const ov::UsageError& e) {
        std::fprintf(stderr, "orvane-signal-load: %s\n", e.what());
        return 2;
    }
    const Options& o = shared.options;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    signal(SIGPIPE, SIG_IGN);
    shared.server = tcp::endpoint(asio::ip::make_address(o.address), o.port);

    std::vector<std::unique_ptr<asio::io_context>> ios;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    for (size_t t = 0; t < o.threads; ++t) {
        ios.push_back(std::make_unique<asio::io_context>(1));
        guards.push_back(asio::make_work_guard(*ios.back()));
    }
    std::vector<std::thread> threads;
    for (auto& io : ios) {
        threads.emplace_back([&io] { io->run(); });
    }

    const long rssBefore = o.rssPid ? rssKb(o.rssPid) : -1;
    std::vector<std::shared_ptr<Host>> hosts;
    std::vector<std::string> ids;
    const auto connectStart = Clock::now();
    for (size_t i = 0; i < o.hosts; ++i) {
        auto& io = *ios[i % ios.size()];
        hosts.push_back(std::make_shared<Host>(io, shared, o.indexOffset + i));
        ids.push_back(hosts.back()->id());
        asio::post(io, [h = hosts.back()] { h->start(); });
        if (i % 500 == 499) {
            // A steady ramp rather than one burst at the balancer's accept queue.
            waitUntil([&] { return shared.online + 2000 > i; }, std::chrono::seconds(30));
        }
    }
    const bool allOnline =
        waitUntil([&] { return shared.online == o.hosts; }, std::chrono::seconds(120));
    std::printf("hosts online: %zu of %zu in %.1f s\n", shared.online.load(), o.hosts,
                seconds(Clock::now() - connectStart));
    if (!o.metricsPorts.empty()) {
        std::string line = "hosts online per node (orvane_signal_hosts_online):";
        long sum = 0;
        for (uint16_t port : o.metricsPorts) {
            const long n = hostsOnlineAt(port);
            line += " " + std::to_string(n);
            sum += std::max(0L, n);
        }
        std::printf("%s, %ld in all\n", line.c_str(), sum);
    }
    if (o.rssPid) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long rssAfter = rssKb(o.rssPid);
        std::printf("server RSS: %ld kB before, %ld kB with %zu hosts: %.2f kB per host\n",
                    rssBefore, rssAfter, shared.online.load(),
                    double(rssAfter - rssBefore) / double(std::max<size_t>(1, shared.online)));
    }
    int rc = allOnline ? 0 : 1;
    const std::string dir = o.phaseDir.empty() ? "" : o.phaseDir + "/";
    if (!dir.empty()) {
        writeFile(dir + "online-" + o.name, std::to_string(shared.online.load()) + "\n");
        awaitFile(dir + "go");
    }

    if (o.offers > 0) {
        std::atomic<size_t> next{0};
        std::vector<std::shared_ptr<OfferWorker>> workers;
        const auto start = Clock::now();
        for (size_t w = 0; w < o.concurrency; ++w) {
            auto& io = *ios[w % ios.size()];
            workers.push_back(std::make_shared<OfferWorker>(io, shared, ids, next));
            asio::post(io, [wk = workers.back()] { wk->start(); });
        }
        waitUntil([&] { return shared.answered + shared.failures >= o.offers; },
                  std::chrono::seconds(600));
        const double took = seconds(Clock::now() - start);
        std::vector<double> rtts;
        {
            std::lock_guard lock(shared.mutex);
            rtts = shared.rtts;
        }
        std::sort(rtts.begin(), rtts.end());
        auto pct = [&](double p) {
            return rtts.empty() ? 0.0 : rtts[std::min(rtts.size() - 1, size_t(p * rtts.size()))];
        };
        std::printf(
            "offers: %zu answered, %zu failed in %.2f s: %.0f offers/s (%zu clients at "
            "once, a new connection each); round trip offer to answer p50 %.2f ms, "
            "p99 %.2f ms\n",
            shared.answered.load(), shared.failures.load(), took, double(shared.answered) / took,
            o.concurrency, pct(0.50), pct(0.99));
        if (shared.failures != 0) {
            rc = 1;
        }
        if (!dir.empty()) {
            std::string lines;
            for (double r : rtts) {
                lines += std::to_string(r) + "\n";
            }
            writeFile(dir + "rtt-" + o.name, lines);
            char summary[128];
            std::snprintf(summary, sizeof summary, "%zu %.3f\n", shared.answered.load(), took);
            writeFile(dir + "offers-" + o.name, summary);
        }
    }

    if (o.killPid || !dir.empty()) {
        shared.measuringReturn = true;
        const size_t before = shared.online;
        auto killed = Clock::now();
        if (o.killPid) {
            kill(o.killPid, SIGKILL);
        } else {
            // Killed by someone else at that moment of the system clock.
            const std::string text = awaitFile(dir + "killed");
            const int64_t at = text.empty() ? realtimeNs() : std::stoll(text);
            killed -= std::chrono::nanoseconds(realtimeNs() - at);
        }
        waitUntil([&] { return shared.online < before; }, std::chrono::seconds(5));
        const bool back =
            waitUntil([&] { return shared.online == o.hosts; }, std::chrono::seconds(120));
        std::vector<Clock::time_point> times;
        {
            std::lock_guard lock(shared.mutex);
            times = shared.backOnline;
        }
        std::sort(times.begin(), times.end());
        const double all = times.empty() ? 0.0 : seconds(times.back() - killed);
        const double half = times.empty() ? 0.0 : seconds(times[times.size() / 2] - killed);
        std::printf(
            "node killed: %zu hosts dropped, %s online again through the other nodes: "
            "half after %.2f s, all after %.2f s\n",
            shared.dropped.load(), back ? "all" : "NOT all", half, all);
        if (!back) {
            rc = 1;
        }
    }

    guards.clear();
    for (auto& io : ios) {
        io->stop();
    }
    for (auto& t : threads) {
        t.join();
    }
    return rc;
}
