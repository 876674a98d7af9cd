#pragma once
// The host's answers to files from its partner, as slots of the host session: an offer goes
// through the accept policy (whose line goes to the log), an arrival is told to the user, and
// a file that could not be saved is logged and shown.

#include <functional>
#include <string>

#include "session/host_session.hpp"
#include "transfer/incoming_file_policy.hpp"

struct HostFileHooks {
    std::function<bool()> controlAllowed;               // any thread
    std::function<void(const std::string& line)> log;   // one log line
    std::function<void(const std::string& text)> tell;  // what the user should read
};

// Sets onIncomingFile, onFileReceived and onTransferNotice. The policy must outlive the
// session (the host controller holds both).
void addHostFileSlots(ov::HostSession::Callbacks& callbacks, const ov::IncomingFilePolicy& policy,
                      HostFileHooks hooks);
