#pragma once
// SIGINT and SIGTERM as a request for an orderly stop: blocked in every thread of the process
// (construct before any thread starts, so all inherit the mask), and taken by the main thread
// with wait.

#include <csignal>

class StopSignals {
  public:
    StopSignals();
    // Waits up to timeoutMs (forever when negative) for one of the signals; its number, or 0.
    int wait(int timeoutMs);

  private:
    sigset_t set_;
};
