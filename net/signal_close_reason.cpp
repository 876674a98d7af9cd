#include "net/signal_close_reason.hpp"

namespace ov {

std::string sessionOpenFailedReason() {
    return "WinHttpOpen failed";
}

std::string unreachableReason(long long code) {
    return "cannot reach signaling server (error " + std::to_string(code) + ")";
}

std::string refusedReason(int httpStatus) {
    return "server refused WebSocket (HTTP " + std::to_string(httpStatus) + ")";
}

std::string connectionLostReason(long long code) {
    return "connection lost (" + std::to_string(code) + ")";
}

std::string closeFrameReason(uint16_t status, std::string_view reason) {
    if (!reason.empty()) {
        return std::string(reason);
    }
    return "closed (" + std::to_string(status == 0 ? kCloseStatusNone : status) + ")";
}

}  // namespace ov
