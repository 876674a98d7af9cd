#pragma once
// The reading end of an outgoing file: a thread of the file's own reads runs of consecutive
// bytes ahead of the pieces being sent and keeps the last of them, so that the session's loop
// finds its pieces (resent ones included) in memory instead of waiting on the disk.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "transfer/transfer_file.hpp"

namespace ov {

class ReadAhead {
  public:
    ReadAhead();
    // Takes over file, open for reading; an empty file gives an empty reader.
    explicit ReadAhead(TransferFile file);
    ReadAhead(ReadAhead&&) noexcept;
    ReadAhead& operator=(ReadAhead&&) noexcept;
    ~ReadAhead();  // waits for a read under way, then closes the file

    explicit operator bool() const { return impl_ != nullptr; }

    // As TransferFile::readAt: up to capacity bytes at offset, 0 at the end of the file or on
    // a failed read. Reading ahead starts at the first offset asked for and follows the
    // furthest one; an offset outside what is kept is read on its own.
    size_t readAt(uint64_t offset, uint8_t* out, size_t capacity);
    // Waits for a read under way and closes the file; the reader is empty afterwards.
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ov
