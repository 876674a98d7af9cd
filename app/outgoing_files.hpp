#pragma once
// The files a viewer sends to its host: the text each step shows ("Sending report.pdf: 42 %",
// "Sent report.pdf", or the engine's error) and how many are still on their way, so a viewer
// can end once all have been sent.
//
// Threads: any; the window's thread starts files, the session's loop thread reports on them.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

// "Sending NAME: P %" with P the whole percent done (100 for an empty file).
std::string sendingText(const std::string& name, uint64_t done, uint64_t total);
inline constexpr const char* kSentPrefix = "Sent ";

class OutgoingFiles {
  public:
    // A file handed to the session; the text before any progress ("Sending NAME: 0 %").
    std::string started(const std::string& path);
    std::string progress(const std::string& name, uint64_t done, uint64_t total) const;
    // The host has every byte: "Sent NAME".
    std::string sent(const std::string& name);
    // The transfer ended without arriving (unreadable, refused, no answer); the text stays.
    std::string failed(const std::string& text);

    // The session lost its host and dropped every transfer: all still on their way have
    // failed. The text for them, or empty when none was on its way.
    std::string connectionLost();

    // Started, not yet sent or failed.
    size_t pending() const;
    size_t startedCount() const;
    size_t failedCount() const;

  private:
    void finishOne();

    mutable std::mutex mutex_;
    size_t started_ = 0;
    size_t finished_ = 0;
    size_t failed_ = 0;
};
