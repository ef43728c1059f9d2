// What the editor asks of the X server beside GLFW: that a refused request is logged rather
// than the end of the program, and how large a request may be. Apart from the rest of the
// window code because Xlib's headers name types as Quarn's do.

#include "ui/window.h"
#include "foundation/log.h"

#include <X11/Xlib.h>
#include <stdio.h>

// GLFW's own connection; glfw3native.h would declare it too, but pulls in Xrandr's headers.
extern "C" Display* glfwGetX11Display(void);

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
