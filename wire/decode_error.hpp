#pragma once

#include <stdexcept>

namespace ov {

// The only exception the readers throw; its message is one of a few fixed words
// ("truncated", "bad magic", ...). Receive paths catch it and drop the datagram.
class DecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace ov
