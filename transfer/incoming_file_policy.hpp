#pragma once
// The host's answer to a file a viewer offers: taken into the receive folder only while the
// user lets the partner control this machine and receiving files is on; refused otherwise.
// Every answer comes with the log line that says what was decided and why.

#include <cstdint>
#include <string>

namespace ov {

struct IncomingFileChoice {
    std::string path;     // where the engine creates the file (UTF-8); empty: refused
    std::string logLine;  // one line for the host's log
};

// Immutable once built: any thread.
class IncomingFilePolicy {
  public:
    // acceptFiles: the user's setting. folder: the receive folder (UTF-8); empty when none is
    // known, which refuses every file.
    IncomingFilePolicy(bool acceptFiles, std::string folder);

    // For an offer of the sanitised name (one path component) and size. The folder is
    // created here when it is missing; a name that is not a single component is refused.
    IncomingFileChoice choose(const std::string& name, uint64_t size, bool controlAllowed) const;

    // What the user is told once a file has arrived at path: "Received NAME in FOLDER".
    std::string arrivalText(const std::string& path) const;

    bool acceptFiles() const { return acceptFiles_; }
    const std::string& folder() const { return folder_; }

  private:
    bool acceptFiles_;
    std::string folder_;
};

}  // namespace ov
