// Another program that owns the clipboard, played by a thread of the test on an X connection
// of its own: it gives its text whole or in parts (INCR), or stops answering as a program
// that was stopped, paused in a debugger or killed does, or refuses every form; and it may
// copy anew. Needs only Xlib.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "tests/ui/clipboard_owner_behaviour.h"
#include "tests/waiting.h"

// On the owner's connections, errors (a reader that went away before the answer) are its
// lot; others go to the handler that was there.
inline std::atomic<Display*> clipboard_owner_display;
inline std::atomic<Display*> clipboard_owner_bystander;
inline int (*clipboard_owner_previous_handler)(Display*, XErrorEvent*);
inline int clipboard_owner_error(Display* display, XErrorEvent* error) {
    if (display == clipboard_owner_display || display == clipboard_owner_bystander) return 0;
    return clipboard_owner_previous_handler ? clipboard_owner_previous_handler(display, error) : 0;
}

struct Clipboard_Owner {
    Owner_Behaviour behaviour = OWNER_ANSWERS;
    std::string text;
    size_t part = 0;                // octets a part; 0: the text at once however long
    double stopped_seconds = 30;    // how long a stopped owner stays silent before it goes on, and
                                    // an endless transfer runs before it ends
    std::atomic<bool> asked{false};    // a request came
    std::atomic<int> requests{0};      // how many came
    // It went on after a silence (dead: a bystander ended its transfer), or ended the endless
    // or the trickling one.
    std::atomic<bool> went_on{false};
    std::atomic<size_t> parts_sent{0};
    std::atomic<bool> quit{false};
    std::atomic<int> ready{0};  // 1 owning the clipboard, -1 failed
    std::thread thread;

    // Takes the clipboard of the display; false when it could not.
    bool start(const std::string& display_name) {
        name = display_name;
        clipboard_owner_previous_handler = XSetErrorHandler(clipboard_owner_error);
        thread = std::thread([this] { run(); });
        wait_for_condition([&] { return ready.load() != 0; });
        return ready.load() == 1;
    }

    void stop() {
        quit = true;
        if (thread.joinable()) thread.join();
        XSetErrorHandler(clipboard_owner_previous_handler);
    }

    ~Clipboard_Owner() { stop(); }

    // The program, stopped or not, copies a new text from the same window (it takes the
    // clipboard again) and answers from then on. False when that did not happen in time.
    bool copy_anew(const std::string& new_text) {
        anew_text = new_text;
        anew_asked = true;
        return wait_for_condition([&] { return !anew_asked.load(); });
    }

  private:
    std::string name;
    std::string anew_text;
    std::atomic<bool> anew_asked{false};
    Display* x = nullptr;
    Atom utf8 = None, incr = None;
    // The transfer in parts under way.
    Window requestor = None;
    Atom property = None, type = None;
    size_t sent = 0;
    bool in_parts = false;
    bool taken = false;  // the reader took the property that announced the parts
    double transfer_start = 0;
    double next_part_at = 0;  // a trickling transfer's next part is due (0: none)
    // Silent since when (0: not silent), and the request or deletion it left unanswered.
    double silent_since = 0;
    XSelectionRequestEvent unanswered = {};
    bool dead = false;

