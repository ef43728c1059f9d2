/*
 * Tests that feed GLFW-style key, character, mouse, motion, scroll, focus and resize callbacks
 * into a zeroed Window_State and check the events queued in w.events. They also check the state
 * the handlers keep between calls: the held modifiers, the held buttons, the size and the
 * dropped-input count. Each test drives the handlers in a set order, because what they record
 * depends on earlier calls. Examples are a character taking the last key's modifiers, a move
 * merging with the one before it, and a full queue keeping its reserved slots.
 */
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <vector>

#include "ui/window.h"

namespace {

// One queued event as a test expects it: kind, code (a key, character or mouse code) and
// translated modifier bits.
struct Expected_Event {
    u8 kind;
    u32 code;
    u8 modifiers;
};

// One key callback to replay: key_name is the layout's name for the key, or null when there is
// none, and events is the exact queue expected after the call.
struct Key_Case {
    const char* name;
    int key;
    int action;
    int mods;
    const char* key_name;
    std::vector<Expected_Event> events;
};

// Asserts the count first, so the indexed reads below never pass the end of the queue, and tags
// each mismatch with its event index.
void expect_events(const Window_State& w, const std::vector<Expected_Event>& expected) {
    ASSERT_EQ(w.event_count, expected.size());
    for (u32 i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w.events[i].kind, expected[i].kind);
        EXPECT_EQ(w.events[i].code, expected[i].code);
        EXPECT_EQ(w.events[i].modifiers, expected[i].modifiers);
    }
}

}  // namespace

TEST(WindowEvents, KeysBecomeEventsWithLayoutLettersAndModifiers) {
    const u8 DOWN = WINDOW_EVENT_KEY_DOWN, UP = WINDOW_EVENT_KEY_UP, CHAR = WINDOW_EVENT_CHARACTER;
    // Letters GLFW_KEY_A to Z take the upper-cased single octet of their name as the code, so Q
    // named "a" gives 'A'. A null or multi-octet name keeps the GLFW code, super maps to no bit, a
    // repeat counts as a down, an unmodified tab press or repeat also types '\t', and action 7
    // queues nothing.
    static const Key_Case cases[] = {
        {"letter on a US layout", GLFW_KEY_A, GLFW_PRESS, 0, "a", {{DOWN, 'A', 0}}},
        {"key Q of an AZERTY layout prints a", GLFW_KEY_Q, GLFW_PRESS, 0, "a", {{DOWN, 'A', 0}}},
        {"upper-case name kept", GLFW_KEY_Z, GLFW_PRESS, 0, "W", {{DOWN, 'W', 0}}},
        {"letter without a name keeps its key code", GLFW_KEY_B, GLFW_PRESS, 0, nullptr, {{DOWN, GLFW_KEY_B, 0}}},
        {"a name longer than one octet is not a letter", GLFW_KEY_F, GLFW_PRESS, 0, "\xD0\xB0", {{DOWN, GLFW_KEY_F, 0}}},
        {"shift", GLFW_KEY_A, GLFW_PRESS, GLFW_MOD_SHIFT, "a", {{DOWN, 'A', MODIFIER_SHIFT}}},
        {"control and alt", GLFW_KEY_S, GLFW_PRESS, GLFW_MOD_CONTROL | GLFW_MOD_ALT, "s",
         {{DOWN, 'S', MODIFIER_CONTROL | MODIFIER_ALT}}},
        {"super is not a modifier here", GLFW_KEY_S, GLFW_PRESS, GLFW_MOD_SUPER, "s", {{DOWN, 'S', 0}}},
        {"repeat is a key down", GLFW_KEY_LEFT, GLFW_REPEAT, 0, nullptr, {{DOWN, GLFW_KEY_LEFT, 0}}},
        {"release", GLFW_KEY_ENTER, GLFW_RELEASE, GLFW_MOD_CONTROL, nullptr, {{UP, GLFW_KEY_ENTER, MODIFIER_CONTROL}}},
        {"names are asked only for letters", GLFW_KEY_1, GLFW_PRESS, 0, "x", {{DOWN, GLFW_KEY_1, 0}}},
        {"tab alone also types a tab", GLFW_KEY_TAB, GLFW_PRESS, 0, nullptr, {{DOWN, GLFW_KEY_TAB, 0}, {CHAR, '\t', 0}}},
        {"tab repeat types again", GLFW_KEY_TAB, GLFW_REPEAT, 0, nullptr, {{DOWN, GLFW_KEY_TAB, 0}, {CHAR, '\t', 0}}},
        {"control tab types nothing", GLFW_KEY_TAB, GLFW_PRESS, GLFW_MOD_CONTROL, nullptr, {{DOWN, GLFW_KEY_TAB, MODIFIER_CONTROL}}},
        {"shift tab types nothing", GLFW_KEY_TAB, GLFW_PRESS, GLFW_MOD_SHIFT, nullptr, {{DOWN, GLFW_KEY_TAB, MODIFIER_SHIFT}}},
        {"tab release types nothing", GLFW_KEY_TAB, GLFW_RELEASE, 0, nullptr, {{UP, GLFW_KEY_TAB, 0}}},
        {"unknown action", GLFW_KEY_A, 7, 0, "a", {}},
    };
    for (const Key_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window_State w = {};
        // Starting from ALT shows that the handler replaces the held modifiers with the key's own
        // instead of keeping the stale ones.
        w.modifiers = MODIFIER_ALT;  // whatever the last key said
        window_handle_key(&w, c.key, c.action, c.mods, c.key_name);
        expect_events(w, c.events);
        // The unknown action queues nothing, so its held modifiers are left unchecked.
        if (!c.events.empty()) {
            EXPECT_EQ(w.modifiers, c.events[0].modifiers);
        }
    }
}

