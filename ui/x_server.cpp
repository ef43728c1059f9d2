// What the editor asks of the X server beside GLFW: that a refused request is logged rather
// than the end of the program, how large a request may be, a close of the window seen while
// the frame waits, and the clipboard's text read with a bound on the wait for its owner.
// Apart from the rest of the window code because Xlib's headers name types as Quarn's do.

#include "ui/window.h"
#include "foundation/log.h"
#include "foundation/frame_waits.h"
#include "foundation/os_files.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

// GLFW's own connection; glfw3native.h would declare it too, but pulls in Xrandr's headers.
extern "C" Display* glfwGetX11Display(void);
extern "C" Window glfwGetX11Window(GLFWwindow* window);

// Xlib's own handler prints the error and exits, with every unsaved text: another program
// that asks for the clipboard and goes away before the answer is enough.
static int log_x_error(Display* display, XErrorEvent* error) {
    char what[256] = "";
    XGetErrorText(display, error->error_code, what, sizeof(what));
    char code[16];
    snprintf(code, sizeof(code), "%u", (unsigned)error->request_code);
    char request[128] = "";
    XGetErrorDatabaseText(display, "XRequest", code, "", request, sizeof(request));
    add_log(nullptr, LOG_ERROR, "The X server refused a request (%s, request %s %u.%u); the editor goes on.", what,
            request[0] ? request : code, (unsigned)error->request_code, (unsigned)error->minor_code);
    return 0;
}

void catch_x_errors() {
    // GLFW sets a handler of its own around some calls and puts the one it found back.
    XSetErrorHandler(log_x_error);
}

s64 largest_clipboard_text() {
    Display* display = glfwGetX11Display();
    if (!display) return 0;
    // A ChangeProperty request is 6 words and the text; a big request spends one more on
    // its length.
    long words = XExtendedMaxRequestSize(display);
    long header = 7;
    if (words <= 0) {
        words = XMaxRequestSize(display);
        header = 6;
    }
    return words > header ? (s64)(words - header) * 4 : 0;
}

//~ A close of the window during a wait

struct Close_Request_Match {
    Window window;
    Atom protocols;
    Atom delete_window;
};

// Xlib calls it with the display locked: it may make no request.
static Bool is_close_request(Display*, XEvent* e, XPointer match) {
    Close_Request_Match* m = (Close_Request_Match*)match;
    return e->type == ClientMessage && e->xclient.window == m->window && e->xclient.message_type == m->protocols &&
           e->xclient.format == 32 && (Atom)e->xclient.data.l[0] == m->delete_window;
}

b8 take_window_close_request(Window_State* w) {
    if (!w->handle) return false;
    Display* display = glfwGetX11Display();
    if (!display) return false;
    // GLFW made both names when it made the window; asked once a connection.
    static Display* named_on;
    static Atom protocols, delete_window;
    if (named_on != display) {
        protocols = XInternAtom(display, "WM_PROTOCOLS", True);
        delete_window = XInternAtom(display, "WM_DELETE_WINDOW", True);
        named_on = display;
    }
    if (protocols == None || delete_window == None) return false;
    Close_Request_Match match = {glfwGetX11Window(w->handle), protocols, delete_window};
    XEvent event;
    return XCheckIfEvent(display, &event, is_close_request, (XPointer)&match) != 0;
}

//~ The clipboard's text

// How often a wait for the clipboard's owner looks whether to go on waiting.
#define CLIPBOARD_LOOK_MILLISECONDS 50u

static int x_error_seen;

static int note_x_error(Display*, XErrorEvent* error) {
    x_error_seen = error->error_code;
    return 0;
}

// GLFW's connection listens on its own windows only (its hidden helper window owns the
// clipboard for it); another program's window may be gone by now, which is no error to log.
static b8 is_editor_window(Display* display, Window window) {
    if (window == DefaultRootWindow(display)) return false;
    XSync(display, False);  // errors of earlier requests go to the usual handler
    x_error_seen = 0;
    int (*usual)(Display*, XErrorEvent*) = XSetErrorHandler(note_x_error);
    XWindowAttributes attributes;
    Status known = XGetWindowAttributes(display, window, &attributes);
    XSetErrorHandler(usual);
    return known && !x_error_seen && attributes.your_event_mask != 0;
}

