#pragma once
// The writing end of an incoming file: pieces are gathered into runs of consecutive bytes,
// which a thread of the file's own writes while the caller goes on. The session's loop thus
// never waits on the disk, unless the disk falls behind by more than a few runs.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "transfer/transfer_file.hpp"

namespace ov {

class WriteBehind {
  public:
    WriteBehind();
    // Takes over file, open for writing; an empty file gives an empty writer.
    explicit WriteBehind(TransferFile file);
    WriteBehind(WriteBehind&&) noexcept;
    WriteBehind& operator=(WriteBehind&&) noexcept;
    ~WriteBehind();  // closes, as close() does, without a result

    explicit operator bool() const { return impl_ != nullptr; }

    // Takes size bytes for offset. False once an earlier run could not be written, as a
    // buffered stream reports its errors late; the bytes are then not taken.
    bool writeAt(uint64_t offset, const uint8_t* data, size_t size);
    // Writes what is left, waits for the thread and closes the file; false when anything
    // taken could not reach the file.
    bool close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov
