#pragma once
// The process's limit of open descriptors: every connection holds one.

#include <cstddef>

namespace ov {

// Raises the soft limit of open descriptors to the hard one and returns the soft limit now
// in force (unchanged when it cannot be raised).
size_t raiseDescriptorLimit();

}  // namespace ov