// XFixes tells every client that asks of each new owner of a selection, where the core
// protocol tells only the owner that lost it. Opened at run time, as OpenGL is: its library
// comes with the system's OpenGL, its header with none of the packages the build needs.
struct Xfixes_Library {
    b8 tried;
    Bool (*query_extension)(Display*, int*, int*);
    void (*select_selection_input)(Display*, Window, Atom, unsigned long);
};
static Xfixes_Library xfixes;
#define XFIXES_SET_SELECTION_OWNER_NOTIFY_MASK 1ul
#define XFIXES_SELECTION_NOTIFY 0

// Asks the server to tell the window of every new owner of the clipboard; the event type
// that will tell it, or -1 where the server or the system has no XFixes.
static int hear_new_clipboard_owners(Display* x, Window window, Atom clipboard) {
    if (!xfixes.tried) {
        xfixes.tried = true;
        void* library = dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL);
        if (library) {
            xfixes.query_extension = (Bool (*)(Display*, int*, int*))dlsym(library, "XFixesQueryExtension");
            xfixes.select_selection_input =
                (void (*)(Display*, Window, Atom, unsigned long))dlsym(library, "XFixesSelectSelectionInput");
        }
    }
    int events = 0, errors = 0;
    if (!xfixes.query_extension || !xfixes.select_selection_input || !xfixes.query_extension(x, &events, &errors)) {
        return -1;
    }
    xfixes.select_selection_input(x, window, clipboard, XFIXES_SET_SELECTION_OWNER_NOTIFY_MASK);
    return events + XFIXES_SELECTION_NOTIFY;
}

// The owner that last did not answer: its window, since when, and the connection of that
// read, kept open to hear whether anyone took the clipboard since (a new copy).
struct Silent_Owner {
    Display* x;  // null: none
    Window owner;
    u64 since;   // monotonic microseconds
    int new_owner_event;  // -1: no XFixes, the owner's window alone tells
};
static Silent_Owner silent_owner;

static void forget_silent_owner() {
    if (silent_owner.x) XCloseDisplay(silent_owner.x);
    silent_owner = Silent_Owner{};
}

// Whether the owner is the one that did not answer, still owning the same selection, and
// within CLIPBOARD_SILENT_OWNER_SECONDS; else it is forgotten.
static b8 is_silent_owner(Window owner) {
    if (!silent_owner.x) return false;
    b8 same = owner == silent_owner.owner &&
              os_get_monotonic_microseconds() - silent_owner.since < (u64)CLIPBOARD_SILENT_OWNER_SECONDS * 1000000;
    if (same && silent_owner.new_owner_event >= 0) {
        // The server answers the round trip after the news it had for this connection
        // before, a copy made before the owner was asked among them.
        XSync(silent_owner.x, False);
        XEvent event;
        same = !XCheckTypedEvent(silent_owner.x, silent_owner.new_owner_event, &event);
    }
    if (!same) forget_silent_owner();
    return same;
}

enum Clipboard_Wait : u8 { WAIT_ANSWERED, WAIT_PAST_DEADLINE, WAIT_GIVEN_UP };

struct Clipboard_Request {
    Display* x;
    Window window;
    Atom property;
    Atom incr;
    Frame_Wait* wait;  // every answer and part comes before its deadline or not at all
    b8 (*keep_waiting)();
};

static b8 read_goes_on(Clipboard_Request* r) { return (!r->keep_waiting || r->keep_waiting()) && !editor_is_closing(); }

