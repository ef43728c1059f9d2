// An X server of the test's own for the routines that need one (the monitor's height, the
// clipboard), and other programs owning its clipboard. Apart from the tests because Xlib's
// headers name types as Quarn's do.
#include "tests/ui/x_session.h"
#include "tests/ui/clipboard_owner.h"

#include <X11/Xatom.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

static X_Session* session;

bool start_routines_x_server(const char* screen) {
    session = new X_Session;
    if (!session->start_xvfb(screen)) return false;
    setenv("DISPLAY", session->display.c_str(), 1);
    return true;
}

void stop_routines_x_server() {
    delete session;
    session = nullptr;
}

void take_the_clipboard_from_everyone() {
    Atom clipboard = XInternAtom(session->x, "CLIPBOARD", False);
    XSetSelectionOwner(session->x, clipboard, 0, CurrentTime);
    XSync(session->x, False);
}

bool read_clipboard_as_another_program(std::string* text) {
    return read_clipboard_as_another_program(session->x, text, [] {
        glfwPollEvents();
        return true;
    });
}

Clipboard_Owner* start_clipboard_owner(Owner_Behaviour behaviour, const std::string& text, size_t part) {
    Clipboard_Owner* owner = new Clipboard_Owner;
    owner->behaviour = behaviour;
    owner->text = text;
    owner->part = part;
    if (owner->start(session->display)) return owner;
    delete owner;
    return nullptr;
}

bool clipboard_owner_went_on(Clipboard_Owner* owner) { return owner->went_on; }
size_t clipboard_owner_parts_sent(Clipboard_Owner* owner) { return owner->parts_sent; }
bool clipboard_owner_asked(Clipboard_Owner* owner) { return owner->asked; }
int clipboard_owner_requests(Clipboard_Owner* owner) { return owner->requests; }
bool clipboard_owner_copies_anew(Clipboard_Owner* owner, const std::string& text) { return owner->copy_anew(text); }
void stop_clipboard_owner(Clipboard_Owner* owner) { delete owner; }
