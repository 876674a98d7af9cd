#include "media/linux/x11_capture.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "media/bgra_to_nv12.hpp"
#include "media/display_choice.hpp"
#include "media/linux/xrandr_monitors.hpp"
#include "media/output_size.hpp"
#include "media/pointer_arrow.hpp"
#include "media/read_pacer.hpp"

namespace ov {

namespace {

// Xlib reports a refused XShmAttach through the process-wide error handler, whose default
// ends the process; it is swapped for this one only around the attach.
std::mutex gAttachMutex;
bool gAttachFailed = false;

int onAttachError(Display*, XErrorEvent*) {
    gAttachFailed = true;
    return 0;
}

// One screen image in a shared-memory segment.
struct ShmImage {
    XImage* image = nullptr;
    XShmSegmentInfo info{};
    bool attached = false;

    void release(Display* display) {
        if (attached)
            XShmDetach(display, &info);
        if (image) {
            image->data = nullptr;  // the segment is not Xlib's to free
            XDestroyImage(image);
        }
        if (info.shmaddr && info.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(info.shmaddr);
        *this = {};
    }

    bool create(Display* display, Visual* visual, int depth, int w, int h) {
        image = XShmCreateImage(display, visual, unsigned(depth), ZPixmap, nullptr, &info,
                                unsigned(w), unsigned(h));
        if (!image)
            return false;
        info.shmid =
            shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * size_t(h), IPC_CREAT | 0600);
        if (info.shmid < 0)
            return false;
        info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        image->data = info.shmaddr;
        info.readOnly = False;
        bool ok = info.shmaddr != reinterpret_cast<char*>(-1);
        if (ok) {
            std::lock_guard<std::mutex> lock(gAttachMutex);
            gAttachFailed = false;
            XErrorHandler previous = XSetErrorHandler(onAttachError);
            ok = XShmAttach(display, &info) != 0;
            XSync(display, False);
            XSetErrorHandler(previous);
            ok = ok && !gAttachFailed;
            attached = ok;
        }
        shmctl(info.shmid, IPC_RMID, nullptr);  // freed once both sides detach
        return ok;
    }
};

bool isBgrx(const XImage* image) {
    return image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
           image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
}

}  // namespace

struct X11Capture::Impl {
    Display* display = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int32_t maxWidth = 0;
    // The monitor captured: its index among the XRandR monitors and its place on the root.
    uint32_t current = 0;
    bool chosen = false;  // a display was selected; otherwise the default one is followed
    DisplayArea area;
    bool areaMoved = false;     // the captured monitor changed since the capture opened
    bool keyframeWish = false;  // the next picture shows another area: a new chain
    int32_t sourceWidth = 0;
    int32_t sourceHeight = 0;
    FrameSize out;

    bool shm = false;
    std::array<ShmImage, 2> shmImages;  // the latest read and the one before
    std::array<XImage*, 2> plainImages{};
    int latest = 0;
    bool haveImage = false;

    bool pointerOnScreen = false;
    int64_t pointerX = 0, pointerY = 0;  // screen coordinates of the last frame's pointer
    std::optional<PointerPosition> drawn;
    ReadPacer pacer;

    BgraToNv12 converter;

    XImage* image(int i) const { return shm ? shmImages[size_t(i)].image : plainImages[size_t(i)]; }

    void releaseImages() {
        for (ShmImage& s : shmImages)
            s.release(display);
        for (XImage*& p : plainImages) {
            if (p)
                XDestroyImage(p);
            p = nullptr;
        }
        haveImage = false;
    }

    void open() {
        releaseImages();
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, root, &attributes))
            throw std::runtime_error("XGetWindowAttributes failed");
        const DisplayAreas monitors = listXrandrMonitors(display);
        if (!chosen || current >= monitors.size())
            current = defaultDisplay(monitors);
        area = monitors[current];
        areaMoved = false;
        sourceWidth = area.width;
        sourceHeight = area.height;
        visual = attributes.visual;
        depth = attributes.depth;
        out = outputSize(sourceWidth, sourceHeight, maxWidth);

