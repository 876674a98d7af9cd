// The production constructor, apart so that code injecting its own clock and ID draw does not
// need the system generator linked in.
#include <chrono>

#include "crypto/random.hpp"
#include "transfer/transfer_engine.hpp"

namespace ov {

TransferEngine::TransferEngine(SendFunction send, Callbacks callbacks)
    : TransferEngine(
          std::move(send), std::move(callbacks),
          [] {
              return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
          },
          random64()) {}

}  // namespace ov
