/*
 * Carries host presence, offers, answers and errors between signaling nodes by way of Redis.
 * hostOnline(), offer() and their siblings just append a closure to a queue; the command thread
 * swaps the queue out, connects if needed and runs the closures in order, handing them a null
 * context while Redis is out of reach. The subscriber thread has a connection of its own and turns
 * channel messages into calls on the hub through `post`. The mutex guards the queue and the
 * subscriber's descriptor, while the host map and the command context belong to the command
 * thread. Both threads and the queued closures hold a bare pointer to Impl, so stop() must join
 * the threads before Impl is destroyed.
 */
#include "servers/signal/redis_cluster.hpp"

#include <hiredis/hiredis.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/command_line.hpp"
#include "crypto/random.hpp"
#include "servers/common/metrics_text.hpp"
#include "servers/signal/signal_hub.hpp"
#include "signal/json.hpp"
#include "signal/signal_message.hpp"

namespace ov {

namespace {

constexpr std::chrono::milliseconds kConnectTimeout{1000};
constexpr int kSubscriberPollMs = 200;  // how soon the subscriber sees stop()
// 65536 bytes still pass; from 65537 on onChannelMessage() does not parse the text.
constexpr size_t kMaxChannelMessage = 64 * 1024;

// Sets the key to the value with the time-to-live unless another node holds it now.
constexpr char kRefreshScript[] =
    "local v=redis.call('get',KEYS[1]) "
    "if v==false or v==ARGV[1] then redis.call('set',KEYS[1],ARGV[1],'EX',ARGV[2]) return 1 end "
    "return 0";
// Deletes the key only while it still names this connection.
constexpr char kReleaseScript[] =
    "if redis.call('get',KEYS[1])==ARGV[1] then return redis.call('del',KEYS[1]) end return 0";

// unique_ptr skips the deleter for null, so a missing reply needs no check here.
struct ReplyFree {
    void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyFree>;

// redisFree also closes the socket, so resetting a Context is what disconnects.
struct ContextFree {
    void operator()(redisContext* c) const { redisFree(c); }
};
using Context = std::unique_ptr<redisContext, ContextFree>;

std::string presenceKey(const std::string& hostId) {
    return "ov:host:" + hostId;
}

std::string nodeChannel(const std::string& node) {
    return "ov:node:" + node;
}

// A connected context with the database selected, or null with the reason in `why`.
Context connectTo(const RedisAddress& address, std::string& why) {
    timeval tv{};
    // Split into whole seconds and the rest in microseconds: 1000 ms gives 1 and 0, 1500 ms would
    // give 1 and 500000.
    tv.tv_sec = kConnectTimeout.count() / 1000;
    tv.tv_usec = (kConnectTimeout.count() % 1000) * 1000;
    Context c(redisConnectWithTimeout(address.host.c_str(), address.port, tv));
    if (!c || c->err) {
        // The text is copied into `why` before the context that holds errstr is freed on return.
        why = c ? c->errstr : "out of memory";
        return nullptr;
    }
    timeval io{};
    io.tv_sec = 2;  // a command that takes longer means Redis is as good as gone
    redisSetTimeout(c.get(), io);
    // A new connection starts in database 0 and the selection belongs to the connection, so this
    // runs again after every reconnect.
    if (address.db != 0) {
        Reply r(static_cast<redisReply*>(
            redisCommand(c.get(), "SELECT %u", static_cast<unsigned>(address.db))));
        if (!r || r->type == REDIS_REPLY_ERROR) {
            // An error reply carries its own text; without a reply the reason is in the context.
            why = r ? r->str : c->errstr;
            return nullptr;
        }
    }
    return c;
}

}  // namespace

RedisAddress parseRedisUrl(const std::string& url) {
    const std::string scheme = "redis://";
    if (!url.starts_with(scheme)) {
        throw UsageError("--redis takes redis://HOST[:PORT][/DB], not \"" + url + "\"");
    }
    std::string rest = url.substr(scheme.size());
    RedisAddress address;
    if (const size_t slash = rest.find('/'); slash != std::string::npos) {
        const std::string db = rest.substr(slash + 1);
        if (!db.empty()) {
            address.db = parseNumber<unsigned>(db, 0, 15, "the Redis database");
        }
        rest.resize(slash);
    }
    if (const size_t colon = rest.rfind(':');
        colon != std::string::npos && rest.find(']') == std::string::npos) {
        address.port = parseNumber<uint16_t>(rest.substr(colon + 1), 1, 65535, "the Redis port");
        rest.resize(colon);
    }
    if (rest.empty() || rest.find('@') != std::string::npos) {
        throw UsageError("--redis takes redis://HOST[:PORT][/DB], not \"" + url + "\"");
    }
    address.host = rest;
    return address;
}

// State of both threads. Each field is either fixed by the constructor, guarded by `mutex`, used
// by the command thread alone, or atomic; a new field has to fit one of these.
struct RedisCluster::Impl {
    using Op = std::function<void(redisContext*)>;  // null context: Redis is not reachable

