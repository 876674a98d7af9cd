#include "net/datagram_batch.hpp"

namespace ov {

uint8_t* DatagramBatch::append(size_t size) {
    const size_t at = bytes_.size();
    // resize value-initialises; the caller overwrites it at once, and the buffer is reused
    // batch after batch, so this costs one pass over bytes that are in cache anyway.
    bytes_.resize(at + size);
    sizes_.push_back(static_cast<uint32_t>(size));
    return bytes_.data() + at;
}

void DatagramBatch::clear() {
    bytes_.clear();
    sizes_.clear();
}

}  // namespace ov