// The next event of this type on the window, or the deadline, or the read told to stop,
// asked first: an owner that answers at once may never stop. Xlib's reads never block
// here: the connection is polled, in naps the layer's clock does not count.
static u8 wait_for_window_event(Clipboard_Request* r, int type, XEvent* event) {
    for (;;) {
        if (!read_goes_on(r)) return WAIT_GIVEN_UP;
        if (XCheckTypedWindowEvent(r->x, r->window, type, event)) return WAIT_ANSWERED;
        if (os_get_monotonic_microseconds() >= r->wait->deadline) return WAIT_PAST_DEADLINE;
        frame_wait_nap(r->wait, ConnectionNumber(r->x), CLIPBOARD_LOOK_MILLISECONDS);
    }
}

// Appends one answer or part of one; a STRING answer is Latin-1 and becomes UTF-8.
static u8 append_clipboard_part(Dynamic_Array* text, u8* data, u64 count, b8 latin1) {
    u64 size = count;
    if (latin1) {
        for (u64 i = 0; i < count; i++) size += data[i] >> 7;
    }
    if ((u64)text->count + size > CLIPBOARD_READ_LIMIT) return CLIPBOARD_TOO_LARGE;
    if (size == 0) return CLIPBOARD_TEXT;
    u8* at = (u8*)dynamic_array_add_fast_multiple(text, (u32)size);
    if (!at) return CLIPBOARD_FAILED;
    if (!latin1) {
        memcpy(at, data, count);
        return CLIPBOARD_TEXT;
    }
    for (u64 i = 0; i < count; i++) {
        u8 c = data[i];
        if (c < 0x80) {
            *at++ = c;
        } else {
            *at++ = (u8)(0xC0 | (c >> 6));
            *at++ = (u8)(0x80 | (c & 0x3F));
        }
    }
    return CLIPBOARD_TEXT;
}

// Takes the property the owner wrote (deleting it, which asks for the next part of a
// transfer in parts) and appends it. *type is None while there is no property.
static u8 take_clipboard_property(Clipboard_Request* r, Dynamic_Array* text, Atom* type, u64* count) {
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // One more 32-bit unit than the limit, so a larger text shows as octets left after.
    long units = (long)(CLIPBOARD_READ_LIMIT / 4 + 1);
    *type = None;
    *count = 0;
    if (XGetWindowProperty(r->x, r->window, r->property, 0, units, True, AnyPropertyType, type, &format, &items,
                           &after, &data) != Success) {
        return CLIPBOARD_EMPTY;
    }
    u8 result = CLIPBOARD_TEXT;
    if (after) result = CLIPBOARD_TOO_LARGE;
    else if (*type == r->incr) result = CLIPBOARD_TEXT;  // the parts follow
    else if (*type != None && format != 8) result = CLIPBOARD_EMPTY;
    else if (*type != None) result = append_clipboard_part(text, data, items, *type == XA_STRING);
    *count = items;
    if (data) XFree(data);
    return result;
}

// A transfer in parts: each part is a new value of the property, the end an empty one.
static u8 take_clipboard_parts(Clipboard_Request* r, Dynamic_Array* text) {
    for (;;) {
        // Parts that come at once never reach the wait's deadline.
        if (os_get_monotonic_microseconds() >= r->wait->deadline) return CLIPBOARD_TOO_SLOW;
        XEvent event;
        u8 wait;
        do {  // the deletions of the parts taken are no news
            wait = wait_for_window_event(r, PropertyNotify, &event);
        } while (wait == WAIT_ANSWERED &&
                 (event.xproperty.atom != r->property || event.xproperty.state != PropertyNewValue));
        if (wait == WAIT_GIVEN_UP) return CLIPBOARD_GIVEN_UP;
        if (wait == WAIT_PAST_DEADLINE) return CLIPBOARD_TOO_SLOW;
        Atom type;
        u64 count;
        u8 result = take_clipboard_property(r, text, &type, &count);
        if (result != CLIPBOARD_TEXT) return result;
        if (type != None && count == 0) return CLIPBOARD_TEXT;
    }
}

