#include "media/read_pacer.hpp"

#include <thread>

namespace ov {

bool ReadPacer::wait(int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const Clock::time_point due = last_ + kScreenReadInterval;
    if (due > start) {
        const auto limit = std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0);
        if (due - start > limit) {
            std::this_thread::sleep_for(limit);
            return false;
        }
        std::this_thread::sleep_until(due);
    }
    last_ = Clock::now();
    return true;
}

}  // namespace ov
