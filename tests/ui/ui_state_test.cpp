// Element ids, layers, the taking of queued mouse events and the widgets' input rules,
// driven through a window record of our own, without a window or a renderer.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <vector>

#include "ui/ui_state.h"
#include "ui/widgets.h"

namespace {

// A button event with no pointer place. The tests below write the masks as numbers: 1 left press,
// 2 left release, 4 double click, 8 right press.
Window_Event mouse_event(u32 buttons) {
    Window_Event e = {};
    e.kind = WINDOW_EVENT_MOUSE_BUTTON;
    e.buttons = buttons;
    return e;
}

// A button event that knows where the pointer was.
Window_Event mouse_event_at(u32 buttons, f32 x, f32 y) {
    Window_Event e = mouse_event(buttons);
    e.has_pointer = true;
    e.pointer_x = x;
    e.pointer_y = y;
    return e;
}

// A wheel event; its amount is added up by ui_gather_scroll and moves a scroll bar's scroll.
Window_Event scroll_event(f32 amount) {
    Window_Event e = {};
    e.kind = WINDOW_EVENT_SCROLL;
    e.scroll = amount;
    return e;
}

// A key-down event, used where a queue needs something that is not a mouse event.
Window_Event key_event(u32 code) {
    Window_Event e = {};
    e.kind = WINDOW_EVENT_KEY_DOWN;
    e.code = code;
    return e;
}

// A fresh window record with the given queue, focus on layer 0, nothing held.
struct UiState : ::testing::Test {
    // Each test's own window record; the UI reaches it through ui_window, set in SetUp.
    Window_State w = {};

    // The static flag outlives each suite, so init_ui_elements runs once per process. This matters
    // because UiScrollBar inherits this hook and would otherwise run it a second time.
    static void SetUpTestSuite() {
        static b8 ready = false;  // the memory itself is set up by the test environment
        if (!ready) init_ui_elements();
        ready = true;
    }

    // Points the UI at this test's record and resets the globals a frame reads. delta_time 16
    // stands for one frame's time; the fade test shows it is counted in milliseconds.
    void SetUp() override {
        memset(&w, 0, sizeof(w));
        ui_window = &w;
        ui_flags = 0;
        ui_layer_in_focus = 0;
        ui_current_cursor_type = UI_CURSOR_NONE;
        delta_time = 16;
    }
    // Clears ui_window so that no later code reaches the record, which is gone once the fixture
    // is.
    void TearDown() override { ui_window = nullptr; }

    // Replaces the whole queue rather than appending to it.
    void queue(std::initializer_list<Window_Event> events) {
        w.event_count = 0;
        for (const Window_Event& e : events) w.events[w.event_count++] = e;
    }
    void begin_frame(v2 mouse, std::initializer_list<Window_Event> events) {
        queue(events);
        ui_begin_frame_with_mouse(mouse);
    }
    // Reads the queue back as button masks, with 0 for any event that is not a button, so it can
    // be compared with vectors such as {0, 2, 1, 4}.
    std::vector<u32> queued_buttons() {
        std::vector<u32> out;
        for (u32 i = 0; i < w.event_count; i++) out.push_back(w.events[i].kind == WINDOW_EVENT_MOUSE_BUTTON ? w.events[i].buttons : 0);
        return out;
    }
};

// Each test makes its own keys, so elements left by other tests never match.
Ui_Element_Id test_id(const char* key, u32 index = 0) {
    return make_ui_element_id(index, key, strlen(key));
}

}  // namespace

//~ Ids

