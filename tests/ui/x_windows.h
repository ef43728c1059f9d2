// Finding a program's top-level window by its title and asking it to close as a window
// manager would; for the tests and benches that drive a window under X. Needs only Xlib.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <limits.h>
#include <string.h>

#include <string>

#include "tests/waiting.h"

// The largest request the tests' X servers take, in MiB (Xvfb's -maxbigreqsize; 16 unless
// told): the tests of a copy larger than one request then move a little over 1 MiB, not
// tens of MiB, and prove the same.
#define TEST_X_LARGEST_REQUEST_MIB "1"

inline Window find_window_by_title(Display* x, Window parent, const char* title) {
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; i++) {
        char* name = nullptr;
        if (XFetchName(x, children[i], &name) && name) {
            if (strcmp(name, title) == 0) found = children[i];
            XFree(name);
        }
        if (!found) found = find_window_by_title(x, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

inline void ask_window_to_close(Display* x, Window window) {
    XEvent e = {};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = (long)XInternAtom(x, "WM_DELETE_WINDOW", False);
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(x, window, False, NoEventMask, &e);
    XFlush(x);
}

// Asks for the clipboard's text as another program does (xclip -o, a clipboard manager):
// converted to UTF8_STRING into a property of a window of its own, then read. Between looks
// serve runs (an owner in this same process handles the request there) and says whether
// an answer can still come (the owner runs). False when no answer came; the text is empty
// when the owner answered with none.
template <typename Serve>
bool read_clipboard_as_another_program(Display* x, std::string* text, Serve serve) {
    text->clear();
    Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    Atom property = XInternAtom(x, "QUARN_TEST_CLIPBOARD", False);
    XConvertSelection(x, XInternAtom(x, "CLIPBOARD", False), XInternAtom(x, "UTF8_STRING", False), property, window,
                      CurrentTime);
    XFlush(x);
    XEvent event;
    bool answered = false, waiting = true;
    wait_for_condition([&] {
        waiting = serve();
        answered = XCheckTypedWindowEvent(x, window, SelectionNotify, &event) != 0;
        return answered || !waiting;
    }, TEST_DEADLINE_SECONDS, 1000);
    if (answered && event.xselection.property != None) {
        Atom type;
        int format;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(x, window, property, 0, LONG_MAX / 4, True, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success && data && format == 8) {
            text->assign((const char*)data, count);
        }
        if (data) XFree(data);
    }
    XDestroyWindow(x, window);
    XSync(x, False);
    return answered;
}