        shm = XShmQueryExtension(display);
        for (ShmImage& s : shmImages) {
            if (shm && !s.create(display, visual, depth, sourceWidth, sourceHeight))
                shm = false;
        }
        if (shm) {
            if (!isBgrx(shmImages[0].image))
                throw std::runtime_error("X11 screen is not 32-bit BGRX");
        } else {
            for (ShmImage& s : shmImages)
                s.release(display);
        }
        pacer.reset();
    }

    // Reads the screen into slot i; false when the server refused.
    bool read(int i) {
        if (shm)
            return XShmGetImage(display, root, shmImages[size_t(i)].image, area.x, area.y,
                                AllPlanes) != 0;
        XImage* fresh = XGetImage(display, root, area.x, area.y, unsigned(sourceWidth),
                                  unsigned(sourceHeight), AllPlanes, ZPixmap);
        if (!fresh)
            return false;
        if (!isBgrx(fresh)) {
            XDestroyImage(fresh);
            throw std::runtime_error("X11 screen is not 32-bit BGRX");
        }
        if (plainImages[size_t(i)])
            XDestroyImage(plainImages[size_t(i)]);
        plainImages[size_t(i)] = fresh;
        return true;
    }

    bool sameImages() const {
        const XImage* a = image(0);
        const XImage* b = image(1);
        return a && b && a->bytes_per_line == b->bytes_per_line &&
               std::memcmp(a->data, b->data, size_t(a->bytes_per_line) * size_t(sourceHeight)) == 0;
    }

    // True when the root window changed its size since the capture opened.
    bool resized() {
        bool changed = false;
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ConfigureNotify && event.xconfigure.window == root)
                changed = true;
        }
        // Any change of the root's size may move or resize the captured monitor.
        return changed || areaMoved;
    }
};

X11Capture::X11Capture(int32_t maxWidth, const std::string& display)
    : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    s.maxWidth = maxWidth;
    s.display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!s.display)
        throw std::runtime_error("XOpenDisplay failed");
    s.root = DefaultRootWindow(s.display);
    XSelectInput(s.display, s.root, StructureNotifyMask);
    try {
        s.open();
    } catch (...) {
        s.releaseImages();
        XCloseDisplay(s.display);
        throw;
    }
}

X11Capture::~X11Capture() {
    impl_->releaseImages();
    XCloseDisplay(impl_->display);
}

int32_t X11Capture::width() const {
    return impl_->out.width;
}

int32_t X11Capture::height() const {
    return impl_->out.height;
}

std::optional<PointerPosition> X11Capture::lastPointer() const {
    return impl_->drawn;
}

bool X11Capture::sharedMemory() const {
    return impl_->shm;
}

DisplayAreas X11Capture::displays() {
    Impl& s = *impl_;
    DisplayAreas monitors = listXrandrMonitors(s.display);
    const uint32_t wanted =
        s.chosen && s.current < monitors.size() ? s.current : defaultDisplay(monitors);
    if (wanted != s.current || monitors[wanted] != s.area)
        s.areaMoved = true;
    return monitors;
}

bool X11Capture::takeKeyframeWish() {
    return std::exchange(impl_->keyframeWish, false);
}

uint32_t X11Capture::currentDisplay() const {
    return impl_->current;
}

bool X11Capture::selectDisplay(uint32_t index) {
    Impl& s = *impl_;
    const DisplayAreas monitors = listXrandrMonitors(s.display);
    if (!validDisplayChoice(index, monitors.size()))
        return false;
    s.chosen = true;
    if (index != s.current || monitors[index] != s.area) {
        s.current = index;
        s.areaMoved = true;
    }
    return true;
}

bool X11Capture::acquire(int timeoutMs, RawFrame& frame) {
    Impl& s = *impl_;
    if (s.resized()) {
        s.open();
        s.keyframeWish = true;
        return false;
    }

    // A change is looked for once per frame interval, however often the caller asks.
    if (!s.pacer.wait(timeoutMs))
        return false;

    const int slot = s.haveImage ? 1 - s.latest : s.latest;
    if (!s.read(slot))
        return false;

    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned mask = 0;
    bool onScreen = XQueryPointer(s.display, s.root, &rootReturn, &child, &rootX, &rootY, &winX,
                                  &winY, &mask) != 0;
    // The pointer in the captured monitor's own coordinates; elsewhere it is not drawn.
    rootX -= s.area.x;
    rootY -= s.area.y;
    onScreen =
        onScreen && rootX >= 0 && rootY >= 0 && rootX < s.sourceWidth && rootY < s.sourceHeight;
    const bool pointerMoved =
        onScreen != s.pointerOnScreen || (onScreen && (rootX != s.pointerX || rootY != s.pointerY));
    if (s.haveImage && !pointerMoved && s.sameImages())
        return false;

    s.latest = slot;
    s.haveImage = true;
    s.pointerOnScreen = onScreen;
    s.pointerX = rootX;
    s.pointerY = rootY;

    const XImage* im = s.image(slot);
    s.converter.convert({reinterpret_cast<const uint8_t*>(im->data), s.sourceWidth, s.sourceHeight,
                         size_t(im->bytes_per_line)},
                        s.out.width, s.out.height, frame);
    s.drawn.reset();
    if (onScreen) {
        drawPointer(frame, rootX, rootY, s.sourceWidth, s.sourceHeight);
        s.drawn = PointerPosition{int64_t(rootX) * s.out.width / s.sourceWidth,
                                  int64_t(rootY) * s.out.height / s.sourceHeight};
    }
    return true;
}

std::unique_ptr<FrameSource> openScreenCapture(int32_t maxWidth) {
    return std::make_unique<X11Capture>(maxWidth);
}

}  // namespace ov
