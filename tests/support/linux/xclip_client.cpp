#include "tests/support/linux/xclip_client.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace ov {
namespace {

std::string tempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? std::string(tmp) + "/" : std::string("/tmp/");
}

std::atomic<int> gFileNumber{0};

}  // namespace

XclipClient::XclipClient(std::string display) : display_(std::move(display)) {
    file_ = tempFolder() + "orvane-xclip-" + std::to_string(getpid()) + "-" +
            std::to_string(gFileNumber++) + ".txt";
}

XclipClient::~XclipClient() {
    std::remove(file_.c_str());
}

void XclipClient::copy(const std::string& text, const std::string& target) {
    std::ofstream(file_, std::ios::binary) << text;
    // xclip reads the file, forks a server into the background and returns.
    run("-i -t " + target + " '" + file_ + "' >/dev/null 2>&1");
}

std::string XclipClient::paste(const std::string& target) const {
    return run("-o -t " + target + " 2>/dev/null");
}

std::string XclipClient::pasteUntil(const std::string& want, std::chrono::milliseconds wait) const {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    std::string got;
    while (std::chrono::steady_clock::now() < deadline) {
        got = paste();
        if (got == want)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
}

std::string XclipClient::run(const std::string& arguments) const {
    const std::string command = "DISPLAY=" + display_ + " xclip -selection clipboard " + arguments;
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[65536];
        size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

}  // namespace ov