    Impl(RedisAddress a, Post p, Log l)
        : address(std::move(a)), post(std::move(p)), log(std::move(l)) {
        // 16 hex digits and the terminator. Zero padding keeps the length fixed (255 gives
        // 00000000000000ff), and a name without spaces lets presence values be split at their
        // first space.
        char name[17];
        std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(random64()));
        node = name;
    }

    // Called on the command thread, so the log callback has to cope with a thread that is not its
    // owner's. Calling an empty std::function would throw, hence the check.
    void note(const std::string& line) const {
        if (log) {
            log(line);
        }
    }

    std::string where() const { return address.host + ":" + std::to_string(address.port); }

    // Callable from any thread. Closures queued by one thread run in the order queued, so a
    // hostOnline() followed by a hostOffline() cannot change places.
    void enqueue(Op op) {
        {
            std::lock_guard lock(mutex);
            ops.push_back(std::move(op));
        }
        wake.notify_one();
    }

    // --- command thread ---

    // One command; a missing reply means the connection broke.
    Reply command(redisContext* c, const std::vector<std::string>& args) {
        // Both arrays refer to the strings in `args`, which outlive the blocking call. With
        // explicit lengths, a value holding spaces stays one argument.
        std::vector<const char*> argv;
        std::vector<size_t> lengths;
        for (const std::string& a : args) {
            argv.push_back(a.data());
            lengths.push_back(a.size());
        }
        Reply r(static_cast<redisReply*>(
            redisCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data())));
        if (!r) {
            // The conversion to std::string copies errstr before lost() frees the context it lives
            // in. After a null reply the caller's `c` is dangling and must not be used again.
            lost(c->errstr);
        } else if (r->type == REDIS_REPLY_ERROR) {
            // An error reply leaves the connection usable; the caller still gets it and has to
            // check the type.
            ++commandErrors;
        }
        return r;
    }

    void lost(const std::string& why) {
        // The loss was already reported; one break gives one log line.
        if (!ctx) {
            return;
        }
        // Raw context pointers taken earlier are invalid from here on. commandLoop() reads ctx
        // again for each closure, so the rest of a batch sees null.
        ctx.reset();
        up = false;
        note("redis at " + where() + " lost (" + why +
             "); serving this node's connections only until it is back");
    }

    void publish(redisContext* c, const std::string& toNode, const Json& message,
                 std::function<void(bool delivered)> done = {}) {
        // An offer passes `done` and so learns of the failure; answers and errors pass none and
        // are dropped.
        if (!c) {
            if (done) {
                done(false);
            }
            return;
        }
        Reply r = command(c, {"PUBLISH", nodeChannel(toNode), message.dump()});
        ++messagesOut;
        if (done) {
            // PUBLISH returns the number of subscribers that got the message. Zero means nobody
            // listens on that node's channel, so the node is gone.
            done(r && r->type == REDIS_REPLY_INTEGER && r->integer > 0);
        }
    }

    // Takes presence of hostId for this connection; a node that held it closes its own.
    void claim(redisContext* c, const std::string& hostId, const std::string& connection) {
        const std::string value = node + " " + connection;
        // GET makes SET return the former value in the same step. With a separate read, two nodes
        // claiming at once could each miss the other, and the older connection would not be told.
        Reply r = command(c, {"SET", presenceKey(hostId), value, "EX",
                              std::to_string(kPresenceTtl.count()), "GET"});
        // A nil reply means nobody held the host, so there is no one to tell.
        if (!r || r->type != REDIS_REPLY_STRING || !ctx) {
            return;
        }
        const std::string old(r->str, r->len);
        // The value is "<node> <connection>": what precedes the first space is compared with our
        // own name, what follows names the replaced connection.
        const size_t space = old.find(' ');
        if (space == std::string::npos || old.compare(0, space, node) == 0) {
            return;  // nobody, or a connection of this node (already replaced here)
        }
        publish(
            c, old.substr(0, space),
            Json::object(
                {{"type", "replaced"}, {"host", hostId}, {"connection", old.substr(space + 1)}}));
    }