// A character event has no modifiers of its own and copies the held ones: 0xC9 gets SHIFT from the
// E press, and after focus loss clears them, 'x' gets 0.
TEST(WindowEvents, CharactersCarryTheLastKeysModifiers) {
    Window_State w = {};
    window_handle_key(&w, GLFW_KEY_E, GLFW_PRESS, GLFW_MOD_SHIFT, "e");
    window_handle_character(&w, 0xC9);
    window_handle_focus(&w, false);  // shift released in another window
    window_handle_character(&w, 'x');
    expect_events(w, {{WINDOW_EVENT_KEY_DOWN, 'E', MODIFIER_SHIFT},
                      {WINDOW_EVENT_CHARACTER, 0xC9, MODIFIER_SHIFT},
                      {WINDOW_EVENT_CHARACTER, 'x', 0}});
}

// Presses carry the window system's time of them; the window makes no double click of its
// own: a frame decides that when it takes the second press (ui/input_queue.h).
TEST(WindowEvents, MouseButtonsCarryTheirTime) {
    Window_State w = {};
    // Presses keep the time passed in, while releases are queued with time 0 whatever time they
    // are given.
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, 5000);
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, 5050);
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, GLFW_MOD_CONTROL, 5150);
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0, 6000);
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0, 6000);
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_PRESS, 0, 6000);
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_MIDDLE, GLFW_RELEASE, 0, 6000);
    // Button 4 queues no event and is not counted as held: eight calls give seven events.
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_4, GLFW_PRESS, 0, 6000);
    const u8 M = WINDOW_EVENT_MOUSE_BUTTON;
    expect_events(w, {{M, MOUSE_LEFT_PRESS, 0}, {M, MOUSE_LEFT_RELEASE, 0}, {M, MOUSE_LEFT_PRESS, MODIFIER_CONTROL},
                      {M, MOUSE_RIGHT_PRESS, 0}, {M, MOUSE_RIGHT_RELEASE, 0}, {M, MOUSE_MIDDLE_PRESS, 0},
                      {M, MOUSE_MIDDLE_RELEASE, 0}});
    const u32 times[] = {5000, 0, 5150, 6000, 0, 6000, 0};
    for (u32 i = 0; i < 7; i++) EXPECT_EQ(w.events[i].time, times[i]) << i;
    // The left button was pressed, released and pressed again, and right and middle were released,
    // so one button remains held.
    EXPECT_EQ(w.buttons_down, 1) << "the second left press is still held";
}

// Moves are input in order with the buttons and keys: a move right after another takes its
// place, and a button event keeps the pointer's place at its moment.
TEST(WindowEvents, MovesAreQueuedAndButtonsCarryThePointerOfTheirMoment) {
    Window_State w = {};
    // Before any motion the pointer is unknown: has_pointer is 0 and both coordinates are 0.
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, 1000);  // no motion seen yet
    window_handle_pointer_motion(&w, 10.5, 20);
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_LEFT, GLFW_RELEASE, 0, 0);
    // These two moves come back to back, so the second overwrites the first and a single move at
    // 31,41 is queued.
    window_handle_pointer_motion(&w, 30, 40);
    window_handle_pointer_motion(&w, 31, 41);
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0, 2000);
    // Character events carry no pointer, and because one sits between them, the next move is not
    // merged into any earlier move.
    window_handle_character(&w, 'x');
    window_handle_pointer_motion(&w, 50, 60);
    window_handle_pointer_left(&w);  // the right button is held: the pointer is still reported
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0, 0);
    // With no button held, leaving queues a move at WINDOW_POINTER_OUTSIDE. The earlier leave,
    // made with the right button held, queued nothing.
    window_handle_pointer_left(&w);
    const u8 B = WINDOW_EVENT_MOUSE_BUTTON, MOVE = WINDOW_EVENT_POINTER_MOVE;
    const f32 OUT = WINDOW_POINTER_OUTSIDE;
    struct Expected { u8 kind; u32 buttons; bool known; f32 x, y; };
    const Expected expected[] = {{B, MOUSE_LEFT_PRESS, false, 0, 0}, {MOVE, 0, true, 10.5f, 20},
                                 {B, MOUSE_LEFT_RELEASE, true, 10.5f, 20}, {MOVE, 0, true, 31, 41},
                                 {B, MOUSE_RIGHT_PRESS, true, 31, 41}, {WINDOW_EVENT_CHARACTER, 'x', false, 0, 0},
                                 {MOVE, 0, true, 50, 60}, {B, MOUSE_RIGHT_RELEASE, true, 50, 60},
                                 {MOVE, 0, true, OUT, OUT}};
    ASSERT_EQ(w.event_count, sizeof(expected) / sizeof(expected[0]));
    for (u32 i = 0; i < w.event_count; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w.events[i].kind, expected[i].kind);
        // Move events are checked only for their position, so their code field is not compared.
        if (expected[i].kind != MOVE) EXPECT_EQ(w.events[i].code, expected[i].buttons);
        EXPECT_EQ(w.events[i].has_pointer != 0, expected[i].known);
        EXPECT_EQ(w.events[i].pointer_x, expected[i].x);
        EXPECT_EQ(w.events[i].pointer_y, expected[i].y);
    }
}

