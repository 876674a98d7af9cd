// The production constructor, apart so that code injecting its own clock and ID draw does not
// need the system generator linked in.
#include "base/steady_clock.hpp"
#include "crypto/random.hpp"
#include "transfer/transfer_engine.hpp"

namespace ov {

TransferEngine::TransferEngine(SendFunction send, Callbacks callbacks)
    : TransferEngine(
          std::move(send), std::move(callbacks), [] { return steadyNowNs(); }, random64()) {}

}  // namespace ov
