/*
 * Carries text between the Windows clipboard and the handlers through a message-only window.
 * setText stores the text under a mutex and posts a message; the window procedure, on the thread
 * that made the window, takes the text and writes it. Clipboard changes reach the same procedure
 * as WM_CLIPBOARDUPDATE and go to the changed handler unless this window owns the clipboard. The
 * procedure finds its Impl through the window's user data, which is set after creation and cleared
 * before destruction.
 */
#include "clipboard/win/clipboard_window.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "clipboard/win/unicode_clipboard.hpp"

namespace ovwin {
namespace {

constexpr const wchar_t* kClassName = L"OrvaneClipboardWindow";
// Wakes the window to place the pending text; it carries nothing, so a message lost with a
// destroyed window loses nothing.
constexpr UINT kSetTextMessage = WM_USER + 1;

}  // namespace

struct ClipboardWindow::Impl {
    ov::SystemClipboardHandlers handlers;
    HWND window = nullptr;
    std::mutex mutex;
    std::optional<std::string> pending;  // under mutex

    void placePending() {
        std::optional<std::string> text;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Taking the text leaves nothing pending: after two quick setText calls the first
            // message places the newer text and the second finds nothing to do. The lock ends
            // before the clipboard write, which may sleep between tries, so setText does not wait
            // for it.
            text.swap(pending);
        }
        if (text && !writeClipboardText(window, *text) && handlers.log)
            handlers.log("clipboard: another program holds the clipboard; text not placed");
    }

    void clipboardChanged() {
        if (GetClipboardOwner() == window)
            return;  // our own text
        if (const std::optional<std::string> text = readClipboardText(window)) {
            if (handlers.changed)
                handlers.changed(*text);
        }
    }

    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* me = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (me) {
            if (message == WM_CLIPBOARDUPDATE) {
                me->clipboardChanged();
                return 0;
            }
            if (message == kSetTextMessage) {
                me->placePending();
                return 0;
            }
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
};

ClipboardWindow::ClipboardWindow(ov::SystemClipboardHandlers handlers)
    : impl_(std::make_unique<Impl>()) {
    impl_->handlers = std::move(handlers);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &Impl::proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    // A second window in the same process finds the class registered already and shares it.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error("RegisterClassExW for the clipboard window failed");
    impl_->window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
    if (!impl_->window)
        throw std::runtime_error("CreateWindowExW for the clipboard window failed");
    // Messages that arrive during creation find null here and go to DefWindowProcW.
    SetWindowLongPtrW(impl_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl_.get()));
    if (!AddClipboardFormatListener(impl_->window)) {
        DestroyWindow(impl_->window);
        throw std::runtime_error("AddClipboardFormatListener failed");
    }
}

ClipboardWindow::~ClipboardWindow() {
    RemoveClipboardFormatListener(impl_->window);
    // The messages DestroyWindow sends then bypass Impl, so no handler runs during teardown.
    SetWindowLongPtrW(impl_->window, GWLP_USERDATA, 0);
    DestroyWindow(impl_->window);
}

void ClipboardWindow::setText(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->pending = text;
    }
    PostMessageW(impl_->window, kSetTextMessage, 0, 0);
}

HWND ClipboardWindow::window() const {
    return impl_->window;
}

}  // namespace ovwin