// X11 reports a key's modifiers as they were before it: a modifier's own press comes
// without its bit, its release with it.
TEST(WindowEvents, ModifierKeysSetAndClearTheirOwnBits) {
    struct Case {
        const char* name;
        int key;
        int action;
        int mods;
        u8 held_before;
        u8 held_after;
    };
    static const Case cases[] = {
        {"control pressed", GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, 0, 0, MODIFIER_CONTROL},
        {"control released", GLFW_KEY_RIGHT_CONTROL, GLFW_RELEASE, GLFW_MOD_CONTROL, MODIFIER_CONTROL, 0},
        {"shift released, alt still held", GLFW_KEY_LEFT_SHIFT, GLFW_RELEASE, GLFW_MOD_SHIFT | GLFW_MOD_ALT,
         MODIFIER_SHIFT | MODIFIER_ALT, MODIFIER_ALT},
        {"alt repeats", GLFW_KEY_RIGHT_ALT, GLFW_REPEAT, GLFW_MOD_ALT, MODIFIER_ALT, MODIFIER_ALT},
        {"a modifier reported as held at once", GLFW_KEY_LEFT_SHIFT, GLFW_PRESS, GLFW_MOD_SHIFT, 0, MODIFIER_SHIFT},
        {"a letter takes what GLFW says", GLFW_KEY_A, GLFW_PRESS, GLFW_MOD_CONTROL, MODIFIER_SHIFT, MODIFIER_CONTROL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window_State w = {};
        w.modifiers = c.held_before;
        // The event gets GLFW's mods translated as they are, while w.modifiers is corrected for a
        // modifier key. A left-control press with mods 0 sets CONTROL, and a shift release with
        // SHIFT|ALT leaves ALT.
        window_handle_key(&w, c.key, c.action, c.mods, nullptr);
        EXPECT_EQ(w.modifiers, c.held_after);
        ASSERT_EQ(w.event_count, 1);
        EXPECT_EQ(w.events[0].modifiers, window_modifiers_from_glfw(c.mods));
    }

    // After Ctrl was pressed and let go, a plain click is a plain click, and typing is plain.
    Window_State w = {};
    window_handle_key(&w, GLFW_KEY_LEFT_CONTROL, GLFW_PRESS, 0, nullptr);
    // This release clears CONTROL from the held set, although its own event still carries CONTROL
    // from GLFW's mods.
    window_handle_key(&w, GLFW_KEY_LEFT_CONTROL, GLFW_RELEASE, GLFW_MOD_CONTROL, nullptr);
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0, 1000);
    window_handle_character(&w, 'x');
    // Super is dropped here as it is for keys, so the right press carries only SHIFT.
    window_handle_mouse_button(&w, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, GLFW_MOD_SHIFT | GLFW_MOD_SUPER, 2000);
    const u8 M = WINDOW_EVENT_MOUSE_BUTTON;
    expect_events(w, {{WINDOW_EVENT_KEY_DOWN, GLFW_KEY_LEFT_CONTROL, 0},
                      {WINDOW_EVENT_KEY_UP, GLFW_KEY_LEFT_CONTROL, MODIFIER_CONTROL},
                      {M, MOUSE_LEFT_PRESS, 0},
                      {WINDOW_EVENT_CHARACTER, 'x', 0},
                      {M, MOUSE_RIGHT_PRESS, MODIFIER_SHIFT}});
}

