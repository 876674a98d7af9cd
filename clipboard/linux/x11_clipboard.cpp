/*
 * Shares text through the X CLIPBOARD selection, with one thread doing all X traffic once the
 * constructor is done. setText leaves its text in pendingText and wakes that thread through an
 * eventfd; the thread takes the selection and answers other programs from served. The other way,
 * an XFixes owner change starts a read: convert asks the owner, converted and propertyChanged
 * collect the data, deliver hands it to handlers.changed, and finishRead makes way for the next.
 * The destructor stops and joins the thread before the connection closes.
 */
#include "clipboard/linux/x11_clipboard.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "base/steady_clock.hpp"

namespace ov {
namespace {

// The property on our own window that other clients write their text into.
constexpr const char* kTransferProperty = "ORVANE_CLIPBOARD";
// Longest sleep of the loop, which bounds how late a passed read deadline is noticed; setText and
// the destructor wake it sooner.
constexpr int kPollMs = 250;
constexpr size_t kReplyReserve = 256;  // request header bytes beside a property's data

// xcb allocates replies with malloc and leaves them to the caller, so they need free, not delete.
template <typename Reply>
struct FreeReply {
    void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

// Latin-1 bytes are the code points U+0000 to U+00FF, so two bytes suffice: E9 becomes C0|3 and
// 80|29, which is C3 A9.
std::string utf8FromLatin1(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<uint8_t>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

int64_t steadyMs() {
    return steadyNowNs() / 1'000'000;
}

}  // namespace

// open fills the connection, window and atoms before the thread starts, so the loop reads them
// without the mutex. Only pendingText and stopping cross threads afterwards.
struct X11Clipboard::Impl {
    SystemClipboardHandlers handlers;
    xcb_connection_t* connection = nullptr;
    xcb_window_t window = 0;
    uint8_t xfixesFirstEvent = 0;
    size_t maxPropertyBytes = 0;  // what one ChangeProperty request may carry
    xcb_atom_t clipboard = 0, utf8String = 0, text = 0, targets = 0, string = 0, incr = 0,
               property = 0;
    // An eventfd that gets the loop out of poll when another thread has changed the guarded
    // fields.
    int wake = -1;
    std::thread thread;

    std::mutex mutex;  // guards the two below
    // Holds just the newest text: a second setText before the loop looks replaces the first. An
    // empty string is still a text to serve, unlike nullopt.
    std::optional<std::string> pendingText;
    bool stopping = false;

    // Loop thread only.
    std::string served;
    // True from own until another client takes the selection; while false, answer refuses every
    // request.
    bool owning = false;
    // Converting waits for the owner's SelectionNotify, Incremental for the pieces of a long text.
    // One read runs at a time, as all of them share the one property.
    enum class Read { Idle, Converting, Incremental } read = Read::Idle;
    xcb_atom_t readTarget = 0;
    int64_t readDeadline = 0;
    bool readAgain = false;  // the owner changed while a read was under way
    std::string incoming;
    // Stays set for the rest of the read, so later pieces are still taken and deleted but no
    // longer stored.
    bool incomingTooLarge = false;

    // Also cleans up when open throws halfway, hence the checks. The thread must have ended before
    // this runs.
    ~Impl() {
        if (connection)
            xcb_disconnect(connection);
        if (wake >= 0)
            close(wake);
    }

    void log(const std::string& line) const {
        if (handlers.log)
            handlers.log(line);
    }

