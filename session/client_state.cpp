#include "session/client_state.hpp"

namespace ov {

std::string_view toString(ClientState state) {
    switch (state) {
        case ClientState::Locating:
            return "Locating";
        case ClientState::Probing:
            return "Probing";
        case ClientState::Handshaking:
            return "Handshaking";
        case ClientState::Authenticating:
            return "Authenticating";
        case ClientState::Connected:
            return "Connected";
        case ClientState::Stopped:
            return "Stopped";
    }
    return "?";
}

}  // namespace ov
