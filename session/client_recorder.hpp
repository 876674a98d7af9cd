/*
 * Collects what a client session reports through its callbacks, so that a test can wait for it and
 * inspect it from another thread. Each callback appends to a list under the monitor's lock and
 * notifies; the wait methods test a condition on those lists, and the plain accessors return
 * copies taken under the same lock. Entries are not removed, so counts run from the recorder's
 * creation. The callbacks keep a pointer to the recorder, which therefore has to outlive the
 * session.
 */
#pragma once
// A recorder behind a client session's callbacks: logs, failures, statistics lines,
// connections and frames, each awaited by the test thread while the session's thread writes
// it (one monitor guards them).

#include <string>
#include <vector>

#include "session/client_session.hpp"
#include "session/client_test_basics.hpp"
#include "tests/support/monitor.hpp"
#include "wire/packet.hpp"
#include "wire/video_frame.hpp"

namespace ov::test {

// A frame as the session delivered it, stored as bytes so that it can be compared after the
// callback has returned.
struct RecordedFrame {
    VideoHeader header;
    Bytes payload;  // serializeFrame of what onFrame got
};

// Everything a client session reports, with waits on it.
class ClientRecorder {
  public:
    ClientSession::Callbacks callbacks() {
        ClientSession::Callbacks c;
        c.onLog = [this](const std::string& line) { add(logs_, line); };
        c.onFailed = [this](const std::string& reason) { add(failures_, reason); };
        c.onStats = [this](const std::string& line) { add(stats_, line); };
        c.onConnected = [this](const std::string& path) { add(connected_, path); };
        c.onReconnecting = [this](bool active) {
            add(reconnecting_, std::string(active ? "true" : "false"));
        };
        // The frame is recorded even when acceptFrames_ is false; the flag only decides the answer
        // given to the session. It is read under the lock because the test thread may change it.
        c.onFrame = [this](const EncodedFrame& frame, const VideoHeader& header) {
            std::lock_guard lock(m_.mutex());
            frames_.push_back({header, serializeFrame(frame)});
            m_.notify();
            return acceptFrames_;
        };
        return c;
    }

    bool waitForLog(const std::string& line) {
        return m_.waitUntil([&] { return contains(logs_, line); });
    }
    bool waitForLogStarting(const std::string& prefix) {
        return m_.waitUntil([&] { return !firstStarting(logs_, prefix).empty(); });
    }
    std::string logStarting(const std::string& prefix) {
        return m_.locked([&] { return firstStarting(logs_, prefix); });
    }
    bool waitForFailure() {
        return m_.waitUntil([&] { return !failures_.empty(); });
    }
    // The count is a total, not a number of new lines. To wait for a fresh one, pass the current
    // size plus one.
    bool waitForStats(size_t n) {
        return m_.waitUntil([&] { return stats_.size() >= n; });
    }
    bool waitForConnected() {
        return m_.waitUntil([&] { return !connected_.empty(); });
    }
    bool waitForReconnecting(size_t n) {
        return m_.waitUntil([&] { return reconnecting_.size() >= n; });
    }
    bool waitForFrames(size_t n) {
        return m_.waitUntil([&] { return frames_.size() >= n; });
    }
    // The predicate runs under the monitor's lock, so it should read through logsLocked and
    // framesLocked; logs and frames would enter the monitor again.
    template <class Pred>
    bool waitUntil(Pred pred) {
        return m_.waitUntil(pred);
    }

    std::vector<std::string> logs() { return copy(logs_); }
    std::vector<std::string> failures() { return copy(failures_); }
    std::vector<std::string> stats() { return copy(stats_); }
    std::vector<std::string> connected() { return copy(connected_); }
    std::vector<std::string> reconnecting() { return copy(reconnecting_); }
    std::vector<RecordedFrame> frames() {
        return m_.locked([&] { return frames_; });
    }
    size_t frameCount() {
        return m_.locked([&] { return frames_.size(); });
    }
    // Affects only frames delivered from now on.
    void setAcceptFrames(bool accept) {
        m_.locked([&] { acceptFrames_ = accept; });
    }

    // Call only under the monitor's lock (inside a wait predicate).
    const std::vector<std::string>& logsLocked() const { return logs_; }
    const std::vector<RecordedFrame>& framesLocked() const { return frames_; }

  private:
    // The list and the notification are handled under one lock, so a waiting test cannot miss the
    // new entry.
    void add(std::vector<std::string>& to, const std::string& text) {
        std::lock_guard lock(m_.mutex());
        to.push_back(text);
        m_.notify();
    }
    std::vector<std::string> copy(const std::vector<std::string>& v) {
        return m_.locked([&] { return v; });
    }
    static bool contains(const std::vector<std::string>& v, const std::string& s) {
        for (const auto& x : v)
            if (x == s)
                return true;
        return false;
    }
    static std::string firstStarting(const std::vector<std::string>& v, const std::string& p) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test: "Path: direct" is found by "Path: " but not by "direct".
        for (const auto& x : v)
            if (x.rfind(p, 0) == 0)
                return x;
        // An empty string stands for no match, and waitForLogStarting relies on that.
        return {};
    }

    Monitor m_;
    std::vector<std::string> logs_, failures_, stats_, connected_, reconnecting_;
    std::vector<RecordedFrame> frames_;
    bool acceptFrames_ = true;
};

}  // namespace ov::test
