#pragma once
// For the programs' tests: a top-level window on an X display found by its name.

#include <string>

// After everything else: Xlib's macros (None, Bool) clash with C++ names.
#include <X11/Xlib.h>

namespace programtest {

// The top-level window whose name starts with prefix; 0 if there is none.
inline Window findWindow(Display* display, const std::string& prefix) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            char* name = nullptr;
            if (XFetchName(display, children[i], &name) && name != nullptr) {
                if (std::string(name).rfind(prefix, 0) == 0)
                    found = children[i];
                XFree(name);
            }
        }
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

}  // namespace programtest
