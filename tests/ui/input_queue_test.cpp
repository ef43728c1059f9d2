// The window's queue as the frames move it, and the double-click memory: two presses pair by
// the window system's times and places, on one screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/input_queue.h"

namespace {

// A key-down whose code is the character itself, so spell can read it back.
Window_Event key(char c) {
    Window_Event e = {};
    e.kind = WINDOW_EVENT_KEY_DOWN;
    e.code = (u32)c;
    return e;
}

// A left press carrying the two things double-click pairing compares: the pointer's place and the
// window system's time in milliseconds.
Window_Event press_at(f32 x, f32 y, u32 time) {
    Window_Event e = {};
    e.kind = WINDOW_EVENT_MOUSE_BUTTON;
    e.buttons = MOUSE_LEFT_PRESS;
    e.has_pointer = 1;
    e.pointer_x = x;
    e.pointer_y = y;
    e.time = time;
    return e;
}

// Reads a queue back as text: each key-down gives its character, and any other kind of event gives
// '?'.
std::string spell(const Window_Event* events, u32 count) {
    std::string out;
    for (u32 i = 0; i < count; i++) out += events[i].kind == WINDOW_EVENT_KEY_DOWN ? (char)events[i].code : '?';
    return out;
}

}  // namespace

TEST(InputQueue, KeepDropPutBackAndInsert) {
    static Window_State w;
    w = {};
    for (char c : std::string("abcd")) w.events[w.event_count++] = key(c);
    w.kept_events[w.kept_event_count++] = key('z');  // kept by the frame already: it came later
    // Events from index 2 onward move to the front of the kept queue, ahead of what was kept
    // before. So 'abcd' with 'z' kept gives 'ab' in the frame and 'cdz' kept.
    keep_input_from(&w, 2);
    EXPECT_EQ(spell(w.events, w.event_count), "ab");
    EXPECT_EQ(spell(w.kept_events, w.kept_event_count), "cdz");
    // Takes the kept 'd' out, leaving 'cz'.
    drop_kept_input(&w, 1, 2);
    EXPECT_EQ(spell(w.kept_events, w.kept_event_count), "cz");
    Window_Event front[2] = {key('x'), key('y')};
    ASSERT_TRUE(put_input_back_at_front(&w, front, 2));
    EXPECT_EQ(spell(w.kept_events, w.kept_event_count), "xycz");
    Window_Event m = key('m');
    // Puts 'm' into the frame's own queue at index 1, between 'a' and 'b'.
    ASSERT_TRUE(insert_frame_input(&w, 1, &m));
    EXPECT_EQ(spell(w.events, w.event_count), "amb");

    // No room: nothing is put back, and what the kept queue cannot hold is counted.
    w.kept_event_count = WINDOW_EVENT_CAPACITY - 1;
    EXPECT_FALSE(put_input_back_at_front(&w, front, 2));
    EXPECT_EQ(w.kept_event_count, WINDOW_EVENT_CAPACITY - 1);
    // All three frame events are kept with only one slot free. The frame's events go in front and
    // fill the queue, and the two kept events that no longer fit are counted in dropped_input.
    keep_input_from(&w, 0);
    EXPECT_EQ(w.kept_event_count, WINDOW_EVENT_CAPACITY);
    EXPECT_EQ(w.dropped_input, 2u) << "the newest kept input made room for the frame's own";
    EXPECT_EQ(spell(w.kept_events, 3), "amb");
}

TEST(InputQueue, TwoPressesMakeADoubleClickByTheWindowSystemsTimesOnOneScreen) {
    struct Case {
        const char* name;
        Window_Event first;
        u64 first_screen;
        Window_Event second;
        u64 second_screen;
        bool double_click;
    };
    const f32 P = DOUBLE_CLICK_PIXELS;
    // Presses pair when they come less than 200 ms apart by the window system's clock, compared by
    // unsigned difference. Across the wrap, 0xFFFFFFC0 to 0x40 is 128 ms. A time of 0 counts as
    // unknown. The press must also be on the same screen and within DOUBLE_CLICK_PIXELS along each
    // axis; one pixel more does not pair.
    const Case cases[] = {
        {"150 ms at one place", press_at(100, 100, 5000), 1, press_at(100, 100, 5150), 1, true},
        {"199 ms", press_at(100, 100, 5000), 1, press_at(100, 100, 5199), 1, true},
        {"200 ms", press_at(100, 100, 5000), 1, press_at(100, 100, 5200), 1, false},
        {"250 ms, whenever they were read", press_at(100, 100, 5000), 1, press_at(100, 100, 5250), 1, false},
        {"across the clock's wrap", press_at(100, 100, 0xFFFFFFC0u), 1, press_at(100, 100, 0x40), 1, true},
        {"the second before the first", press_at(100, 100, 5150), 1, press_at(100, 100, 5000), 1, false},
        {"a time unknown", press_at(100, 100, 0), 1, press_at(100, 100, 50), 1, false},
        {"a few pixels apart", press_at(100, 100, 5000), 1, press_at(100 + P, 100 - P, 5050), 1, true},
        {"a tab and then a word", press_at(100, 10, 5000), 1, press_at(300, 200, 5050), 1, false},
        {"just too far across", press_at(100, 100, 5000), 1, press_at(100 + P + 1, 100, 5050), 1, false},
        {"just too far down", press_at(100, 100, 5000), 1, press_at(100, 100 + P + 1, 5050), 1, false},
        {"the screen changed between them", press_at(100, 100, 5000), 1, press_at(100, 100, 5050), 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first press and its screen are remembered; the second is then measured against them.
        remember_left_press(&c.first, c.first_screen);
        EXPECT_EQ(left_press_makes_double_click(&c.second, c.second_screen), c.double_click);
    }

    // A forgotten press, or one of another button between, pairs with nothing; the frame's
    // press is followed by the double click where it pairs.
    static Window_State w;
    w = {};
    Window_Event first = press_at(10, 10, 7000), second = press_at(10, 10, 7100), taken;
    remember_left_press(&first, 1);
    forget_left_press();
    EXPECT_FALSE(left_press_makes_double_click(&second, 1));
    remember_left_press(&first, 1);
    w.events[w.event_count++] = second;
    w.events[w.event_count++] = key('k');
    // The frame's left press pairs with the remembered one, so a double-click event is put in
    // right after it. The queue grows from 2 to 3 events, and the pairing press is copied into
    // taken.
    ASSERT_TRUE(pair_frame_left_press(&w, 1, &taken));
    ASSERT_EQ(w.event_count, 3);
    EXPECT_EQ(w.events[1].buttons, (u32)MOUSE_DOUBLE_CLICK);
    EXPECT_EQ(taken.time, 7100u);
    Window_Event right = second;
    right.buttons = MOUSE_RIGHT_PRESS;
    w.event_count = 0;
    w.events[w.event_count++] = right;
    // A right press in the frame pairs with nothing and also clears the remembered left press, so
    // the second left press no longer pairs.
    EXPECT_FALSE(pair_frame_left_press(&w, 1, &taken));
    EXPECT_FALSE(left_press_makes_double_click(&second, 1)) << "a right press came between";
}