    // Creates the atom if the server does not know it. Each call waits for a round trip, which is
    // fine during open.
    xcb_atom_t atom(const char* name) {
        const auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
        ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    void open(const std::string& displayName) {
        int screenNumber = 0;
        // xcb_connect returns an object even on failure, so the error has to be asked for, and the
        // object still needs the disconnect in ~Impl.
        connection =
            xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
        if (xcb_connection_has_error(connection))
            throw std::runtime_error("cannot open the X display for the clipboard");
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // The display name may select a screen by number; this walks to it for its root window.
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i)
            xcb_screen_next(&screens);
        if (screens.rem <= 0)
            throw std::runtime_error("the X display has no such screen");
        const xcb_window_t root = screens.data->root;

        const xcb_query_extension_reply_t* xfixes =
            xcb_get_extension_data(connection, &xcb_xfixes_id);
        if (!xfixes || !xfixes->present)
            throw std::runtime_error("the X display lacks the XFixes extension");
        xfixesFirstEvent = xfixes->first_event;
        // XFixes answers nothing until a client has told it the version it speaks.
        ReplyPtr<xcb_xfixes_query_version_reply_t> version(xcb_xfixes_query_version_reply(
            connection, xcb_xfixes_query_version(connection, 5, 0), nullptr));
        if (!version)
            throw std::runtime_error("the X display's XFixes extension does not answer");

        const uint32_t requestUnits = xcb_get_maximum_request_length(connection);
        // The server counts in units of four bytes: 65535 units are 262140 bytes, less the reserve
        // 261884. The comparison keeps the unsigned subtraction from wrapping.
        maxPropertyBytes =
            size_t(requestUnits) * 4 > kReplyReserve ? size_t(requestUnits) * 4 - kReplyReserve : 0;

        clipboard = atom("CLIPBOARD");
        utf8String = atom("UTF8_STRING");
        text = atom("TEXT");
        targets = atom("TARGETS");
        string = XCB_ATOM_STRING;
        incr = atom("INCR");
        property = atom(kTransferProperty);

        // Never mapped; it exists to own the selection and to receive text. Without the
        // property-change mask the pieces of an incremental transfer would go unnoticed.
        window = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        xcb_xfixes_select_selection_input(connection, window, clipboard,
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
        xcb_flush(connection);
        if (xcb_connection_has_error(connection))
            throw std::runtime_error("the X display closed the clipboard's connection");

        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            throw std::runtime_error("eventfd() failed");
    }

    // Each round takes over a pending text, drains the events, checks the read deadline, flushes
    // and then sleeps. Once stopping is seen, a text still pending is dropped.
    void run() {
        std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(connection), POLLIN, 0},
                                  pollfd{wake, POLLIN, 0}};
        for (;;) {
            std::optional<std::string> toServe;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return;
                // Moves the text out under the lock and leaves nullopt, so X calls happen without
                // holding the mutex.
                toServe.swap(pendingText);
            }
            if (toServe)
                own(std::move(*toServe));
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                handle(*event);
                std::free(event);
            }
            if (read != Read::Idle && steadyMs() > readDeadline) {
                log("clipboard: the other program did not hand over its text in time");
                finishRead();
            }
            // xcb buffers requests, so without this flush the answers made above could stay unsent
            // while the loop sleeps.
            xcb_flush(connection);
            if (xcb_connection_has_error(connection)) {
                log("clipboard: the X display closed the connection; clipboard sharing stops");
                // Ends the thread only; the destructor can still set stopping and join it.
                return;
            }
            poll(fds.data(), fds.size(), kPollMs);
            if (fds[1].revents & POLLIN) {
                // Resets the counter, else poll would return at once every time. Several wakes
                // collapse into one, which is enough because the loop looks at the current state.
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
            }
        }
    }

    // served is filled before ownership is claimed, so it is ready for the first request. Any text
    // served before is replaced.
    void own(std::string textToServe) {
        served = std::move(textToServe);
        owning = true;
        xcb_set_selection_owner(connection, window, clipboard, XCB_CURRENT_TIME);
    }

