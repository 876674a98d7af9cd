#pragma once
// An Xvfb of a test's own, so what the test does to its display (input, the clipboard) neither
// disturbs nor is disturbed by other tests or a developer's desktop on $DISPLAY. Xvfb picks a
// free display number itself (-displayfd); the server is ended with the object.

#include <sys/types.h>

#include <string>

namespace ov {

class PrivateXServer {
  public:
    explicit PrivateXServer(const std::string& screen = "1280x800x24");
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // ":n" once the server accepts connections; empty when it could not be started.
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace ov
