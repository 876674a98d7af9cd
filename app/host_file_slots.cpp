#include "app/host_file_slots.hpp"

#include <memory>
#include <utility>

void addHostFileSlots(ov::HostSession::Callbacks& callbacks, const ov::IncomingFilePolicy& policy,
                      HostFileHooks hooks) {
    const auto h = std::make_shared<const HostFileHooks>(std::move(hooks));
    callbacks.onIncomingFile = [h, &policy](const std::string& name, uint64_t size) {
        const ov::IncomingFileChoice choice = policy.choose(name, size, h->controlAllowed());
        h->log(choice.logLine);
        return choice.path;
    };
    callbacks.onFileReceived = [h, &policy](const std::string& path) {
        const std::string text = policy.arrivalText(path);
        h->log(text);
        h->tell(text);
    };
    // The host sends no files of its own: what comes here is a file that could not be saved
    // ("Cannot write …", "Not enough free space for …"), which the sender sees refused.
    callbacks.onTransferNotice = [h](const std::string& text) {
        h->log(text);
        h->tell(text);
    };
}