    void run() {
        x = XOpenDisplay(name.c_str());
        if (!x) {
            ready = -1;
            return;
        }
        clipboard_owner_display = x;
        Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1, 1, 0, 0, 0);
        Atom clipboard = XInternAtom(x, "CLIPBOARD", False);
        utf8 = XInternAtom(x, "UTF8_STRING", False);
        incr = XInternAtom(x, "INCR", False);
        XSetSelectionOwner(x, clipboard, window, CurrentTime);
        ready = XGetSelectionOwner(x, clipboard) == window ? 1 : -1;
        while (!quit && ready == 1) {
            if (anew_asked && !dead) {
                text = anew_text;
                behaviour = OWNER_ANSWERS;
                silent_since = 0;
                XSetSelectionOwner(x, clipboard, window, CurrentTime);
                XSync(x, False);  // the server has it before the test goes on
                anew_asked = false;
            }
            if (!dead) serve();
            if (silent_since && test_clock_seconds() - silent_since > stopped_seconds) go_on();
            if (next_part_at && test_clock_seconds() >= next_part_at) {
                next_part_at = 0;
                send_part();
            }
            // The endless transfer does not wait for a part to be taken: news of parts piles up.
            bool spilling = in_parts && taken && behaviour == OWNER_SENDS_WITHOUT_END;
            if (spilling) send_part();
            if (!dead) {
                pollfd connection = {ConnectionNumber(x), POLLIN, 0};
                poll(&connection, 1, spilling ? 0 : 10);
            } else {
                usleep(10000);
            }
        }
        if (!dead) XCloseDisplay(x);
        clipboard_owner_display = nullptr;
    }

    void serve() {
        while (!dead && XPending(x)) {
            XEvent e;
            XNextEvent(x, &e);
            if (e.type == SelectionRequest) {
                asked = true;
                requests++;
                if (behaviour == OWNER_STOPPED && !went_on) {
                    unanswered = e.xselectionrequest;
                    silent_since = test_clock_seconds();
                } else {
                    answer(e.xselectionrequest);
                }
            } else if (e.type == PropertyNotify && in_parts && e.xproperty.window == requestor &&
                       e.xproperty.atom == property && e.xproperty.state == PropertyDelete) {
                taken = true;
                bool stops = sent > 0 && !went_on;
                if (stops && behaviour == OWNER_STOPS_MID_TRANSFER) {
                    silent_since = test_clock_seconds();
                } else if (stops && behaviour == OWNER_DIES_MID_TRANSFER) {
                    XCloseDisplay(x);
                    clipboard_owner_display = nullptr;
                    dead = true;
                    silent_since = test_clock_seconds();
                } else if (behaviour == OWNER_TRICKLES && sent > 0) {
                    next_part_at = test_clock_seconds() + 1;
                } else if (behaviour != OWNER_SENDS_WITHOUT_END) {
                    send_part();
                }
            }
        }
    }

    void answer(const XSelectionRequestEvent& r) {
        XSelectionEvent n = {};
        n.type = SelectionNotify;
        n.requestor = r.requestor;
        n.selection = r.selection;
        n.target = r.target;
        n.time = r.time;
        n.property = None;
        Atom form = behaviour == OWNER_ANSWERS_LATIN1 ? XA_STRING : behaviour == OWNER_REFUSES ? None : utf8;
        if (r.target == form) {
            n.property = r.property != None ? r.property : r.target;
            bool whole = behaviour != OWNER_SENDS_WITHOUT_END && (part == 0 || text.size() <= part);
            if (whole) {
                XChangeProperty(x, r.requestor, n.property, form, 8, PropModeReplace, (const unsigned char*)text.data(),
                                (int)text.size());
            } else {
                XSelectInput(x, r.requestor, PropertyChangeMask);
                long size = behaviour == OWNER_SENDS_WITHOUT_END ? 1 : (long)text.size();
                XChangeProperty(x, r.requestor, n.property, incr, 32, PropModeReplace, (const unsigned char*)&size, 1);
                requestor = r.requestor;
                property = n.property;
                type = form;
                sent = 0;
                in_parts = true;
                transfer_start = test_clock_seconds();
                taken = false;
            }
        }
        XSendEvent(x, r.requestor, False, NoEventMask, (XEvent*)&n);
        XFlush(x);
    }

    void send_part() {
        // Without end as far as a reader may wait: after the silence's seconds it ends.
        bool endless = behaviour == OWNER_SENDS_WITHOUT_END && !went_on;
        if (endless && test_clock_seconds() - transfer_start > stopped_seconds) {
            went_on = true;
            endless = false;
        }
        size_t count = endless ? 1 : behaviour == OWNER_SENDS_WITHOUT_END ? 0 : std::min(part, text.size() - sent);
        const char* data = endless ? "x" : text.data() + sent;
        XChangeProperty(x, requestor, property, type, 8, PropModeReplace, (const unsigned char*)data, (int)count);
        XFlush(x);
        sent += count;
        parts_sent++;
        if (count == 0) in_parts = false;
        if (count == 0 && behaviour == OWNER_TRICKLES) went_on = true;
    }

    // A stopped program resumed: it answers, or sends its next part. A dead one cannot: a
    // bystander ends its transfer with an empty part, as nothing else would.
    void go_on() {
        silent_since = 0;
        went_on = true;
        if (behaviour == OWNER_STOPPED) {
            answer(unanswered);
        } else if (behaviour == OWNER_STOPS_MID_TRANSFER) {
            send_part();
        } else if (dead) {
            Display* bystander = XOpenDisplay(name.c_str());
            if (!bystander) return;
            clipboard_owner_bystander = bystander;
            XChangeProperty(bystander, requestor, property, type, 8, PropModeReplace, (const unsigned char*)"", 0);
            XSync(bystander, False);
            clipboard_owner_bystander = nullptr;
            XCloseDisplay(bystander);
        }
    }
};
