/*
 * Makes the Windows clipboard the default one, as a ClipboardWindow on the calling thread.
 */
#include "clipboard/clipboard_share.hpp"
#include "clipboard/win/clipboard_window.hpp"

namespace ov {

std::unique_ptr<SystemClipboard> openDefaultSystemClipboard(SystemClipboardHandlers handlers) {
    return std::make_unique<ovwin::ClipboardWindow>(std::move(handlers));
}

}  // namespace ov
