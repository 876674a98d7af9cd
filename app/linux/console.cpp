#include "app/linux/console.hpp"

#include <cstdio>
#include <mutex>

namespace {

std::mutex& consoleMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

void printOut(const std::string& line) {
    std::lock_guard<std::mutex> lock(consoleMutex());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printErr(const std::string& text) {
    std::lock_guard<std::mutex> lock(consoleMutex());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}
