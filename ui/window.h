// The window record and its event queue. GLFW calls the input callbacks on the main thread
// while the main loop polls or waits; each callback only appends a Window_Event, and the
// main loop empties the queue at the top of every iteration.
#pragma once

#include "foundation/types.h"
#include "foundation/memory.h"

struct GLFWwindow;

// Input waits here while the layer's runs cannot take it yet (a key held down where each
// key is slow): room for some 45 seconds of a key repeated 30 times a second, at a press, a
// character and a release each, were none of them taken meanwhile.
#define WINDOW_EVENT_CAPACITY 4096
// Input never takes the last two slots: they keep room for one resize and one close
// request, which must not be lost to a burst of keys or wheel notches. Other input leaves
// one more for an Escape press, which cancels input held behind a wait: a full queue must
// not lose it.
#define WINDOW_EVENTS_KEPT_FOR_CHANGES 2
#define WINDOW_EVENTS_KEPT_FOR_ESCAPE 1

enum Window_Event_Kind : u8 {
    WINDOW_EVENT_CHARACTER     = 1,   // payload: Unicode code point
    WINDOW_EVENT_KEY_DOWN      = 2,   // press or repeat; payload: key code
    WINDOW_EVENT_KEY_UP        = 4,   // payload: key code
    WINDOW_EVENT_MOUSE_BUTTON  = 8,   // payload: MOUSE_* bits
    WINDOW_EVENT_SCROLL        = 16,  // payload: f32 amount, positive downwards
    WINDOW_EVENT_WINDOW_CHANGE = 32,  // payload: WINDOW_* bits
};

enum Mouse_Button_Bits : u32 {
    MOUSE_LEFT_PRESS     = 1,
    MOUSE_LEFT_RELEASE   = 2,
    MOUSE_DOUBLE_CLICK   = 4,
    MOUSE_RIGHT_PRESS    = 8,
    MOUSE_RIGHT_RELEASE  = 16,
    MOUSE_MIDDLE_PRESS   = 32,
    MOUSE_MIDDLE_RELEASE = 64,
};

enum Window_Change_Bits : u8 {
    WINDOW_RESIZED         = 1,
    WINDOW_CLOSE_REQUESTED = 4,
};

enum Modifier_Bits : u8 {
    MODIFIER_CONTROL = 1,
    MODIFIER_ALT     = 2,
    MODIFIER_SHIFT   = 4,
};

// Two left presses closer than this in time, and no further apart than the pixels each
// way, make a double click.
#define DOUBLE_CLICK_MILLISECONDS 200.0f
#define DOUBLE_CLICK_PIXELS 4.0f
#define SCROLL_AMOUNT_PER_NOTCH   100.0f

struct Window_Event {
    union {
        u32 code;     // key code or code point
        f32 scroll;
        u32 buttons;
        u8 changes;
    };
    u8 modifiers;
    u8 kind;
    u8 has_pointer;  // a button event that knows where the pointer was
    u8 replayed;     // a press given again once the list it aimed at was read; not the layer's
    f32 pointer_x;  // the pointer at the button event, window pixels, y downwards
    f32 pointer_y;
};
static_assert(sizeof(Window_Event) == 16);

struct Window_State {
    GLFWwindow* handle;
    u32 width;   // framebuffer size from the last resize
    u32 height;
    Window_Event events[WINDOW_EVENT_CAPACITY];
    u16 event_count;
    // Events a frame left for the next one (button events at another place than its own).
    Window_Event kept_events[WINDOW_EVENT_CAPACITY];
    u16 kept_event_count;
    u64 last_left_press_time;  // microseconds of the monotonic clock
    b8 last_left_press_has_pointer;
    f32 last_left_press_x;
    f32 last_left_press_y;
    u8 modifiers;              // held now: the last key's, with a modifier key's own bit set or cleared
    // The pointer as the motions reported so far leave it: in order with the buttons, where
    // asking the X server now gives where it is after every event not yet handled.
    b8 pointer_known;
    f32 pointer_x;
    f32 pointer_y;
};

extern Window_State window;

//~ window.cpp: GLFW callbacks. Each finds its Window_State through the window's user pointer.

void glfw_key_callback(GLFWwindow* handle, int key, int scancode, int action, int mods);
void glfw_character_callback(GLFWwindow* handle, unsigned int codepoint);
void glfw_mouse_button_callback(GLFWwindow* handle, int button, int action, int mods);
void glfw_mouse_scroll_callback(GLFWwindow* handle, double x, double y);
void glfw_pointer_motion_callback(GLFWwindow* handle, double x, double y);
void glfw_focus_callback(GLFWwindow* handle, int focused);
void glfw_resize_callback(GLFWwindow* handle, int width, int height);  // framebuffer size
void glfw_close_callback(GLFWwindow* handle);
void glfw_refresh_callback(GLFWwindow* handle);

b8 create_window_with_callbacks(Window_State* w, u32 width, u32 height, const char* title);
// Opens a window with an OpenGL 4.5 core context made current on the calling thread (X
// errors are logged from then on, see catch_x_errors), points its user pointer at w,
// installs the callbacks above, loads the OpenGL entry points and reads the framebuffer
// size into w. False (logged) when any step fails. glfwInit first.

