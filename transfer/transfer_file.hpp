#pragma once
// One stdio stream of a transfer, read or written at 64-bit offsets. It remembers where the
// stream stands, so pieces in order cost no seek.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace ov {

class TransferFile {
  public:
    TransferFile() = default;

    // Opens path (UTF-8) with an stdio mode ("rb", "wb+"); an empty file on failure.
    static TransferFile open(const std::string& path, const char* mode);
    // Creates path (UTF-8) as a new file for writing and reading; an empty file when it
    // cannot, with exists set when a file of that name is there already (it is left alone).
    static TransferFile createNew(const std::string& path, bool& exists);
    // Takes over an open descriptor for reading ("rb"); an empty file on failure.
    static TransferFile adoptDescriptor(int descriptor);

    explicit operator bool() const { return file_ != nullptr; }

    // Bytes from the start to the end of the file; 0 when the system reports no size.
    uint64_t measureSize();
    // Reads up to capacity bytes at offset; 0 on failure or at the end of the file.
    size_t readAt(uint64_t offset, uint8_t* out, size_t capacity);
    // Writes all size bytes at offset; false on a failed seek or a short write.
    bool writeAt(uint64_t offset, const uint8_t* data, size_t size);
    // Flushes and closes; false when anything written could not reach the file.
    bool close();

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    explicit TransferFile(std::FILE* file);
    bool seekTo(uint64_t offset);

    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t position_ = 0;
    bool positionKnown_ = false;  // false after a failed call: the next access seeks
};

}  // namespace ov
