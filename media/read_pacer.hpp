#pragma once
// Spaces the reads of a screen that is copied whole each time (X11, GDI) one frame interval
// apart, however often the host's pipeline asks: a read costs a full copy of the screen.
//
// Threads: the one that reads.

#include <chrono>

namespace ov {

constexpr auto kScreenReadInterval = std::chrono::microseconds(16667);  // 60 reads a second

class ReadPacer {
  public:
    // Waits until the next read is due and returns true (that read is counted) when it is
    // due within timeoutMs; otherwise sleeps timeoutMs and returns false.
    bool wait(int timeoutMs);
    // The next read is due at once (the screen was reopened).
    void reset() { last_ = {}; }

  private:
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace ov
