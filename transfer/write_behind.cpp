#include "transfer/write_behind.hpp"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace ov {
namespace {

// A run is written by one call; a few of them in flight keep the disk busy while bounding
// the memory a transfer holds to kRunsInFlight + 1 runs.
constexpr size_t kRunBytes = 256 * 1024;
constexpr size_t kRunsInFlight = 8;

struct Run {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

}  // namespace

struct WriteBehind::Impl {
    explicit Impl(TransferFile opened) : file(std::move(opened)) {}

    // The writer thread: runs in the order they were handed over, so that a piece written
    // twice ends as it was written last.
    void writeRuns() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !pending.empty() || closing; });
            if (pending.empty()) {
                return;
            }
            Run run = std::move(pending.front());
            pending.pop_front();
            const bool skip = failed;
            lock.unlock();
            const bool written =
                skip || file.writeAt(run.offset, run.bytes.data(), run.bytes.size());
            lock.lock();
            failed = failed || !written;
            run.bytes.clear();
            spare.push_back(std::move(run.bytes));
            changed.notify_all();
        }
    }

    // Hands the current run to the writer, waiting while kRunsInFlight are on their way.
    void handOver() {
        if (current.bytes.empty()) {
            return;
        }
        // A file smaller than a run never starts the thread: close() writes it.
        if (!writer.joinable()) {
            writer = std::thread([this] { writeRuns(); });
        }
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return pending.size() < kRunsInFlight; });
        pending.push_back(std::move(current));
        current = Run{};
        if (!spare.empty()) {
            current.bytes = std::move(spare.back());
            spare.pop_back();
        } else {
            current.bytes.reserve(kRunBytes);
        }
        changed.notify_all();
    }

    bool hasFailed() {
        std::lock_guard lock(mutex);
        return failed;
    }

    bool writeAt(uint64_t offset, const uint8_t* data, size_t size) {
        if (hasFailed()) {
            return false;
        }
        while (size > 0) {
            const bool follows = offset == current.offset + current.bytes.size();
            if (!current.bytes.empty() && (!follows || current.bytes.size() == kRunBytes)) {
                handOver();
            }
            if (current.bytes.empty()) {
                current.offset = offset;
            }
            const size_t take = std::min(size, kRunBytes - current.bytes.size());
            current.bytes.insert(current.bytes.end(), data, data + take);
            offset += take;
            data += take;
            size -= take;
        }
        return true;
    }

    bool close() {
        if (writer.joinable()) {
            handOver();
            {
                std::lock_guard lock(mutex);
                closing = true;
                changed.notify_all();
            }
            writer.join();
        } else if (!current.bytes.empty()) {
            failed = !file.writeAt(current.offset, current.bytes.data(), current.bytes.size());
        }
        const bool closed = file.close();
        return closed && !failed;
    }

    TransferFile file;  // the writer thread's alone while it runs
    Run current;        // the caller's run, not yet handed over
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Run> pending;
    std::vector<std::vector<uint8_t>> spare;  // written runs' buffers, for reuse
    bool failed = false;
    bool closing = false;
    std::thread writer;
};

WriteBehind::WriteBehind() = default;

WriteBehind::WriteBehind(TransferFile file) {
    if (file) {
        impl_ = std::make_unique<Impl>(std::move(file));
    }
}

WriteBehind::WriteBehind(WriteBehind&&) noexcept = default;

WriteBehind& WriteBehind::operator=(WriteBehind&& other) noexcept {
    if (this != &other) {
        close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

WriteBehind::~WriteBehind() {
    close();
}

bool WriteBehind::writeAt(uint64_t offset, const uint8_t* data, size_t size) {
    return impl_ && impl_->writeAt(offset, data, size);
}

bool WriteBehind::close() {
    if (!impl_) {
        return true;
    }
    const auto impl = std::move(impl_);
    return impl->close();
}

}  // namespace ov
