#pragma once

#include <stdexcept>

namespace ov {

// Thrown by the handshake with one of "bad signature", "bad key" or
// "ID mismatch: expected <ID>, got <ID>".
class HandshakeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace ov
