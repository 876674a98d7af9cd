#include "app/outgoing_files.hpp"

#include "transfer/transfer_name.hpp"

std::string sendingText(const std::string& name, uint64_t done, uint64_t total) {
    // In floating point: done * 100 would overflow for files past 2^57 bytes.
    const auto percent =
        total == 0 || done >= total
            ? uint64_t{100}
            : static_cast<uint64_t>(100.0 * static_cast<double>(done) / static_cast<double>(total));
    return "Sending " + name + ": " + std::to_string(percent) + " %";
}

std::string OutgoingFiles::started(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++started_;
    }
    return sendingText(std::string(ov::transferBaseName(path)), 0, 1);
}

std::string OutgoingFiles::progress(const std::string& name, uint64_t done, uint64_t total) const {
    return sendingText(name, done, total);
}

std::string OutgoingFiles::sent(const std::string& name) {
    finishOne();
    return kSentPrefix + name;
}

std::string OutgoingFiles::failed(const std::string& text) {
    finishOne();
    std::lock_guard<std::mutex> lock(mutex_);
    ++failed_;
    return text;
}

std::string OutgoingFiles::connectionLost() {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t lost = started_ - finished_;
    finished_ = started_;
    failed_ += lost;
    if (lost == 0)
        return {};
    return lost == 1 ? "Connection lost: a file was not sent"
                     : "Connection lost: " + std::to_string(lost) + " files were not sent";
}

void OutgoingFiles::finishOne() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A report without a start (a transfer the host began) does not count down.
    if (finished_ < started_)
        ++finished_;
}

size_t OutgoingFiles::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_ - finished_;
}

size_t OutgoingFiles::startedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

size_t OutgoingFiles::failedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}
