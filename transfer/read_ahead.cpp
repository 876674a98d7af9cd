#include "transfer/read_ahead.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace ov {
namespace {

// Runs ahead of the furthest piece asked for, and kept behind it: the sender resends only
// within its window of pieces in flight (at most 512 KiB), so what it resends is still here.
constexpr size_t kRunBytes = 256 * 1024;
constexpr uint64_t kAheadBytes = 4 * kRunBytes;
constexpr uint64_t kBehindBytes = 4 * kRunBytes;

struct Run {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
};

struct OneOff {
    uint64_t offset = 0;
    size_t size = 0;
};

}  // namespace

struct ReadAhead::Impl {
    explicit Impl(TransferFile opened) : file(std::move(opened)) {}

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
            forReader.notify_all();
        }
        if (reader.joinable()) {
            reader.join();
        }
    }

    // Room for a whole run ahead: the reader wakes once per run, not once per piece.
    bool wantsMore() const { return !ended && nextRead + kRunBytes <= furthest + kAheadBytes; }

    // The reader thread: a one-off read first, else the next run ahead.
    void readRuns() {
        std::unique_lock lock(mutex);
        for (;;) {
            readerWaits = true;
            forReader.wait(lock, [&] { return stopping || oneOff || wantsMore(); });
            readerWaits = false;
            if (stopping) {
                return;
            }
            Run run;
            const bool single = oneOff.has_value();
            run.offset = single ? oneOff->offset : nextRead;
            if (!single && !spare.empty()) {  // a kept buffer costs no fresh pages
                run.bytes = std::move(spare.back());
                spare.pop_back();
            }
            run.bytes.resize(single ? oneOff->size : kRunBytes);
            lock.unlock();
            run.bytes.resize(file.readAt(run.offset, run.bytes.data(), run.bytes.size()));
            lock.lock();
            if (single) {
                oneOff.reset();
                answer = std::move(run.bytes);
            } else {
                // A short run is the end of the file, or a read that failed: nothing follows.
                ended = run.bytes.size() < kRunBytes;
                if (!run.bytes.empty()) {
                    nextRead += run.bytes.size();
                    runs.push_back(std::move(run));
                }
                while (!runs.empty() &&
                       runs.front().offset + runs.front().bytes.size() + kBehindBytes <= furthest) {
                    spare.push_back(std::move(runs.front().bytes));
                    runs.pop_front();
                }
            }
            forCaller.notify_all();
        }
    }

    // Copies from the kept runs when they hold offset; runs before the last are whole.
    std::optional<size_t> fromRuns(uint64_t offset, uint8_t* out, size_t capacity) const {
        if (runs.empty() || offset < runs.front().offset || offset >= nextRead) {
            return std::nullopt;
        }
        const Run& run = runs[static_cast<size_t>((offset - runs.front().offset) / kRunBytes)];
        const size_t at = static_cast<size_t>(offset - run.offset);
        const size_t n = std::min(capacity, run.bytes.size() - at);
        std::memcpy(out, run.bytes.data() + at, n);
        return n;
    }

    size_t readAt(uint64_t offset, uint8_t* out, size_t capacity) {
        std::unique_lock lock(mutex);
        if (!reader.joinable()) {
            nextRead = furthest = offset;
            reader = std::thread([this] { readRuns(); });
        }
        if (offset > furthest) {
            furthest = offset;
            if (readerWaits && wantsMore()) {
                forReader.notify_one();
            }
        }
        size_t done = 0;  // a piece may span two runs
        while (done < capacity) {
            const uint64_t at = offset + done;
            if (const auto n = fromRuns(at, out + done, capacity - done)) {
                done += *n;
                continue;
            }
            if (at >= nextRead && at < nextRead + kAheadBytes && !ended) {
                // The run is on its way; a read longer than what is ahead moves the frontier.
                if (at > furthest) {
                    furthest = at;
                }
                if (readerWaits && wantsMore()) {
                    forReader.notify_one();
                }
                forCaller.wait(lock);
                continue;
            }
            if (done > 0) {
                break;  // the end of the file met mid-piece
            }
            // Behind what is kept, beyond the end met, or far ahead: read on its own.
            oneOff = OneOff{offset, capacity};
            answer.reset();
            forReader.notify_one();
            forCaller.wait(lock, [&] { return answer.has_value(); });
            done = answer->size();
            std::memcpy(out, answer->data(), done);
            answer.reset();
            break;
        }
        return done;
    }

    TransferFile file;  // the reader thread's alone once it runs
    std::mutex mutex;
    std::condition_variable forReader;
    std::condition_variable forCaller;
    bool readerWaits = false;
    std::deque<Run> runs;                     // consecutive, up to nextRead
    std::vector<std::vector<uint8_t>> spare;  // buffers of runs let go, for reuse
    uint64_t nextRead = 0;
    uint64_t furthest = 0;  // the furthest offset asked for
    bool ended = false;     // reading ahead met the end of the file or a failed read
    std::optional<OneOff> oneOff;
    std::optional<std::vector<uint8_t>> answer;
    bool stopping = false;
    std::thread reader;
};

ReadAhead::ReadAhead() = default;

ReadAhead::ReadAhead(TransferFile file) {
    if (file) {
        impl_ = std::make_unique<Impl>(std::move(file));
    }
}

ReadAhead::ReadAhead(ReadAhead&&) noexcept = default;
ReadAhead& ReadAhead::operator=(ReadAhead&&) noexcept = default;
ReadAhead::~ReadAhead() = default;

void ReadAhead::close() {
    impl_.reset();
}

size_t ReadAhead::readAt(uint64_t offset, uint8_t* out, size_t capacity) {
    return impl_ ? impl_->readAt(offset, out, capacity) : 0;
}

}  // namespace ov