    void refresh(redisContext* c) {
        // Pipelined: thousands of hosts cost one round trip.
        std::vector<std::pair<std::string, std::string>> sent;
        const std::string ttl = std::to_string(kPresenceTtl.count());
        // Needs a live context. Commands are appended to hiredis's output buffer here and sent by
        // the first redisGetReply() below.
        for (const auto& [hostId, connection] : hosts) {
            const std::string key = presenceKey(hostId);
            // Must be spelled exactly as in claim(), because the script compares the whole value;
            // a difference would look like another holder.
            const std::string value = node + " " + connection;
            const char* argv[] = {"EVAL",      kRefreshScript, "1",
                                  key.c_str(), value.c_str(),  ttl.c_str()};
            redisAppendCommandArgv(c, 6, argv, nullptr);
            // Replies come back in the order of the commands, so the n-th reply belongs to the
            // n-th entry.
            sent.emplace_back(hostId, connection);
        }
        for (const auto& [hostId, connection] : sent) {
            void* raw = nullptr;
            if (redisGetReply(c, &raw) != REDIS_OK) {
                // The remaining replies died with the connection, and `c` is freed by this call.
                lost(c->errstr);
                return;
            }
            Reply r(static_cast<redisReply*>(raw));
            // 0 is the script's answer for a key held under another value. The entry in `hosts` is
            // left alone here; hostOffline() for this connection removes it.
            if (r->type == REDIS_REPLY_INTEGER && r->integer == 0) {
                // Another node holds it now and its word did not reach us: step aside.
                // Copies: clang (before C++20's P1091 landed there) cannot capture bindings.
                post([id = hostId, conn = connection](SignalHub& hub) {
                    hub.remoteReplaced(id, conn);
                });
            }
        }
        // Reached once all replies are read; a round with no hosts counts as well.
        ++refreshes;
    }

    void connect() {
        std::string why;
        ctx = connectTo(address, why);
        if (!ctx) {
            // One line per outage, however many retries fail; a successful connect arms it again.
            if (!reportedDown) {
                reportedDown = true;
                note("redis at " + where() + " unreachable (" + why +
                     "); serving this node's connections only, retrying every second");
            }
            return;
        }
        reportedDown = false;
        up = true;
        ++connects;
        note("redis at " + where() + " connected as node " + node + "; publishing " +
             std::to_string(hosts.size()) + " hosts");
        // Redis may have come back empty, so every known host is claimed anew instead of waiting
        // for the next refresh.
        for (const auto& [hostId, connection] : hosts) {
            claim(ctx.get(), hostId, connection);
            // claim() can lose the connection; the next host would then be claimed on a null
            // context. The next successful connect starts over with the full map.
            if (!ctx) {
                return;
            }
        }
        // The claims have just set the full time-to-live, so the first refresh is due one whole
        // interval from now.
        lastRefresh = std::chrono::steady_clock::now();
    }