//~ x_server.cpp: the X server under GLFW. Main thread, after glfwInit.

void catch_x_errors();
// From now on an X protocol error is logged and the program goes on; Xlib's own handler
// ends the program. The window's creation calls it.

s64 largest_clipboard_text();
// The most octets of text one X request can carry, so the most another program can be
// given from the clipboard; 0 without an X display.

b8 take_window_close_request(Window_State* w);
// A request to close the window that came since GLFW last read events, taken from GLFW's
// connection (the other events stay for GLFW): a wait inside a frame sees it at once. False
// without a window.

// The most octets a read of the clipboard takes.
#define CLIPBOARD_READ_LIMIT (1ull << 30)
// An owner that gave no answer within a wait of at least CLIPBOARD_SILENT_AFTER_MILLISECONDS
// is not asked again for CLIPBOARD_SILENT_OWNER_SECONDS while it owns the same selection: a
// new copy, in any program, is asked at once.
#define CLIPBOARD_SILENT_OWNER_SECONDS 10u
#define CLIPBOARD_SILENT_AFTER_MILLISECONDS 1000u

enum Clipboard_Read : u8 {
    CLIPBOARD_TEXT,         // the owner's text is in the array
    CLIPBOARD_EMPTY,        // no X display, no owner, or an owner with no text to give
    CLIPBOARD_OWN,          // GLFW owns the clipboard for the editor: glfwGetClipboardString has it
    CLIPBOARD_NO_ANSWER,    // the owner did not answer within the wait
    CLIPBOARD_TOO_SLOW,     // the owner began a transfer in parts and had not ended it within the wait
    CLIPBOARD_TOO_LARGE,    // more than CLIPBOARD_READ_LIMIT octets
    CLIPBOARD_GIVEN_UP,     // keep_waiting said no, or the editor is closing
    CLIPBOARD_FAILED,       // no connection of its own (logged), or no memory
    CLIPBOARD_OWNER_SILENT, // not asked: the owner that did not answer lately, with the same selection
    CLIPBOARD_NO_TIME_LEFT, // not asked: the frame's waits have taken the whole FRAME_WAIT_MILLISECONDS
};

u8 read_clipboard_text(Dynamic_Array* text, u32 wait_milliseconds, b8 (*keep_waiting)(), u32* wait_given_milliseconds);
// Asks the program that owns the clipboard for its text (UTF-8, else Latin-1 made UTF-8),
// as another program would, on an X connection of its own. Every answer (the first, the
// one in Latin-1 after a refusal, each part of a transfer in parts) must come within
// wait_milliseconds of the call, for all of them together, and within what the frame's
// waits have left (foundation/frame_waits.h); only the naps of that wait are off the
// layer's clock. It waits only while keep_waiting (null: always) says yes and the editor is
// not closing, asked before each look for an answer and every 50 ms of a wait. A
// Clipboard_Read; the text array (element size 1) holds the text for CLIPBOARD_TEXT, for
// the others what came before the read ended. *wait_given_milliseconds (when not null) is
// the wait the owner was given, less than asked where the frame's waits had less left; 0
// when it was not asked. Main thread, after glfwInit.

//~ window.cpp: what the callbacks do, without GLFW, so the queue rules can be tested alone.

Window_Event* window_push_input_event(Window_State* w, u8 kind, u32 payload, u8 modifiers);
// The new event, or null when only the slots kept for window changes are left (and, but
// for an Escape press, the one kept for it).

b8 window_input_is_full(Window_State* w);
// Whether input other than an Escape press is refused now.

void window_push_window_change(Window_State* w, u8 change);
// Queues a resize or close request once per frame: a second one of the same kind is
// already represented by the first (the size lives in the record).

u8 window_modifiers_from_glfw(int mods);

void window_handle_key(Window_State* w, int key, int action, int mods, const char* key_name);
// key_name is what the layout calls a letter key (glfwGetKeyName), or null.

void window_handle_character(Window_State* w, u32 code_point);
void window_handle_mouse_button(Window_State* w, int button, int action, int mods, u64 now_microseconds);
// The event carries the modifiers GLFW gives with the button, and the pointer's place when
// it is known.
void window_handle_pointer_motion(Window_State* w, f64 x, f64 y);
void window_handle_scroll(Window_State* w, f64 y);
void window_handle_focus(Window_State* w, b8 focused);
void window_handle_resize(Window_State* w, u32 width, u32 height);

void window_start_events(Window_State* w);
// Empties the queue for a new iteration's events, keeping at its front those the last frame
// left for this one.


//~ window.cpp: what other threads may know of the window. They never call GLFW themselves.

extern u8 window_is_focused;  // kept by the focus callback; read with atomic_load_u8

void wake_main_loop();
// Posts an empty event so that the main loop's wait returns. Any thread; does nothing while
// GLFW is not up (headless tests, before a window exists, once shut-down has begun).
void allow_waking_main_loop();  // the window's creation calls it
void stop_waking_main_loop();   // shut-down, before glfwTerminate