// Notches one way in a row are one event (a touchpad's fractions add up to whole pixels);
// a turn the other way, or anything between, starts another.
TEST(WindowEvents, ScrollNotchesBecomeSignedAmounts) {
    Window_State w = {};
    // Positive offsets become negative amounts at 100 per notch, so 1.0 and 0.25 merge into -125.
    // The -2.5 turns the other way and starts a new event of 250.
    window_handle_scroll(&w, 1.0);
    window_handle_scroll(&w, 0.25);
    window_handle_scroll(&w, -2.5);
    window_handle_character(&w, 'x');
    // The character at events[2] breaks the run, so this notch is a separate event of 100 and is
    // not added to the 250.
    window_handle_scroll(&w, -1.0);
    ASSERT_EQ(w.event_count, 4);
    EXPECT_EQ(w.events[0].kind, WINDOW_EVENT_SCROLL);
    EXPECT_FLOAT_EQ(w.events[0].scroll, -125.0f);
    EXPECT_FLOAT_EQ(w.events[1].scroll, 250.0f);
    EXPECT_FLOAT_EQ(w.events[3].scroll, 100.0f);
}

// A burst of input must not cost the user's close request, the new window size or the
// Escape that cancels input held behind a wait.
TEST(WindowEvents, AFullQueueKeepsResizeCloseAndAnEscape) {
    Window_State w = {};
    // Ordinary input stops at input_limit, which leaves room for the slots reserved for window
    // changes and for Escape.
    for (int i = 0; i < 2 * WINDOW_EVENT_CAPACITY; i++) window_handle_key(&w, GLFW_KEY_X, GLFW_PRESS, 0, "x");
    const u32 input_limit = WINDOW_EVENT_CAPACITY - WINDOW_EVENTS_KEPT_FOR_CHANGES - WINDOW_EVENTS_KEPT_FOR_ESCAPE;
    EXPECT_EQ(w.event_count, input_limit);
    EXPECT_TRUE(window_input_is_full(&w));
    // The scroll and the Escape release are both refused, since only an Escape press may use the
    // Escape slot.
    window_handle_scroll(&w, 1);
    window_handle_key(&w, GLFW_KEY_ESCAPE, GLFW_RELEASE, 0, nullptr);
    EXPECT_EQ(w.event_count, input_limit) << "only an Escape press takes the slot kept for it";
    window_handle_key(&w, GLFW_KEY_ESCAPE, GLFW_PRESS, 0, nullptr);
    window_handle_key(&w, GLFW_KEY_ESCAPE, GLFW_PRESS, 0, nullptr);
    // The second Escape press is refused once the Escape slot is used.
    ASSERT_EQ(w.event_count, WINDOW_EVENT_CAPACITY - WINDOW_EVENTS_KEPT_FOR_CHANGES);
    EXPECT_EQ(w.events[input_limit].kind, WINDOW_EVENT_KEY_DOWN);
    EXPECT_EQ(w.events[input_limit].code, (u32)GLFW_KEY_ESCAPE);

    window_handle_resize(&w, 640, 480);
    // The second resize rewrites the queued resize event instead of adding one. Likewise the
    // second close request adds nothing, so the two change events exactly fill the reserved slots.
    window_handle_resize(&w, 1024, 700);
    window_push_window_change(&w, WINDOW_CLOSE_REQUESTED);
    window_push_window_change(&w, WINDOW_CLOSE_REQUESTED);
    ASSERT_EQ(w.event_count, WINDOW_EVENT_CAPACITY);
    EXPECT_EQ(w.width, 1024u);
    EXPECT_EQ(w.height, 700u);
    const Window_Event& resized = w.events[WINDOW_EVENT_CAPACITY - 2];
    const Window_Event& closed = w.events[WINDOW_EVENT_CAPACITY - 1];
    EXPECT_EQ(resized.kind, WINDOW_EVENT_WINDOW_CHANGE);
    EXPECT_EQ(resized.changes, WINDOW_RESIZED);
    EXPECT_EQ(closed.kind, WINDOW_EVENT_WINDOW_CHANGE);
    EXPECT_EQ(closed.changes, WINDOW_CLOSE_REQUESTED);

    EXPECT_EQ(resized.width, 1024);
    EXPECT_EQ(resized.height, 700);

    // resized is a reference into w.events, so it shows the in-place rewrite of the last queued
    // resize even with the queue full.
    window_handle_resize(&w, 10, 20);  // no room: the last resize queued takes the size
    EXPECT_EQ(w.width, 10u);
    EXPECT_EQ(w.event_count, WINDOW_EVENT_CAPACITY);
    EXPECT_EQ(resized.width, 10);
    EXPECT_EQ(resized.height, 20);
    // What the queue refused is counted, for the frame to say so.
    EXPECT_EQ(w.dropped_input, (u32)(2 * WINDOW_EVENT_CAPACITY - input_limit + 3));
}