    void commandLoop() {
        auto nextTry = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex);
        while (!stopping) {
            // The time-out matters as much as the wake-up: an idle node still turns the loop about
            // once a second, and that drives both reconnecting and refreshing.
            wake.wait_for(lock, kRedisRetry, [&] { return stopping || !ops.empty(); });
            if (stopping) {
                // Closures still queued are not run. Presence keys left behind run out by their
                // time-to-live.
                break;
            }
            std::deque<Op> batch;
            // Taking the whole queue lets the lock go while commands block on the network, so
            // callers of enqueue() do not wait for Redis.
            batch.swap(ops);
            lock.unlock();
            const auto now = std::chrono::steady_clock::now();
            // Comes before the batch so that its closures already get the new context. The hosts
            // they bring online are not in the map yet and claim themselves.
            if (!ctx && now >= nextTry) {
                connect();
                nextTry = now + kRedisRetry;
                if (ctx) {
                    reportedLost = false;
                }
            }
            for (Op& op : batch) {
                op(ctx.get());
            }
            if (ctx && std::chrono::steady_clock::now() - lastRefresh >= kPresenceRefresh) {
                // Set before the work, so a slow round does not stretch the interval. At 5 s
                // between rounds and 15 s to live, a key outlasts two missed rounds.
                lastRefresh = std::chrono::steady_clock::now();
                refresh(ctx.get());
            }
            lock.lock();
        }
    }

    // --- subscriber thread ---

    void onChannelMessage(const std::string& text) {
        ++messagesIn;
        const Json m = text.size() <= kMaxChannelMessage ? parseJson(text) : Json();
        const std::string type = signalString(m, "type");
        const std::string sid = signalString(m, "sid");
        if (type == "offer") {
            // Initialized by position, so the order must follow the fields of RemoteOffer. The
            // candidates are not checked below: an offer may come without them.
            RemoteOffer o{signalString(m, "origin"), sid, signalString(m, "host"),
                          signalString(m, "nonce"), jsonStringList(m, "candidates")};
            if (!o.origin.empty() && !o.sid.empty() && !o.hostId.empty() && !o.nonce.empty() &&
                o.nonce.size() <= kMaxOfferNonceSize) {
                post([o = std::move(o)](SignalHub& hub) {
                    // The time is read when the hub runs this, not when the message arrived.
                    hub.remoteOffer(o, std::chrono::steady_clock::now());
                });
                return;
            }
        } else if (type == "answer" && !sid.empty() &&
                   m.get("candidates").kind == Json::Kind::Array) {
            // An empty list passes; a missing or non-array "candidates" is what the condition
            // refuses.
            post([sid, c = jsonStringList(m, "candidates")](SignalHub& hub) {
                hub.remoteAnswer(sid, c);
            });
            return;
        } else if (type == "error" && !sid.empty() && !signalString(m, "code").empty()) {
            post([sid, code = signalString(m, "code")](SignalHub& hub) {
                hub.remoteError(sid, code);
            });
            return;
        } else if (type == "replaced") {
            const std::string hostId = signalString(m, "host");
            const std::string connection = signalString(m, "connection");
            if (!hostId.empty() && !connection.empty()) {
                // Copies: clang (before C++20's P1091 landed there) cannot capture bindings.
                post([id = hostId, conn = connection](SignalHub& hub) {
                    hub.remoteReplaced(id, conn);
                });
                return;
            }
        }
        ++malformed;  // dropped
    }

    void subscribeLoop() {
        while (!stopping) {
            std::string why;
            // A separate connection, since one that is subscribed no longer takes ordinary
            // commands.
            Context c = connectTo(address, why);
            if (c) {
                const std::string channel = nodeChannel(node);
                Reply r(static_cast<redisReply*>(
                    redisCommand(c.get(), "SUBSCRIBE %b", channel.data(), channel.size())));
                if (r) {
                    {
                        std::lock_guard lock(mutex);
                        // If stop() ran before this, it saw -1 and shut nothing down, but
                        // `stopping` is then set and readSubscription() returns at once.
                        subscriberFd = c->fd;
                    }
                    subscribed = true;
                    readSubscription(c.get());
                    subscribed = false;
                    {
                        std::lock_guard lock(mutex);
                        // Withdrawn while `c` is still open; otherwise stop() could shut down a
                        // descriptor number that had since been given to something else.
                        subscriberFd = -1;
                    }
                    // Tell the command thread now rather than at its next command.
                    enqueue([this](redisContext* commandCtx) {
                        if (commandCtx) {
                            // An idle command connection does not notice that its peer has gone.
                            // The failing PING makes command() call lost(); if Redis is still
                            // there, it changes nothing.
                            command(commandCtx, {"PING"});
                        }
                    });
                }
            }
            std::unique_lock lock(mutex);
            // Paces retries both after a failed connect and after a subscription that ended;
            // stop() cuts the wait short.
            wake.wait_for(lock, kRedisRetry, [&] { return stopping.load(); });
        }
    }

    void readSubscription(redisContext* c) {
        while (!stopping) {
            // Poll first, so that stop() is seen; hiredis's own time-out would end the context.
            if (c->reader->len == c->reader->pos) {
                // Reached when hiredis has no unread bytes left. If two messages arrive in one
                // read, the second sits in hiredis's buffer, where poll cannot see it; polling
                // then would hold it back until more data came.
                pollfd p{c->fd, POLLIN, 0};
                const int ready = ::poll(&p, 1, kSubscriberPollMs);
                if (ready == 0) {
                    // Goes back to look at `stopping`.
                    continue;
                }
                if (ready < 0 && errno == EINTR) {
                    continue;
                }
            }
            void* raw = nullptr;
            // Other poll errors fall through to here, where the read itself decides whether the
            // connection is finished.
            if (redisGetReply(c, &raw) != REDIS_OK) {
                return;  // the command thread reports the loss
            }
            Reply r(static_cast<redisReply*>(raw));
            // A delivered message is an array of "message", the channel and the payload.
            // Confirmations of SUBSCRIBE have another first word and are skipped.
            if (r->type == REDIS_REPLY_ARRAY && r->elements == 3 &&
                r->element[0]->type == REDIS_REPLY_STRING &&
                std::string(r->element[0]->str, r->element[0]->len) == "message" &&
                r->element[2]->type == REDIS_REPLY_STRING) {
                onChannelMessage(std::string(r->element[2]->str, r->element[2]->len));
            }
        }
    }

    RedisAddress address;
    Post post;
    Log log;
    // Set in the constructor and not changed afterwards, so both threads read it without the lock.
    std::string node;

    std::mutex mutex;
    // Both threads wait on this one, each with its own condition.
    std::condition_variable wake;
    std::deque<Op> ops;
    // Atomic because the subscriber also checks it without holding the mutex.
    std::atomic<bool> stopping{false};
    int subscriberFd = -1;  // under mutex: stop() shuts it down to end a blocking read
    std::thread commands;
    std::thread subscriber;

    // Command thread only.
    Context ctx;
    bool reportedDown = false;
    bool reportedLost = false;
    std::chrono::steady_clock::time_point lastRefresh{};
    // Kept up to date while Redis is away as well, since connect() publishes from it.
    std::unordered_map<std::string, std::string> hosts;  // this node's: ID -> connection

    // Figures; any thread.
    std::atomic<bool> up{false};
    std::atomic<bool> subscribed{false};
    std::atomic<uint64_t> connects{0}, messagesIn{0}, messagesOut{0}, malformed{0},
        commandErrors{0}, refreshes{0};
};