TEST_F(UiState, IdsUseTheWholeKeyAndTheIndex) {
    struct Case {
        const char* name;
        const char* key_a; u32 len_a; u32 index_a;
        const char* key_b; u32 len_b; u32 index_b;
        bool same;
    };
    // The length can be shorter than the text. 'i4\0\0' read as 2 and as 4 octets gives two
    // different ids, so trailing zeros are part of the key. The prefix case reads 5 of the 8
    // octets.
    static const Case cases[] = {
        {"same key and index", "ids1", 4, 7, "ids1", 4, 7, true},
        {"other index", "ids2", 4, 7, "ids2", 4, 8, false},
        {"keys share their first four octets", "ids3/left", 9, 0, "ids3/right", 10, 0, false},
        {"a key and that key padded with zeros", "i4\0\0", 2, 0, "i4\0\0", 4, 0, false},
        {"a key and its own prefix", "ids5long", 8, 0, "ids5long", 5, 0, false},
        {"long keys differing only at the end", "ids6-a-rather-long-key-of-a-view-A", 34, 1,
                                                "ids6-a-rather-long-key-of-a-view-B", 34, 1, false},
        {"empty keys", "", 0, 4242, "", 0, 4242, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lookups use the same kind, so only the id decides whether they meet.
        Ui_Element* a = get_or_add_ui_element(make_ui_element_id(c.index_a, c.key_a, c.len_a), UI_ELEMENT_SCROLL_BAR);
        Ui_Element* b = get_or_add_ui_element(make_ui_element_id(c.index_b, c.key_b, c.len_b), UI_ELEMENT_SCROLL_BAR);
        EXPECT_EQ(a == b, c.same);
    }
}

TEST_F(UiState, ElementKeepsItsOwnCopyOfTheKey) {
    char key[8] = "tmpk";
    Ui_Element* a = get_or_add_ui_element(make_ui_element_id(1, key, 4), UI_ELEMENT_CHECK_BOX);
    memcpy(key, "XXXX", 4);  // the caller's text dies or changes after the call
    // The element must hold its own copy of the key. If it kept only the caller's pointer, the
    // overwritten text would still find it.
    EXPECT_NE(get_or_add_ui_element(make_ui_element_id(1, key, 4), UI_ELEMENT_CHECK_BOX), a);
    EXPECT_EQ(get_or_add_ui_element(make_ui_element_id(1, "tmpk", 4), UI_ELEMENT_CHECK_BOX), a);
}

TEST_F(UiState, OneElementPerIdAndKind) {
    Ui_Element* bar = get_or_add_ui_element(test_id("kind"), UI_ELEMENT_SCROLL_BAR);
    // is_new is 1 on the lookup that creates the element.
    EXPECT_EQ(bar->is_new, 1);
    EXPECT_EQ(bar->kind, UI_ELEMENT_SCROLL_BAR);
    // The same id with another kind gives a second element.
    Ui_Element* box = get_or_add_ui_element(test_id("kind"), UI_ELEMENT_CHECK_BOX);
    EXPECT_NE(box, bar);
    EXPECT_EQ(box->is_new, 1);
    EXPECT_EQ(get_or_add_ui_element(test_id("kind"), UI_ELEMENT_SCROLL_BAR), bar);
    // is_new drops to 0 on a later lookup of the same id and kind; new fields start at zero.
    EXPECT_EQ(bar->is_new, 0);
    EXPECT_EQ(bar->scroll, 0);
    EXPECT_EQ(box->is_on, 0);
}

TEST_F(UiState, PointerStaysValidWhileTheFrameAddsElements) {
    Ui_Element* first = get_or_add_ui_element(test_id("stab"), UI_ELEMENT_SCROLL_BAR);
    f32* scroll = &first->scroll;
    // A thousand more elements are added, so the store must grow. The earlier pointer must still
    // reach the same element, which the write through it and the lookup after it show.
    for (u32 i = 0; i < 1000; i++) get_or_add_ui_element(test_id("many", i), UI_ELEMENT_CHECK_BOX);
    *scroll = 123;
    EXPECT_EQ(get_or_add_ui_element(test_id("stab"), UI_ELEMENT_SCROLL_BAR)->scroll, 123);
    EXPECT_EQ(get_or_add_ui_element(test_id("many", 999), UI_ELEMENT_CHECK_BOX)->is_new, 0);
}

//~ Layers and the taking of mouse events

enum Consumer { MOUSE_EVENT, MOUSE_EVENT_ANYWAY, LEFT_CLICK, LEFT_CLICK_ANYWAY, DOUBLE_CLICK };

// Maps each case's consumer to its UI call; only the two mouse-event consumers use the mask. The
// final return is reached only by a value outside the enum.
static b8 consume(Consumer c, u32 mask) {
    switch (c) {
        case MOUSE_EVENT: return ui_consume_mouse_event(mask);
        case MOUSE_EVENT_ANYWAY: return ui_consume_mouse_event_no_matter_what(mask);
        case LEFT_CLICK: return ui_consume_left_click();
        case LEFT_CLICK_ANYWAY: return ui_consume_left_click_no_matter_what();
        case DOUBLE_CLICK: return ui_consume_double_click();
    }
    return false;
}

TEST_F(UiState, ConsumingFollowsTheLayerInFocus) {
    struct Case {
        const char* name;
        u8 current_layer, focus;
        Consumer consumer;
        u32 mask;
        bool taken;
        std::vector<u32> left;  // buttons of the events left in the queue (0 for other kinds)
        bool keeps_running;
    };
    // The queue of every case: a key, left press, left release, left press, double click.
    static const Case cases[] = {
        {"mask meets the first press", 0, 0, MOUSE_EVENT, MOUSE_LEFT_PRESS, true, {0, 2, 1, 4}, false},
        {"mask meets the release first", 0, 0, MOUSE_EVENT, MOUSE_LEFT_PRESS | MOUSE_LEFT_RELEASE, true, {0, 2, 1, 4}, false},
        {"no event meets the mask", 0, 0, MOUSE_EVENT, 8, false, {0, 1, 2, 1, 4}, false},
        {"layer without focus", 1, 0, MOUSE_EVENT, MOUSE_LEFT_PRESS, false, {0, 1, 2, 1, 4}, false},
        {"layer without focus, anyway", 1, 0, MOUSE_EVENT_ANYWAY, MOUSE_LEFT_PRESS, true, {0, 2, 1, 4}, false},
        {"focus on a higher layer", 2, 2, LEFT_CLICK, 0, true, {0, 2, 1, 4}, true},
        {"left click without focus", 0, 1, LEFT_CLICK, 0, false, {0, 1, 2, 1, 4}, false},
        {"left click anyway", 0, 1, LEFT_CLICK_ANYWAY, 0, true, {0, 2, 1, 4}, true},
        {"double click", 0, 0, DOUBLE_CLICK, 0, true, {0, 1, 2, 1}, true},
        {"double click without focus", 3, 0, DOUBLE_CLICK, 0, false, {0, 1, 2, 1, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts a fresh frame with the same five events, so what one case consumes does
        // not affect the next.
        begin_frame({0, 0}, {key_event(65), mouse_event(1), mouse_event(2), mouse_event(1), mouse_event(4)});
        ui_current_layer = c.current_layer;
        ui_layer_in_focus = c.focus;
        // Only the first event that matches is removed, and a refused call leaves all five in
        // place. The _no_matter_what forms take events regardless of focus. Taking a left click or
        // a double click sets UI_KEEP_RUNNING; the plain mask consumers do not, in these cases.
        EXPECT_EQ(consume(c.consumer, c.mask), c.taken);
        EXPECT_EQ(queued_buttons(), c.left);
        EXPECT_EQ((ui_flags & UI_KEEP_RUNNING) != 0, c.keeps_running);
    }
}

TEST_F(UiState, OneClickServesOneWidget) {
    begin_frame({0, 0}, {mouse_event(1)});
    EXPECT_TRUE(ui_consume_left_click());
    // The first call removes the only press, so a second widget in the same frame gets nothing.
    EXPECT_FALSE(ui_consume_left_click());
    EXPECT_EQ(w.event_count, 0);
}

TEST_F(UiState, LeftButtonHeldAcrossFrames) {
    struct Case { const char* name; bool held_before; std::vector<u32> buttons; bool held_after; };
    static const Case cases[] = {
        {"press", false, {1}, true},
        {"press and release in one frame", false, {1, 2}, false},
        {"release", true, {2}, false},
        {"nothing keeps it held", true, {}, true},
        {"nothing keeps it released", false, {}, false},
        {"release and press again", true, {2, 1}, true},
        {"a double click is not a press", false, {4}, false},
        {"right press", false, {8}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // UI_KEEP_RUNNING is set beforehand so the test can see that a frame's start clears it.
        ui_flags = (c.held_before ? UI_LEFT_BUTTON_HELD : 0) | UI_KEEP_RUNNING;
        queue({});
        for (u32 b : c.buttons) w.events[w.event_count++] = mouse_event(b);
        // Set to non-zero values so the test can see that the frame's start resets them.
        ui_current_layer = 5;
        ui_cursor_was_set_this_frame = 1;
        ui_begin_frame_with_mouse({3, 4});
        // Held follows the last left press or release in the queue, so release then press leaves
        // the button held. A double click (4) or a right press (8) leaves it as it was, and so
        // does an empty queue.
        EXPECT_EQ((ui_flags & UI_LEFT_BUTTON_HELD) != 0, c.held_after);
        EXPECT_EQ(ui_flags & UI_KEEP_RUNNING, 0);
        EXPECT_EQ(ui_current_layer, 0);
        EXPECT_EQ(ui_cursor_was_set_this_frame, 0);
        EXPECT_EQ(ui_mouse_position.x, 3);
        EXPECT_EQ(w.event_count, c.buttons.size());  // nothing is taken at the start of a frame
    }
}

// The frame's events (its share, cut by the shell) move the pointer: it stands where the
// last of them that knows a place was made, else where the frame found it.
TEST_F(UiState, ThePointerStandsWhereTheFramesLastPlacedEventLeftIt) {
    const u32 PRESS = MOUSE_LEFT_PRESS, RELEASE = MOUSE_LEFT_RELEASE;
    Window_Event move = {};
    move.kind = WINDOW_EVENT_POINTER_MOVE;
    move.has_pointer = true;
    move.pointer_x = 40;
    move.pointer_y = 50;
    struct Case {
        const char* name;
        std::vector<Window_Event> queue;
        v2 place;
        bool held;
    };
    const Case cases[] = {
        {"a press where the pointer was", {mouse_event_at(PRESS, 5, 6)}, {5, 6}, true},
        {"a move, then a press there", {move, mouse_event_at(PRESS, 40, 50)}, {40, 50}, true},
        {"a move alone", {key_event('A'), move}, {40, 50}, false},
        {"a click at one place", {mouse_event_at(PRESS, 5, 6), mouse_event_at(RELEASE, 5, 6)}, {5, 6}, false},
        {"events that know no place leave it where it was", {mouse_event(PRESS), mouse_event(RELEASE)}, {7, 8}, false},
        {"no pointer event: where it was", {key_event('A')}, {7, 8}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_flags = 0;
        w.event_count = 0;
        w.kept_event_count = 0;
        for (const Window_Event& e : c.queue) w.events[w.event_count++] = e;
        // The frame is handed 7,8 as its place; events without has_pointer leave the pointer
        // there.
        ui_begin_frame_with_mouse({7, 8});
        EXPECT_EQ(ui_mouse_position.x, c.place.x);
        EXPECT_EQ(ui_mouse_position.y, c.place.y);
        EXPECT_EQ((ui_flags & UI_LEFT_BUTTON_HELD) != 0, c.held);
        EXPECT_EQ(w.event_count, c.queue.size()) << "nothing is taken at the start of a frame";
    }
}

// What a frame cannot take yet waits for the next one: after the events the frame's own
// start left it, in order, and the button is held as what stays in the frame says.
TEST_F(UiState, EventsKeptForTheNextFrameFollowInOrder) {
    const u32 PRESS = MOUSE_LEFT_PRESS, RELEASE = MOUSE_LEFT_RELEASE;
    Window_Event resize = {};
    resize.kind = WINDOW_EVENT_WINDOW_CHANGE;
    resize.changes = WINDOW_RESIZED;
    // p a press, r a release, # a resize, a letter its key.
    auto spell = [](const Window_Event* events, u32 count) {
        std::string text;
        for (u32 i = 0; i < count; i++) {
            const Window_Event& e = events[i];
            if (e.kind == WINDOW_EVENT_KEY_DOWN) text += (char)e.code;
            else if (e.kind == WINDOW_EVENT_WINDOW_CHANGE) text += '#';
            else text += e.buttons == MOUSE_LEFT_PRESS ? 'p' : 'r';
        }
        return text;
    };
    struct Case {
        const char* name;
        bool held_before;
        std::vector<Window_Event> queue;
        u32 index;
        const char* stays;      // in this frame
        const char* next;       // the next frame's queue
        bool held;
        bool another_at_once;
    };
    // index is the first queue position handed to the next frame, so stays is what lies before it.
    const Case cases[] = {
        {"a press kept back", false, {key_event('A'), mouse_event(PRESS), key_event('B')}, 1, "A", "pB", false, true},
        {"a release kept back keeps the button held", true, {key_event('A'), mouse_event(RELEASE)}, 1, "A", "r", true, true},
        {"a press stays, its release waits", false, {mouse_event(PRESS), key_event('A'), mouse_event(RELEASE)}, 1, "p",
         "Ar", true, true},
        {"a resize waits in its place", false, {key_event('A'), resize, key_event('B')}, 1, "A", "#B", false, true},
        {"ahead of what the frame's start left",
         false,
         {mouse_event_at(PRESS, 5, 6), key_event('A'), mouse_event_at(RELEASE, 80, 6), key_event('B')},
         1,
         "p",
         "ArB",
         true,
         true},
        {"nothing past the queue", false, {key_event('A')}, 1, "A", "", false, false},
        {"a press kept back lends the frame no place", false, {mouse_event_at(PRESS, 1, 2)}, 0, "", "p", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui_flags = c.held_before ? UI_LEFT_BUTTON_HELD : 0;
        w.event_count = 0;
        w.kept_event_count = 0;
        for (const Window_Event& e : c.queue) w.events[w.event_count++] = e;
        ui_begin_frame_with_mouse({5, 6});
        // Cleared after the frame's start, so the flag read below comes only from keeping events.
        ui_flags &= (u8)~UI_KEEP_RUNNING;
        // Cuts the queue at index: the events from there on wait for the next frame, and
        // UI_KEEP_RUNNING asks for that frame at once when any were kept.
        ui_keep_events_for_next_frame(c.index);
        EXPECT_EQ(spell(w.events, w.event_count), c.stays);
        if (c.stays[0] != 'p') EXPECT_EQ(ui_mouse_position.x, 5) << "the place of what stays, else the frame's own";
        // Held is recomputed from what stays in the frame. A release that waits leaves the button
        // held, and a press that waits does not make it held.
        EXPECT_EQ((ui_flags & UI_LEFT_BUTTON_HELD) != 0, c.held);
        EXPECT_EQ((ui_flags & UI_KEEP_RUNNING) != 0, c.another_at_once);
        // Starts the next frame's queue from what was kept.
        window_start_events(&w);
        EXPECT_EQ(spell(w.events, w.event_count), c.next);
    }
}

TEST_F(UiState, ScrollIsGatheredOnTheLayerInFocusOnly) {
    // The scroll amounts are summed and left in the queue: 100 + -30.5 = 69.5, the same again on a
    // second call.
    begin_frame({0, 0}, {scroll_event(100), mouse_event(1), scroll_event(-30.5f)});
    EXPECT_FLOAT_EQ(ui_gather_scroll(), 69.5f);
    EXPECT_FLOAT_EQ(ui_gather_scroll(), 69.5f);  // every scroll view of the layer sees it
    ui_current_layer = 1;
    EXPECT_EQ(ui_gather_scroll(), 0);
    EXPECT_EQ(w.event_count, 3);
}

TEST_F(UiState, FirstCursorChoiceOfTheFrameWins) {
    begin_frame({0, 0}, {});
    ui_current_layer = 1;  // focus is on layer 0
    // On a layer without focus, a choice that is not forced is ignored and does not mark the
    // frame.
    ui_set_cursor(UI_CURSOR_IBEAM, false);
    EXPECT_EQ(ui_cursor_was_set_this_frame, 0);
    // Passing true makes the choice count even on a layer without focus.
    ui_set_cursor(UI_CURSOR_HAND, true);
    EXPECT_EQ(ui_current_cursor_type, UI_CURSOR_HAND);
    ui_current_layer = 0;
    // Once a cursor has been set in this frame, a later choice, even on the focused layer, does
    // not replace it.
    ui_set_cursor(UI_CURSOR_IBEAM, false);
    EXPECT_EQ(ui_current_cursor_type, UI_CURSOR_HAND);

    // A new frame clears the mark, so the first choice wins again, even UI_CURSOR_NONE.
    ui_begin_frame_with_mouse({0, 0});
    ui_set_cursor(UI_CURSOR_NONE, false);
    EXPECT_EQ(ui_current_cursor_type, UI_CURSOR_NONE);
    EXPECT_EQ(ui_cursor_was_set_this_frame, 1);
}

TEST(UiEdgeCursor, ResizeCursorsNearTheEdges) {
    struct Case { const char* name; v2 mouse; u8 expected; };
    static const Case cases[] = {
        {"middle", {400, 300}, UI_CURSOR_ARROW},
        {"5 px from the left", {5, 300}, UI_CURSOR_HORIZONTAL_RESIZE},
        {"5 px from the right", {795, 300}, UI_CURSOR_HORIZONTAL_RESIZE},
        {"15 px from the right", {785, 300}, UI_CURSOR_ARROW},
        {"5 px from the top", {400, 5}, UI_CURSOR_VERTICAL_RESIZE},
        {"5 px from the bottom", {400, 595}, UI_CURSOR_VERTICAL_RESIZE},
        {"15 px from the bottom", {400, 585}, UI_CURSOR_ARROW},
        {"a corner takes the horizontal cursor", {2, 598}, UI_CURSOR_HORIZONTAL_RESIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In an 800 by 600 window, 5 px from an edge gives a resize cursor and 15 px does not.
        // Near two edges at once, the horizontal cursor is chosen.
        EXPECT_EQ(ui_edge_cursor_type(c.mouse, {800, 600}), c.expected);
    }
}

//~ Scroll bar

namespace {

// The view of these cases: x 0 to 100, y 50 to 250 (200 high), bar 10 wide at x 90.
const v2 VIEW_TL = {0, 50}, VIEW_BR = {100, 250};

// What one frame of the bar yields: whether it is shown and where its thumb lies.
struct Bar_Frame {
    b8 shown;
    Ui_Scroll_Bar_Thumb thumb;
};

}  // namespace

// bar lives across the frames of one test, just as a widget's element would.
struct UiScrollBar : UiState {
    Ui_Element bar = {};
    // Runs one frame with the given queue and updates the bar at a width of 10. Passing enabled as
    // false checks that the bar then does nothing.
    Bar_Frame frame(v2 mouse, std::initializer_list<Window_Event> events, f32 content, b8 enabled = true) {
        begin_frame(mouse, events);
        Bar_Frame f = {};
        f.shown = ui_update_scroll_bar(&bar, enabled, VIEW_TL, VIEW_BR, content, 10, mouse, &f.thumb);
        return f;
    }
};

TEST_F(UiScrollBar, Geometry) {
    struct Case { const char* name; f32 content, view_bottom, scroll_before; bool shown; f32 scroll, thumb_top, thumb_height; };
    // The thumb's height is view × view / content, at least 10 px and at most the view: 200 × 200
    // / 400 = 100. Its top is the view top plus scroll / (content − view) of the free track: 50 +
    // 40 / 200 × 100 = 70. Scroll is clamped to 0 through content − view. A view of zero or
    // negative height keeps the scroll as it was.
    static const Case cases[] = {
        {"content as tall as the view", 200, 250, 40, false, 0, 0, 0},
        {"content shorter than the view", 100, 250, 40, false, 0, 0, 0},
        {"empty content", 0, 250, 40, false, 0, 0, 0},
        {"twice the view", 400, 250, 40, true, 40, 70, 100},
        {"scroll past the end is clamped", 400, 250, 1000, true, 200, 150, 100},
        {"negative scroll is raised", 400, 250, -5, true, 0, 50, 100},
        {"very long content keeps a 10 px thumb", 1e7f, 250, 0, true, 0, 50, 10},
        {"a 10 px thumb at the end stays inside the view", 1e7f, 250, 1e9f, true, 1e7f - 200, 240, 10},
        {"a view shorter than 10 px holds the whole thumb", 400, 55, 1000, true, 395, 50, 5},
        {"zero-height view keeps its place", 400, 50, 40, false, 40, 0, 0},
        {"inverted view keeps its place", 400, 10, 40, false, 40, 0, 0},
        {"NaN content", NAN, 250, 40, false, 0, 0, 0},
        {"NaN scroll becomes 0", 400, 250, NAN, true, 0, 50, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar = {};
        bar.scroll = c.scroll_before;
        begin_frame({-100, -100}, {});
        Ui_Scroll_Bar_Thumb thumb = {};
        // The mouse at -100,-100 is off the view, so neither hovering nor pressing plays a part.
        b8 shown = ui_update_scroll_bar(&bar, true, VIEW_TL, {100, c.view_bottom}, c.content, 10, {-100, -100}, &thumb);
        EXPECT_EQ(shown, c.shown);
        EXPECT_FLOAT_EQ(bar.scroll, c.scroll);
        // shown_width is the bar's width while the bar is shown, and 0 otherwise.
        EXPECT_EQ(bar.shown_width, c.shown ? 10 : 0);
        if (c.shown) {
            EXPECT_FLOAT_EQ(thumb.top, c.thumb_top);
            EXPECT_FLOAT_EQ(thumb.height, c.thumb_height);
            // The thumb sits at the view's right edge: 100 − 10 = 90.
            EXPECT_FLOAT_EQ(thumb.left, 90);
            EXPECT_FLOAT_EQ(thumb.width, 10);
        }
    }
}

// At every scroll position the thumb lies inside the view, and a drag moves it with the
// mouse, also where the 10 px minimum makes it taller than its share of the content.
TEST_F(UiScrollBar, TheThumbStaysInsideTheViewAndFollowsTheMouse) {
    for (f32 content : {400.0f, 2000.0f, 4000.0f, 1e5f, 1e7f}) {
        SCOPED_TRACE(content);
        // The largest scroll is content − view height.
        f32 largest = content - 200;
        for (int step = 0; step <= 100; step++) {
            bar = {};
            bar.scroll = largest * (f32)step / 100;
            Bar_Frame f = frame({-100, -100}, {}, content);
            ASSERT_TRUE(f.shown);
            ASSERT_GE(f.thumb.top, VIEW_TL.y) << "step " << step;
            ASSERT_LE(f.thumb.top + f.thumb.height, VIEW_BR.y + 0.01f) << "step " << step;
        }
        bar.scroll = largest;
        Bar_Frame at_end = frame({-100, -100}, {}, content);
        EXPECT_NEAR(at_end.thumb.top + at_end.thumb.height, VIEW_BR.y, 0.01f);  // the end reaches the bottom

        // Press on the thumb at the top and drag it 95 px down.
        bar = {};
        // x 95 lies on the bar at 90 to 100, and y 52 is on the thumb, which starts at 50 while
        // scroll is 0.
        Bar_Frame pressed = frame({95, 52}, {mouse_event(1)}, content);
        ASSERT_EQ(bar.dragging, 1);
        Bar_Frame dragged = frame({95, 52 + 95}, {}, content);
        // The thumb moves exactly as far as the mouse, at every content size.
        EXPECT_NEAR(dragged.thumb.top - pressed.thumb.top, 95, 0.01f);
    }
}

TEST_F(UiScrollBar, DisabledTouchesNothing) {
    bar.scroll = 30;
    bar.shown_width = 10;
    Bar_Frame f = frame({95, 60}, {mouse_event(1), scroll_event(100)}, 400, false);
    EXPECT_FALSE(f.shown);
    EXPECT_EQ(bar.scroll, 30);
    // A disabled bar reports zero width and takes neither the press nor the scroll; both stay
    // queued.
    EXPECT_EQ(bar.shown_width, 0);
    EXPECT_EQ(w.event_count, 2);
}

TEST_F(UiScrollBar, Wheel) {
    struct Case { const char* name; u8 layer; std::vector<f32> amounts; f32 scroll_before, scroll_after; bool keeps_running; };
    // Content 600 in the 200 view gives a largest scroll of 400. A move of less than one whole
    // unit changes nothing and asks for no further frame. 2.75 moves the bar by 2.
    static const Case cases[] = {
        {"three notches down", 0, {100, 100, 100}, 0, 300, true},
        {"clamped at the end", 0, {100, 100, 100, 100}, 0, 400, true},
        {"up past the start", 0, {-100}, 30, 0, true},
        {"less than one whole unit", 0, {0.4f, 0.4f}, 10, 10, false},
        {"fractions are truncated", 0, {2.75f}, 10, 12, true},
        {"layer without focus", 1, {100}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar = {};
        bar.scroll = c.scroll_before;
        queue({});
        for (f32 a : c.amounts) w.events[w.event_count++] = scroll_event(a);
        ui_begin_frame_with_mouse({-100, -100});
        ui_current_layer = c.layer;
        Ui_Scroll_Bar_Thumb thumb;
        ui_update_scroll_bar(&bar, true, VIEW_TL, VIEW_BR, 600, 10, {-100, -100}, &thumb);
        EXPECT_FLOAT_EQ(bar.scroll, c.scroll_after);
        EXPECT_EQ((ui_flags & UI_KEEP_RUNNING) != 0, c.keeps_running);
        EXPECT_EQ(w.event_count, c.amounts.size());  // scroll events stay for the other views
    }
}

TEST_F(UiScrollBar, Drag) {
    // Content 800 in a 200 view: thumb 50 high at y 50 while scroll is 0.
    Bar_Frame f = frame({95, 60}, {mouse_event(8), mouse_event(1)}, 800);
    ASSERT_TRUE(f.shown);
    EXPECT_EQ(bar.dragging, 1);
    EXPECT_EQ(bar.hovered, 1);
    // Only the left press was taken; the right press stays queued.
    EXPECT_EQ(queued_buttons(), std::vector<u32>{8});
    EXPECT_EQ(ui_current_cursor_type, UI_CURSOR_ARROW);

    // Held and moved 100 px down, off the thumb and off the bar: scroll follows by
    // 100 / view height x content height.
    f = frame({20, 160}, {scroll_event(100)}, 800);
    EXPECT_FLOAT_EQ(bar.scroll, 400);
    EXPECT_EQ(bar.dragging, 1);
    // The thumb is 50 high, so the free track is 150: 50 + 400 / 600 × 150 = 150.
    EXPECT_FLOAT_EQ(f.thumb.top, 150);  // the thumb is drawn where this frame's scroll puts it

    f = frame({20, 400}, {}, 800);
    // 340 px down would be 1360 of scroll, which is clamped to 800 − 200 = 600.
    EXPECT_FLOAT_EQ(bar.scroll, 600);  // clamped at the end

    f = frame({20, 100}, {mouse_event(2)}, 800);
    EXPECT_EQ(bar.dragging, 0);
    // The release ends the drag. With the mouse off the bar, the fade turns outward.
    EXPECT_EQ(bar.fade_direction, -1);
    EXPECT_FLOAT_EQ(bar.scroll, 600);  // the release frame does not move it

    f = frame({20, 100}, {}, 800);
    EXPECT_FLOAT_EQ(bar.scroll, 600);
}

TEST_F(UiScrollBar, PressesThatStartNoDrag) {
    struct Case { const char* name; v2 mouse; u8 layer; bool drags; };
    // With content 800, the thumb spans x 90 to 100 and y 50 to 100. Its edges and far corner
    // count as on it.
    static const Case cases[] = {
        {"on the track below the thumb", {95, 200}, 0, false},
        {"beside the bar", {85, 60}, 0, false},
        {"on the thumb's top edge", {95, 50}, 0, true},
        {"on the thumb's bottom right corner", {100, 100}, 0, true},
        {"on the thumb on a layer without focus", {95, 60}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar = {};
        begin_frame(c.mouse, {mouse_event(1)});
        ui_current_layer = c.layer;
        Ui_Scroll_Bar_Thumb thumb;
        ui_update_scroll_bar(&bar, true, VIEW_TL, VIEW_BR, 800, 10, c.mouse, &thumb);
        EXPECT_EQ(bar.dragging, c.drags);
        // A press that starts a drag is taken from the queue; one that does not stays for other
        // widgets.
        EXPECT_EQ(w.event_count, c.drags ? 0 : 1);
        EXPECT_EQ(bar.scroll, 0);
    }
}

TEST_F(UiScrollBar, Fade) {
    delta_time = 100;  // capped at 30 ms: 0.21 per frame
    // The mouse over the bar fades it in.
    frame({95, 60}, {}, 800);
    EXPECT_FLOAT_EQ(bar.fade, 0.21f);
    EXPECT_NE(ui_flags & UI_KEEP_RUNNING, 0);  // a fade that has begun runs on without input
    for (int i = 0; i < 4; i++) frame({95, 60}, {}, 800);
    // Five steps of 0.21 are capped at 1. Once the fade has ended, no further frame is asked for.
    EXPECT_FLOAT_EQ(bar.fade, 1);
    EXPECT_EQ(ui_flags & UI_KEEP_RUNNING, 0);
    frame({0, 0}, {}, 800);
    // The mouse away from the bar fades it out by the same step: 1 − 0.21 = 0.79.
    EXPECT_FLOAT_EQ(bar.fade, 0.79f);
    EXPECT_EQ(bar.fade_direction, -1);
    EXPECT_NE(ui_flags & UI_KEEP_RUNNING, 0);
    for (int i = 0; i < 4; i++) frame({0, 0}, {}, 800);
    EXPECT_FLOAT_EQ(bar.fade, 0);
    EXPECT_EQ(ui_flags & UI_KEEP_RUNNING, 0);
}

TEST_F(UiState, ScrollBarPositioning) {
    struct Case { const char* name; bool centre; f32 scroll_before, target, height; bool enabled; f32 scroll_after; };
    // View y 50 to 250, content 1000.
    static const Case cases[] = {
        {"visible target stays", false, 100, 100, 20, true, 100},
        {"target above the view", false, 100, 30, 20, true, 80},
        {"target below the view", false, 100, 240, 20, true, 110},
        {"target taller than the view", false, 100, 0, 300, true, 100},
        {"disabled", false, 100, 30, 20, false, 100},
        {"not clamped", false, 10, 0, 20, true, -40},
        {"centre", true, 100, 200, 20, true, 160},
        {"centre near the start", true, 0, 60, 20, true, 0},
        {"centre near the end", true, 790, 250, 20, true, 800},
        {"centre disabled", true, 100, 200, 20, false, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ui_Element_Id id = test_id("posn");
        get_or_add_ui_element(id, UI_ELEMENT_SCROLL_BAR)->scroll = c.scroll_before;
        // Targets are window y positions. A target 20 px above the view's top (30 against 50)
        // lowers scroll by 20, from 100 to 80. One whose bottom, 260, is 10 past the view's bottom
        // raises scroll by 10. ensure_visibility does not clamp, so 10 − 50 gives −40.
        f32* scroll = c.centre ? ui_scroll_bar_centre_around(id, c.enabled, VIEW_TL, VIEW_BR, 1000, c.target, c.height)
                               : ui_scroll_bar_ensure_visibility(id, c.enabled, VIEW_TL, VIEW_BR, 1000, c.target, c.height);
        // Centring moves the target's middle to the view's middle and then clamps to 0 through
        // content − 200. From 210 to 150 gives 100 + 60 = 160, and 790 + 110 = 900 is held to 800.
        EXPECT_FLOAT_EQ(*scroll, c.scroll_after);
        // Both calls return a pointer to the element's own scroll field.
        EXPECT_EQ(scroll, &get_or_add_ui_element(id, UI_ELEMENT_SCROLL_BAR)->scroll);
    }
    Ui_Element_Id shorter = test_id("posn", 1);
    // Content of 150 is shorter than the 200 view, so the upper bound 150 − 200 = −50 wins over
    // the lower bound 0.
    EXPECT_FLOAT_EQ(*ui_scroll_bar_centre_around(shorter, true, VIEW_TL, VIEW_BR, 150, 200, 20), -50);
}

//~ Check box and button

TEST_F(UiState, CheckBoxToggles) {
    struct Case { const char* name; v2 mouse; u8 layer; std::vector<u32> buttons; bool toggled; };
    // Icon square x 10 to 45, y 20 to 55.
    static const Case cases[] = {
        {"press inside", {20, 30}, 0, {1}, true},
        {"press on the far corner", {45, 55}, 0, {1}, true},
        {"press outside", {46, 30}, 0, {1}, false},
        {"release only", {20, 30}, 0, {2}, false},
        {"layer without focus", {20, 30}, 1, {1}, false},
        {"two presses in one frame toggle once", {20, 30}, 0, {1, 2, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ui_Element box = {};
        box.is_on = 1;
        queue({});
        for (u32 b : c.buttons) w.events[w.event_count++] = mouse_event(b);
        ui_begin_frame_with_mouse(c.mouse);
        ui_current_layer = c.layer;
        // The box is placed at x 10, y 20 with side 35, and its far corner 45,55 counts as inside.
        EXPECT_EQ(ui_update_check_box(&box, 10, 20, 35, c.mouse), c.toggled);
        EXPECT_EQ(box.is_on, c.toggled ? 0 : 1);
        // A toggle flips is_on from 1 to 0 and takes one press. With two presses in the frame only
        // one is taken, so two of the three events remain.
        EXPECT_EQ(w.event_count, c.buttons.size() - (c.toggled ? 1 : 0));
    }
}

TEST_F(UiState, ButtonClicks) {
    struct Case { const char* name; v2 mouse; u8 layer; std::vector<u32> buttons; bool hovered, clicked; };
    // Button x 100 to 200, y 10 to 45.
    static const Case cases[] = {
        {"hover only", {150, 20}, 0, {}, true, false},
        {"press", {150, 20}, 0, {1}, true, true},
        {"held over later frames", {150, 20}, 0, {}, true, false},
        {"outside", {99, 20}, 0, {1}, false, false},
        {"under the mouse on a layer without focus", {150, 20}, 1, {1}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        queue({});
        for (u32 b : c.buttons) w.events[w.event_count++] = mouse_event(b);
        ui_begin_frame_with_mouse(c.mouse);
        ui_current_layer = c.layer;
        b8 hovered = false;
        // The button spans x 100 to 200 and y 10 to 45. Hover is reported even on a layer without
        // focus, but a click needs both focus and a queued press.
        EXPECT_EQ(ui_update_button(100, 10, 100, 35, c.mouse, &hovered), c.clicked);
        EXPECT_EQ(hovered, c.hovered);
    }
}
