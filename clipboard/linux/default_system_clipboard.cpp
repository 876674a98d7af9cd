/*
 * Opens the clipboard of the display that the DISPLAY variable names, through X11Clipboard's empty
 * name.
 */
#include "clipboard/clipboard_share.hpp"
#include "clipboard/linux/x11_clipboard.hpp"

namespace ov {

std::unique_ptr<SystemClipboard> openDefaultSystemClipboard(SystemClipboardHandlers handlers) {
    return std::make_unique<X11Clipboard>(std::string(), std::move(handlers));
}

}  // namespace ov