RedisCluster::RedisCluster(RedisAddress address, Post post, Log log)
    : impl_(std::make_unique<Impl>(std::move(address), std::move(post), std::move(log))) {}

// Destroying a std::thread that is still joinable would end the program, and both threads use
// Impl.
RedisCluster::~RedisCluster() {
    stop();
}

// Does nothing while the threads run. stop() is final: `stopping` is not reset, so threads started
// after it would end at once.
void RedisCluster::start() {
    Impl& d = *impl_;
    if (d.commands.joinable()) {
        return;
    }
    d.commands = std::thread([&d] { d.commandLoop(); });
    d.subscriber = std::thread([&d] { d.subscribeLoop(); });
}

void RedisCluster::stop() {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mutex);
        // Set under the mutex, so that a thread between testing its condition and falling asleep
        // cannot miss the notification.
        d.stopping = true;
        // Shutting down wakes the poll or read but leaves the descriptor open; hiredis still owns
        // it and closes it.
        if (d.subscriberFd >= 0) {
            ::shutdown(d.subscriberFd, SHUT_RDWR);
        }
    }
    d.wake.notify_all();
    // The checks allow stop() to be called twice, as by hand and then by the destructor, or
    // without a start(). Joining may have to wait for a command in flight.
    if (d.commands.joinable()) {
        d.commands.join();
    }
    if (d.subscriber.joinable()) {
        d.subscriber.join();
    }
}

const std::string& RedisCluster::node() const {
    return impl_->node;
}

