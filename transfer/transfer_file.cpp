/*
 * Gives a stdio stream reads and writes at 64-bit offsets, hiding the platform's wide seek and
 * tell calls behind two helpers. readAt and writeAt both go through seekTo, which skips the seek
 * when the remembered position already equals the offset. A failed or short operation drops that
 * position, so the next access seeks again.
 */
#include "transfer/transfer_file.hpp"

#include <limits>

#include "transfer/file_path.hpp"

namespace ov {
namespace {

int seek64(std::FILE* file, int64_t offset, int origin) {
#ifdef _WIN32
    return _fseeki64(file, offset, origin);
#else
    return fseeko(file, offset, origin);
#endif
}

int64_t tell64(std::FILE* file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return ftello(file);
#endif
}

std::FILE* openDescriptor(int descriptor) {
#ifdef _WIN32
    return _fdopen(descriptor, "rb");
#else
    return fdopen(descriptor, "rb");
#endif
}

}  // namespace

TransferFile::TransferFile(std::FILE* file) : file_(file) {
    if (file_) {
        // Reads and writes come in runs of their own size (read ahead, written behind), so a
        // stream buffer would only copy every byte once more.
        std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    }
}

TransferFile TransferFile::open(const std::string& path, const char* mode) {
    TransferFile opened(openPath(path, mode));
    opened.positionKnown_ = true;
    return opened;
}

TransferFile TransferFile::createNew(const std::string& path, bool& exists) {
    TransferFile created(createNewPath(path, exists));
    created.positionKnown_ = true;
    return created;
}

bool TransferFile::close() {
    if (!file_) {
        return true;
    }
    // Asked before fclose, because the stream is gone afterwards. An earlier failed write must
    // count even when closing itself succeeds.
    const bool failedBefore = std::ferror(file_.get()) != 0;
    // release() empties file_ first, so Closer cannot close the stream again and a second close()
    // returns true.
    const bool closed = std::fclose(file_.release()) == 0;
    return closed && !failedBefore;
}

// The position stays unknown, since the descriptor may stand anywhere: the first access seeks.
TransferFile TransferFile::adoptDescriptor(int descriptor) {
    return TransferFile(openDescriptor(descriptor));
}

uint64_t TransferFile::measureSize() {
    // Measuring moves the stream to its end, so the remembered position no longer holds.
    positionKnown_ = false;
    if (!file_ || seek64(file_.get(), 0, SEEK_END) != 0) {
        return 0;
    }
    const int64_t size = tell64(file_.get());
    return size < 0 ? 0 : static_cast<uint64_t>(size);
}

bool TransferFile::seekTo(uint64_t offset) {
    if (positionKnown_ && position_ == offset) {
        return true;
    }
    positionKnown_ = false;
    // The range check comes first: a larger offset would turn negative in the cast.
    if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
        seek64(file_.get(), static_cast<int64_t>(offset), SEEK_SET) != 0) {
        return false;
    }
    position_ = offset;
    positionKnown_ = true;
    return true;
}

size_t TransferFile::readAt(uint64_t offset, uint8_t* out, size_t capacity) {
    if (!file_ || !seekTo(offset)) {
        return 0;
    }
    const size_t got = std::fread(out, 1, capacity, file_.get());
    // A short read leaves the stream at its end or in error: the next read seeks afresh.
    positionKnown_ = got == capacity;
    position_ += got;
    return got;
}

bool TransferFile::writeAt(uint64_t offset, const uint8_t* data, size_t size) {
    if (!file_ || !seekTo(offset)) {
        return false;
    }
    if (std::fwrite(data, 1, size, file_.get()) != size) {
        positionKnown_ = false;
        return false;
    }
    position_ += size;
    return true;
}

}  // namespace ov
