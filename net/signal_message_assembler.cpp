#include "net/signal_message_assembler.hpp"

namespace ov {

std::optional<std::string> SignalMessageAssembler::add(std::string_view piece, bool text,
                                                       bool last) {
    if (!text) {
        gathered_.clear();
        skipping_ = false;
        return std::nullopt;
    }
    if (!skipping_ && gathered_.size() + piece.size() > kMaxSignalMessageBytes) {
        gathered_.clear();
        gathered_.shrink_to_fit();
        skipping_ = true;
    }
    if (!skipping_) {
        gathered_.append(piece);
    }
    if (!last) {
        return std::nullopt;
    }
    const bool deliver = !skipping_;
    skipping_ = false;
    std::string message;
    message.swap(gathered_);
    if (!deliver) {
        return std::nullopt;
    }
    return message;
}

}  // namespace ov