// Reads atomics alone and takes no lock, so it can run beside both threads; the figures are not
// one consistent snapshot.
void RedisCluster::writeMetrics(MetricsText& m) const {
    const Impl& d = *impl_;
    m.gauge("orvane_signal_redis_up", "1 while the node's Redis connection is up.", d.up ? 1 : 0);
    m.gauge("orvane_signal_redis_subscribed", "1 while the node listens on its channel.",
            d.subscribed ? 1 : 0);
    m.counter("orvane_signal_redis_connects_total", "Connections made to Redis.", d.connects);
    m.metric("orvane_signal_redis_messages_total", MetricsText::Type::Counter,
             "Messages on the node channels: received (in) and published (out).");
    m.sample(d.messagesIn, {{"direction", "in"}});
    m.sample(d.messagesOut, {{"direction", "out"}});
    m.counter("orvane_signal_redis_malformed_total",
              "Messages on this node's channel that were dropped as malformed.", d.malformed);
    m.counter("orvane_signal_redis_command_errors_total", "Redis commands answered with an error.",
              d.commandErrors);
    m.counter("orvane_signal_redis_presence_refreshes_total",
              "Rounds of presence refresh for this node's hosts.", d.refreshes);
}

void RedisCluster::hostOnline(const std::string& hostId, const std::string& connection) {
    impl_->enqueue([d = impl_.get(), hostId, connection](redisContext* c) {
        // Recorded even without Redis; connect() then claims the host once the connection is up.
        d->hosts[hostId] = connection;
        if (c) {
            d->claim(c, hostId, connection);
        }
    });
}

void RedisCluster::hostOffline(const std::string& hostId, const std::string& connection) {
    impl_->enqueue([d = impl_.get(), hostId, connection](redisContext* c) {
        auto it = d->hosts.find(hostId);
        // A late report about an old connection must not remove its successor: after online c1,
        // online c2, offline c1, the map holds c2 and nothing happens.
        if (it == d->hosts.end() || it->second != connection) {
            return;
        }
        d->hosts.erase(it);
        if (c) {
            // The script compares the value, so a key meanwhile taken over by another node stays.
            // Without a context the key simply expires.
            d->command(
                c, {"EVAL", kReleaseScript, "1", presenceKey(hostId), d->node + " " + connection});
        }
    });
}

// Looks up the node holding the host and publishes the offer on that node's channel. Each way of
// failing reports "offline" to the hub under the offer's sid; otherwise the outcome comes back
// later through onChannelMessage().
void RedisCluster::offer(const RemoteOffer& offer) {
    impl_->enqueue([d = impl_.get(), o = offer](redisContext* c) mutable {
        // Holds its own copy of the sid, because the posted closure may run after this one is
        // gone.
        auto offline = [d, sid = o.sid] {
            d->post(
                [sid](SignalHub& hub) { hub.remoteError(sid, std::string(kSignalErrorOffline)); });
        };
        if (!c) {
            offline();
            return;
        }
        Reply r = d->command(c, {"GET", presenceKey(o.hostId)});
        // Nil means no node has the host; no reply at all means the connection has just broken.
        if (!r || r->type != REDIS_REPLY_STRING) {
            offline();
            return;
        }
        const std::string holder(r->str, r->len);
        const std::string holderNode = holder.substr(0, holder.find(' '));
        if (holderNode.empty() || holderNode == d->node) {
            offline();  // a stale entry of this node: the host is not here
            return;
        }
        // "origin" tells the other node on which channel to send its answer or error.
        const Json message = Json::object({{"type", "offer"},
                                           {"origin", d->node},
                                           {"sid", o.sid},
                                           {"host", o.hostId},
                                           {"nonce", o.nonce},
                                           {"candidates", jsonStringArray(o.candidates)}});
        // Capturing by reference is fine here, as publish() calls the callback before it returns.
        // Delivered means that the node was listening, not that the host has the offer.
        d->publish(c, holderNode, message, [&](bool delivered) {
            if (!delivered) {
                offline();  // that node is gone; its entry will expire
            }
        });
    });
}

// `node` is the node that sent the offer. Without Redis the answer is lost, and nobody is told.
void RedisCluster::answer(const std::string& node, const std::string& sid,
                          const std::vector<std::string>& candidates) {
    impl_->enqueue([d = impl_.get(), node, sid, candidates](redisContext* c) {
        d->publish(
            c, node,
            Json::object(
                {{"type", "answer"}, {"sid", sid}, {"candidates", jsonStringArray(candidates)}}));
    });
}

void RedisCluster::error(const std::string& node, const std::string& sid, const std::string& code) {
    impl_->enqueue([d = impl_.get(), node, sid, code](redisContext* c) {
        d->publish(c, node, Json::object({{"type", "error"}, {"sid", sid}, {"code", code}}));
    });
}

}  // namespace ov