    void handle(const xcb_generic_event_t& event) {
        // The top bit marks events that came through SendEvent, as SelectionNotify does; it must
        // go before comparing types.
        const uint8_t type = event.response_type & 0x7F;
        if (type == 0)
            return;  // an error, such as a requestor that went away before its answer
        if (type == XCB_SELECTION_REQUEST) {
            answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
        } else if (type == XCB_SELECTION_CLEAR) {
            owning = false;
            served.clear();
        } else if (type == XCB_SELECTION_NOTIFY) {
            converted(reinterpret_cast<const xcb_selection_notify_event_t&>(event));
        } else if (type == XCB_PROPERTY_NOTIFY) {
            // Extension event numbers are assigned by the server, so this one is known only at run
            // time.
            propertyChanged(reinterpret_cast<const xcb_property_notify_event_t&>(event));
        } else if (type == uint8_t(xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY)) {
            const auto& notify =
                reinterpret_cast<const xcb_xfixes_selection_notify_event_t&>(event);
            // Our own window as the owner means own caused the change; reading it would report our
            // text back as a new copy. With no owner there is nothing to read.
            if (notify.selection == clipboard && notify.owner != window &&
                notify.owner != XCB_WINDOW_NONE)
                startRead();
        }
    }

    // Serving: the text as UTF8_STRING (also for TEXT, which leaves the encoding to the owner)
    // and the list of targets; anything else is refused.
    void answer(const xcb_selection_request_event_t& request) {
        // Clients from before ICCCM 2 leave the property empty and mean the target's name.
        const xcb_atom_t where =
            request.property != XCB_ATOM_NONE ? request.property : request.target;
        // Any path that leaves this false still sends a notify, with property None, so the
        // requestor learns of the refusal instead of waiting.
        bool ok = false;
        if (request.selection == clipboard && owning) {
            if (request.target == targets) {
                const std::array<xcb_atom_t, 3> list{targets, utf8String, text};
                xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, where,
                                    XCB_ATOM_ATOM, 32, uint32_t(list.size()), list.data());
                ok = true;
            } else if (request.target == utf8String || request.target == text) {
                // The text must fit one ChangeProperty request, since it is not served in pieces.
                if (served.size() <= maxPropertyBytes) {
                    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, request.requestor, where,
                                        utf8String, 8, uint32_t(served.size()), served.data());
                    ok = true;
                } else {
                    log("clipboard: text of " + std::to_string(served.size()) +
                        " bytes is too large for this X display's requests");
                }
            }
        }
        // xcb_send_event always sends 32 bytes; the notify struct is shorter.
        std::array<char, 32> bytes{};
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = ok ? where : xcb_atom_t(XCB_ATOM_NONE);
        std::memcpy(bytes.data(), &notify, sizeof notify);
        // Sent after the property is written, because the requestor reads it as soon as the notify
        // arrives.
        xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, bytes.data());
    }

    // Changes during a read set one flag, so however many there are, a single further read follows
    // and picks up the latest owner.
    void startRead() {
        if (read != Read::Idle) {
            readAgain = true;
            return;
        }
        convert(utf8String);
    }

    // Only sends the request; the answer comes back through the loop as SelectionNotify to
    // converted. Both targets, UTF8_STRING and the STRING fallback, start here with a fresh
    // deadline.
    void convert(xcb_atom_t target) {
        read = Read::Converting;
        readTarget = target;
        readDeadline = steadyMs() + kX11SelectionTimeoutMs;
        incoming.clear();
        incomingTooLarge = false;
        // Clears what an earlier read may have left, so it cannot be taken for this answer.
        xcb_delete_property(connection, window, property);
        xcb_convert_selection(connection, window, clipboard, target, property, XCB_CURRENT_TIME);
    }

    // Every read ends here, whether delivered, refused or timed out. read must be Idle before
    // startRead, which would otherwise just set readAgain once more.
    void finishRead() {
        read = Read::Idle;
        incoming.clear();
        incomingTooLarge = false;
        if (readAgain) {
            readAgain = false;
            startRead();
        }
    }

    void converted(const xcb_selection_notify_event_t& notify) {
        // Drops answers to reads already given up after the deadline, when nothing is being
        // converted.
        if (read != Read::Converting || notify.requestor != window || notify.selection != clipboard)
            return;
        if (notify.property == XCB_ATOM_NONE) {
            // No UTF-8 on offer: older programs still serve Latin-1 as STRING.
            if (readTarget == utf8String) {
                convert(string);
            } else {
                finishRead();
            }
            return;
        }
        ReplyPtr<xcb_get_property_reply_t> reply(takeProperty());
        if (!reply) {
            finishRead();
            return;
        }
        if (reply->type == incr) {
            // Deleting the property (done by the read above) asks for the first piece.
            read = Read::Incremental;
            readDeadline = steadyMs() + kX11SelectionTimeoutMs;
            return;
        }
        // The server deletes a property on reading only when nothing is left over, so the too-long
        // one has to be deleted explicitly.
        if (reply->bytes_after > 0) {
            log("clipboard: text over " + std::to_string(kMaxX11ClipboardRead) +
                " bytes is not read");
            xcb_delete_property(connection, window, property);
            finishRead();
            return;
        }
        append(*reply);
        deliver(reply->type);
    }

    // Our own deletions raise this event too, with the state Delete; only a new value is a piece
    // to read.
    void propertyChanged(const xcb_property_notify_event_t& event) {
        if (read != Read::Incremental || event.window != window || event.atom != property ||
            event.state != XCB_PROPERTY_NEW_VALUE)
            return;
        ReplyPtr<xcb_get_property_reply_t> reply(takeProperty());
        if (!reply) {
            finishRead();
            return;
        }
        // Every piece renews the deadline, so a long transfer may take any time as long as it
        // keeps moving.
        readDeadline = steadyMs() + kX11SelectionTimeoutMs;
        if (xcb_get_property_value_length(reply.get()) == 0) {
            deliver(reply->type);  // an empty piece ends the transfer
            return;
        }
        append(*reply);
    }

    // Reads the property and deletes it (the signal for the next piece of an incremental one).
    xcb_get_property_reply_t* takeProperty() {
        // The length is counted in four-byte units, hence the division; the 1 asks for deletion
        // after a complete read.
        const auto cookie =
            xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                             uint32_t(kMaxX11ClipboardRead / 4));
        return xcb_get_property_reply(connection, cookie, nullptr);
    }

    void append(xcb_get_property_reply_t& reply) {
        const int length = xcb_get_property_value_length(&reply);
        if (length <= 0 || incomingTooLarge)
            return;
        // Checked before appending, so incoming never grows past the limit. What was collected is
        // freed, as a cut-off text is not to be delivered.
        if (incoming.size() + size_t(length) > kMaxX11ClipboardRead) {
            incomingTooLarge = true;
            incoming.clear();
            return;
        }
        incoming.append(static_cast<const char*>(xcb_get_property_value(&reply)), size_t(length));
    }

    void deliver(xcb_atom_t type) {
        if (incomingTooLarge) {
            log("clipboard: text over " + std::to_string(kMaxX11ClipboardRead) +
                " bytes is not read");
        } else if (handlers.changed) {
            // The type the owner gave decides, not the target asked for: STRING is converted,
            // anything else is passed on as it is. The handler runs on the loop thread.
            handlers.changed(type == string ? utf8FromLatin1(incoming) : incoming);
        }
        finishRead();
    }
};

X11Clipboard::X11Clipboard(const std::string& displayName, SystemClipboardHandlers handlers)
    : impl_(std::make_unique<Impl>()) {
    // The handlers must be in place before the thread starts, as it may call them before this
    // constructor returns. If open throws, no thread exists and impl_ cleans up.
    impl_->handlers = std::move(handlers);
    impl_->open(displayName);
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

// Must not run on the loop thread, for instance from a handler, since a thread cannot join itself.
X11Clipboard::~X11Clipboard() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->stopping = true;
    }
    const uint64_t one = 1;
    // Written after stopping is set, so the woken loop is sure to see it; without the wake the
    // join could wait a full poll interval.
    [[maybe_unused]] const ssize_t n = write(impl_->wake, &one, sizeof one);
    impl_->thread.join();
}

// Returns before the selection is taken; the loop does that on its next round. May be called from
// any thread.
void X11Clipboard::setText(const std::string& text) {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->pendingText = text;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(impl_->wake, &one, sizeof one);
}

}  // namespace ov
