#pragma once
// For tests: texts handed over from another thread (a clipboard's reports, a share's sends),
// kept in order, with a wait for the one a test expects.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ov {

class RecordedTexts {
  public:
    std::function<void(const std::string&)> recorder() {
        return [this](const std::string& text) {
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.push_back(text);
            cv_.notify_all();
        };
    }
    // Whether a text equal to want arrives within the wait.
    bool waitFor(const std::string& want,
                 std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, wait, [&] {
            for (const std::string& t : texts_)
                if (t == want)
                    return true;
            return false;
        });
    }
    // Whether some text contains part within the wait.
    bool waitForPart(const std::string& part,
                     std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, wait, [&] {
            for (const std::string& t : texts_)
                if (t.find(part) != std::string::npos)
                    return true;
            return false;
        });
    }
    std::vector<std::string> all() {
        std::lock_guard<std::mutex> lock(mutex_);
        return texts_;
    }
    // The sizes, for a failure message about large texts.
    std::string sizes() {
        std::string s;
        for (const std::string& t : all())
            s += std::to_string(t.size()) + " ";
        return s;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::string> texts_;
};

}  // namespace ov
