#include "app/linux/stop_signals.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

StopSignals::StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
}

int StopSignals::wait(int timeoutMs) {
    if (timeoutMs < 0) {
        int signal = 0;
        return sigwait(&set_, &signal) == 0 ? signal : 0;
    }
    timespec limit{timeoutMs / 1000, long(timeoutMs % 1000) * 1'000'000};
    for (;;) {
        const int signal = sigtimedwait(&set_, nullptr, &limit);
        if (signal > 0)
            return signal;
        if (errno != EINTR)
            return 0;
    }
}