static u8 request_clipboard_text(Clipboard_Request* r, Dynamic_Array* text, Atom clipboard) {
    Display* x = r->x;
    // UTF-8 first; an owner that has no such form may still give Latin-1.
    Atom forms[] = {XInternAtom(x, "UTF8_STRING", False), XA_STRING};
    for (Atom form : forms) {
        XConvertSelection(x, clipboard, form, r->property, r->window, CurrentTime);
        XEvent event;
        u8 wait = wait_for_window_event(r, SelectionNotify, &event);
        if (wait == WAIT_GIVEN_UP) return CLIPBOARD_GIVEN_UP;
        if (wait == WAIT_PAST_DEADLINE) return CLIPBOARD_NO_ANSWER;
        if (event.xselection.property == None) continue;  // not in this form
        // The owner's own writes so far are no parts of a transfer; its parts start once the
        // property is taken below.
        XEvent earlier;
        while (XCheckTypedWindowEvent(x, r->window, PropertyNotify, &earlier)) {
        }
        Atom type;
        u64 count;
        u8 result = take_clipboard_property(r, text, &type, &count);
        if (result != CLIPBOARD_TEXT || type != r->incr) return result;
        return take_clipboard_parts(r, text);
    }
    return CLIPBOARD_EMPTY;
}

u8 read_clipboard_text(Dynamic_Array* text, u32 wait_milliseconds, b8 (*keep_waiting)(), u32* wait_given_milliseconds) {
    text->count = 0;
    if (wait_given_milliseconds) *wait_given_milliseconds = 0;
    Display* display = glfwGetX11Display();
    if (!display) return CLIPBOARD_EMPTY;
    Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    Window owner = XGetSelectionOwner(display, clipboard);
    if (owner == None) return CLIPBOARD_EMPTY;
    // GLFW answers a request of its own window only when the main loop reads events: it
    // hands over its text itself.
    if (is_editor_window(display, owner)) return CLIPBOARD_OWN;
    if ((keep_waiting && !keep_waiting()) || editor_is_closing()) return CLIPBOARD_GIVEN_UP;
    if (is_silent_owner(owner)) return CLIPBOARD_OWNER_SILENT;
    Frame_Wait wait;
    if (!begin_frame_wait(&wait, (u64)wait_milliseconds * 1000)) {
        return editor_is_closing() ? CLIPBOARD_GIVEN_UP : CLIPBOARD_NO_TIME_LEFT;
    }

    // A connection of its own: GLFW's read waits for the owner without end, and events of a
    // read given up go with the connection rather than into the next read.
    Display* x = XOpenDisplay(DisplayString(display));
    if (!x) {
        end_frame_wait(&wait);
        add_log(nullptr, LOG_ERROR, "Could not open a connection to the X server '%s' to read the clipboard.",
                DisplayString(display));
        return CLIPBOARD_FAILED;
    }
    if (wait_given_milliseconds) *wait_given_milliseconds = (u32)((wait.deadline - wait.started) / 1000);
    Clipboard_Request r = {};
    r.x = x;
    r.window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(x, r.window, PropertyChangeMask);
    // Heard from before the request on: a copy made after an owner failed to answer it.
    int new_owner_event = hear_new_clipboard_owners(x, r.window, clipboard);
    r.property = XInternAtom(x, "QUARN_CLIPBOARD", False);
    r.incr = XInternAtom(x, "INCR", False);
    r.wait = &wait;
    r.keep_waiting = keep_waiting;
    u8 result = request_clipboard_text(&r, text, clipboard);
    end_frame_wait(&wait);
    if (result == CLIPBOARD_EMPTY) text->count = 0;
    // A wait shorter than that is what an earlier wait of the frame left: it proves nothing.
    b8 fair = wait.deadline - wait.started >= (u64)CLIPBOARD_SILENT_AFTER_MILLISECONDS * 1000;
    if ((result == CLIPBOARD_NO_ANSWER || result == CLIPBOARD_TOO_SLOW) && fair) {
        forget_silent_owner();
        silent_owner = Silent_Owner{x, owner, os_get_monotonic_microseconds(), new_owner_event};
    } else {
        XCloseDisplay(x);
    }
    return result;
}
