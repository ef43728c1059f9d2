// The clipboard and undo routines on an X server of their own, so the system clipboard is
// real. Each row is a few calls on one file: its text before ('@' the cursor, '#' the anchor
// of an active selection) and the clipboard before, then the text, clipboard and undo
// count after. Copies larger than one X request are read as another program reads them.
// Other programs own the clipboard: ones that answer, and ones that do not give their text
// whole (stopped, killed in the middle of a transfer in parts, slow, endless), for which a
// paste waits 2 seconds in all, also inside a layer block, whose time the wait does not
// count toward. A seeded random run then undoes every step back to the first text.
#include "routine_blocks.h"
#include "tests/layer_code.h"
#include "tests/runtime/runtime_test_support.h"
#include "tests/ui/clipboard_owner_behaviour.h"
#include "ui/window.h"
#include "foundation/frame_waits.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <dlfcn.h>

#include <memory>
#include <random>
#include "tests/test_seed.h"
#include "tests/waiting.h"

bool start_routines_x_server(const char* screen);
void stop_routines_x_server();
void take_the_clipboard_from_everyone();
bool read_clipboard_as_another_program(std::string* text);

// Another program that owns the clipboard (tests/ui/clipboard_owner.h); null when it could
// not take it. A stopped one stays silent for 30 seconds, then goes on.
struct Clipboard_Owner;
Clipboard_Owner* start_clipboard_owner(Owner_Behaviour behaviour, const std::string& text, size_t part);
bool clipboard_owner_went_on(Clipboard_Owner* owner);
size_t clipboard_owner_parts_sent(Clipboard_Owner* owner);
bool clipboard_owner_asked(Clipboard_Owner* owner);
int clipboard_owner_requests(Clipboard_Owner* owner);
bool clipboard_owner_copies_anew(Clipboard_Owner* owner, const std::string& text);
void stop_clipboard_owner(Clipboard_Owner* owner);

using namespace std::string_literals;

namespace {

// Nothing on the clipboard at all, rather than an empty text.
const char* const NO_CLIPBOARD = nullptr;
const char* const ANY = "\x01any";  // the clipboard is not looked at afterwards

struct Call {
    u32 id;
    Test_Block block;
    const char* someone_else_copies;  // instead of a routine: another program takes the clipboard
};

Call routine_call(u32 id) { return {id, empty_block()}; }
Call delete_line(u8 copy) { return {ROUTINE_DELETE_LINE, block_from(Delete_Line_Parameters{copy})}; }
Call copy_selection(u8 stop, u8 token) { return {ROUTINE_COPY_SELECTION_TO_CLIPBOARD, block_from(Copy_Selection_Parameters{stop, token})}; }
Call paste(u8 move_cursor, u8 indent) { return {ROUTINE_PASTE_FROM_CLIPBOARD, block_from(Paste_Parameters{move_cursor, indent})}; }
Call someone_else_copies(const char* text) { return {0, empty_block(), text}; }

struct Clipboard_Case {
    const char* name;
    std::string before;
    const char* clipboard_before;
    std::vector<Call> calls;
    std::string after;
    const char* clipboard_after;
    u32 undo_after;
};

const Clipboard_Case CLIPBOARD_CASES[] = {
    // copy_line: the clipboard gets the line, the text stays
    {"copy line: with its padding", "  a@b\ncd", "old", {routine_call(ROUTINE_COPY_LINE)}, "  a@b\ncd", "  ab", 0},
    {"copy line: before CR LF", "ab\r\nc@d", "old", {routine_call(ROUTINE_COPY_LINE)}, "ab\r\nc@d", "cd", 0},
    {"copy line: an empty text", "@", "old", {routine_call(ROUTINE_COPY_LINE)}, "@", "old", 0},

    // delete_line
    {"delete line: the first, copied", "a@b\ncd", "old", {delete_line(1)}, "c@d", "ab", 1},
    {"delete line: the last keeps the break before", "ab\nc@d", "old", {delete_line(0)}, "a@b\n", "old", 1},
    {"delete line: CR LF goes with its line", "a@b\r\ncd", "old", {delete_line(0)}, "c@d", "old", 1},
    {"delete line: the only line", "a@b", "old", {delete_line(1)}, "@", "ab", 1},
    {"delete line: one line break left", "\na@b", "old", {delete_line(0)}, "@\n", "old", 1},
    {"delete line: the column counts characters", "h\xC3\xA9@llo\nabc", "old", {delete_line(0)}, "ab@c", "old", 1},
    {"delete line: onto a shorter line", "abc@d\nx", "old", {delete_line(0)}, "x@", "old", 1},
    {"delete line: an empty line is not copied", "ab\n@\ncd", "old", {delete_line(1)}, "ab\n@cd", "old", 1},
    {"delete line: an empty text", "@", "old", {delete_line(1)}, "@", "old", 0},

    // copy and cut
    {"copy: the selection, which then ends", "x#ab@y", "old", {copy_selection(1, 0)}, "xab@y", "ab", 0},
    {"copy: the selection stays", "x#ab@y", "old", {copy_selection(0, 0)}, "x#ab@y", "ab", 0},
    {"copy: the token when nothing is selected", "ab@+c", "old", {copy_selection(0, 1)}, "ab@+c", "+", 0},
    {"copy: nothing selected, no token asked for", "ab@+c", "old", {copy_selection(0, 0)}, "ab@+c", "old", 0},
    {"cut: the selection", "x#a\tb@y", "old", {routine_call(ROUTINE_CUT_SELECTION_TO_CLIPBOARD)}, "x@y", "a\tb", 1},
    {"cut: nothing selected", "xa@y", "old", {routine_call(ROUTINE_CUT_SELECTION_TO_CLIPBOARD)}, "xa@y", "old", 0},

    // paste
    {"paste: CR LF becomes the file's LF", "x@y", "a\r\nb", {paste(1, 0)}, "xa\nb@y", ANY, 1},
    {"paste: a lone CR becomes LF", "@", "a\rb\r", {paste(1, 0)}, "a\nb\n@", ANY, 1},
    {"paste: a tab becomes the tab text", "@", "\ta", {paste(1, 0)}, "  a@", ANY, 1},
    {"paste: without moving the cursor", "x@y", "ab", {paste(0, 0)}, "x@aby", ANY, 1},
    {"paste: indented like the cursor's line", "    x@", "p\nq", {paste(1, 1)}, "    xp\n    q@", ANY, 1},
    {"paste: nothing after a final line break", "\tx@", "p\n", {paste(1, 1)}, "\txp\n@", ANY, 1},
    {"paste: indent on an empty text", "@", "p\nq", {paste(1, 1)}, "p\nq@", ANY, 1},
    {"paste: multi-byte text as it is", "(@)", "\xF0\x9F\x98\x80", {paste(1, 0)}, "(\xF0\x9F\x98\x80@)", ANY, 1},
    {"paste: over the selection", "a#bc@d", "X", {paste(1, 0)}, "aX@d", ANY, 2},
    {"paste: an empty clipboard does nothing", "a#bc@d", "", {paste(1, 1)}, "a#bc@d", "", 0},
    {"paste: no clipboard does nothing", "a#bc@d", NO_CLIPBOARD, {paste(1, 1)}, "a#bc@d", NO_CLIPBOARD, 0},
    {"paste: someone else's text is never unpadded", "  x@", "a\n  b", {paste(1, 1)}, "  xa\n    b@", ANY, 1},

    // undo
    {"undo: a paste", "x@y", "a\r\nb", {paste(1, 0), routine_call(ROUTINE_UNDO)}, "x@y", ANY, 0},
    {"undo: a cut selects the text again", "x#ab@y", "old", {routine_call(ROUTINE_CUT_SELECTION_TO_CLIPBOARD), routine_call(ROUTINE_UNDO)}, "x#ab@y",
     "ab", 0},
    {"undo: a deleted line", "a@b\ncd", "old", {delete_line(0), routine_call(ROUTINE_UNDO)}, "a@b\ncd", "old", 0},
    {"undo: a paste over a selection, in two steps", "a#bc@d", "X", {paste(1, 0), routine_call(ROUTINE_UNDO)}, "a@d", ANY, 1},
    {"undo: with nothing to take back", "a@b", "old", {routine_call(ROUTINE_UNDO)}, "a@b", "old", 0},

    // NUL octets: the system clipboard stops at the first, a paste of the editor's copy does not
    {"NUL: cut and pasted back whole", "#ab\0cd@\nxy"s, "old", {routine_call(ROUTINE_CUT_SELECTION_TO_CLIPBOARD), paste(1, 0)},
     "ab\0cd@\nxy"s, "ab", 2},
    {"NUL: a copied line", "a\0b@\n"s, "old", {routine_call(ROUTINE_COPY_LINE), paste(1, 0)}, "a\0ba\0b@\n"s, "a", 1},
    {"NUL: a deleted line", "x\0@y\nz"s, "old", {delete_line(1), paste(1, 0)}, "zx\0y@"s, "x", 2},
    {"NUL: the editor's copy unpadded", "  #a\0\n  b@"s, "old", {copy_selection(1, 0), paste(1, 1)},
     "  a\0\n  ba\0\n  b@"s, "a", 1},
    {"NUL: at the start", "#\0a@"s, "old", {routine_call(ROUTINE_CUT_SELECTION_TO_CLIPBOARD), paste(1, 0)}, "\0a@"s, "", 2},
    {"NUL: another program's text after it", "#a\0b@"s, "old",
     {routine_call(ROUTINE_CUT_SELECTION_TO_CLIPBOARD), someone_else_copies("xy"), paste(1, 0)}, "xy@", "xy", 2},
    {"NUL: another program copies exactly the part before it", "#ab\0c@"s, "old",
     {routine_call(ROUTINE_CUT_SELECTION_TO_CLIPBOARD), someone_else_copies("ab"), paste(1, 0)}, "ab\0c@"s, "ab", 2},
};

// The text with '#' at the anchor of an active selection and '@' at the cursor.
std::string marked(Editor_File* file) {
    std::string text = file_text(file);
    bool selecting = file->flags & FILE_SELECTION_ACTIVE;
    std::string out;
    for (s64 i = 0; i <= (s64)text.size(); i++) {
        if (selecting && i == file->selection_anchor && i != file->cursor) out += '#';
        if (i == file->cursor) out += '@';
        if (i < (s64)text.size()) out += text[i];
    }
    return out;
}

void set_clipboard(const char* text) {
    if (text) glfwSetClipboardString(nullptr, text);
    else take_the_clipboard_from_everyone();
}

std::string clipboard_text() {
    const char* text = glfwGetClipboardString(nullptr);
    return text ? text : "<none>";
}

struct Clipboard_X : ::testing::Test {
    static void SetUpTestSuite() {
        ASSERT_TRUE(start_routines_x_server("1024x768x24"));
        ASSERT_TRUE(glfwInit());
        catch_x_errors();  // as the editor's window does
    }
    static void TearDownTestSuite() {
        glfwTerminate();
        stop_routines_x_server();
    }
    void SetUp() override {
        global_flags |= SHOULD_RUN;  // a paste does not wait once the editor is closing
        start_frame_waits();
        set_tab_text("  ");
        text_copied_locally.count = 0;
        text_copied_as_if_there_was_no_padding.count = 0;
    }
    void TearDown() override {
        forget_routine_file();
        set_tab_text("    ");
    }
};


using Owner = std::unique_ptr<Clipboard_Owner, void (*)(Clipboard_Owner*)>;

// A new owner starts a frame of its own: the waits of a paste of it have the frame's whole
// bound, whatever earlier cases waited.
Owner own_the_clipboard(Owner_Behaviour behaviour, const std::string& text = "theirs", size_t part = 0) {
    start_frame_waits();
    return Owner(start_clipboard_owner(behaviour, text, part), stop_clipboard_owner);
}

std::string log_since(u64 mark) {
    return mark <= __global_log.used ? std::string((char*)__global_log.memory + mark, __global_log.used - mark) : "";
}

// Numbers and an accented letter now and then, so that a part out of place shows.
std::string long_text(size_t size) {
    std::string text;
    for (int i = 0; text.size() < size; i++) text += std::to_string(i) + (i % 7 ? " " : " \xC3\xA9\n");
    return text;
}

const std::string OWN_COPY = "mine\0too"s;  // the system clipboard took "mine"

// A text short enough for a failure's message.
std::string shown(const std::string& text) {
    return text.size() <= 40 ? text : std::to_string(text.size()) + " octets: " + text.substr(0, 40) + "...";
}

}  // namespace

TEST_F(Clipboard_X, EachRowLeavesTextClipboardAndUndoAsItSays) {
    for (const Clipboard_Case& c : CLIPBOARD_CASES) {
        SCOPED_TRACE(c.name);
        Test_File file(c.before);
        make_routine_file(file, false);
        set_clipboard(c.clipboard_before);
        text_copied_whole.count = 0;  // no earlier row's copy
        u16 flags_before = file->flags;

        for (const Call& step : c.calls) {
            if (step.someone_else_copies) {
                glfwSetClipboardString(nullptr, step.someone_else_copies);
                continue;
            }
            Test_Block block = step.block;
            call_routine_by_id(step.id, block.bytes);
            expect_block_tail_untouched(block);
        }
        EXPECT_EQ(marked(file), c.after);
        if (c.clipboard_after != ANY) {
            EXPECT_EQ(clipboard_text(), c.clipboard_after ? c.clipboard_after : "<none>");
        }
        EXPECT_EQ(undo_record_count(file), c.undo_after);
        if (c.calls.size() == 1 && c.after == c.before && c.undo_after == 0) {
            EXPECT_EQ(file->flags & ~FILE_SELECTION_ACTIVE, flags_before & ~FILE_SELECTION_ACTIVE) << "flags changed";
        }
    }
}

// A copy larger than one X request, through each routine that copies: another program
// reading the clipboard gets the part one request carries (never half a character), the
// editor goes on, and its own paste gives the copy whole. A copy within the limit reaches
// both whole.
TEST_F(Clipboard_X, AnotherProgramGetsWhatOneRequestCarriesAndAPasteTheWholeCopy) {
    s64 largest = largest_clipboard_text();
    ASSERT_GT(largest, 65536);
    std::string alphabet = "abcdefghijklmnopqrstuvwxyz", past;
    while ((s64)past.size() < largest + 8) past += alphabet;
    std::string across = past.substr(0, largest - 1) + "\xC3\xA9" + "z";  // the limit falls inside the character
    std::string within = past.substr(0, largest);
    struct Big_Case {
        const char* name;
        std::string line;
        Call copy;
        b8 selected;     // the whole line is selected first
        b8 line_stays;   // the copy leaves the line in the text
        s64 given;       // what another program gets
    };
    const Big_Case cases[] = {
        {"copy_line past the limit", past, routine_call(ROUTINE_COPY_LINE), false, true, largest},
        {"copy_selection_to_clipboard with the limit inside a character", across, copy_selection(1, 0), true, true,
         largest - 1},
        {"cut_selection_to_clipboard as long as the limit", within, routine_call(ROUTINE_CUT_SELECTION_TO_CLIPBOARD), true,
         false, largest},
        {"delete_line past the limit", past, delete_line(1), false, false, largest},
    };
    for (const Big_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Test_File file("");
        ASSERT_TRUE(editor_insert_octets(file, 0, (u8*)c.line.data(), (s64)c.line.size()));
        editor_set_cursor(file, 0);
        if (c.selected) {
            atomic_or_u16(&file->flags, FILE_SELECTION_ACTIVE);
            editor_set_cursor(file, file->text.count);
        }
        make_routine_file(file, false);
        Test_Block block = c.copy.block;
        call_routine_by_id(c.copy.id, block.bytes);

        std::string given;
        ASSERT_TRUE(read_clipboard_as_another_program(&given)) << "the other program got no answer";
        EXPECT_EQ((s64)given.size(), c.given);
        EXPECT_EQ(c.line.compare(0, given.size(), given), 0) << "not the copy's start";

        editor_set_cursor(file, file->text.count);
        atomic_and_u16(&file->flags, (u16)~FILE_SELECTION_ACTIVE);
        block = block_from(Paste_Parameters{1, 0});
        call_routine_by_id(ROUTINE_PASTE_FROM_CLIPBOARD, block.bytes);
        s64 pasted_at = c.line_stays ? (s64)c.line.size() : 0;
        ASSERT_EQ(file->text.count, pasted_at + (s64)c.line.size()) << "the paste is not the whole copy";
        EXPECT_EQ(memcmp(file->text.data + pasted_at, c.line.data(), c.line.size()), 0) << "the paste is not the copy";
        forget_routine_file();
    }
}

// The editor's own copy is pasted without the padding it had and indented anew; after
// copy_line the clipboard is pasted as it is.
TEST_F(Clipboard_X, TheEditorsOwnCopyIsPastedUnpadded) {
    Test_File file("  #if a\n    b@\nz");
    make_routine_file(file, false);
    Test_Block block = block_from(Copy_Selection_Parameters{1, 0});
    call_routine_by_id(ROUTINE_COPY_SELECTION_TO_CLIPBOARD, block.bytes);
    EXPECT_EQ(clipboard_text(), "if a\n    b");
    editor_set_cursor(file, file->text.count);  // after "z": indentation none
    block = block_from(Paste_Parameters{1, 1});
    call_routine_by_id(ROUTINE_PASTE_FROM_CLIPBOARD, block.bytes);
    EXPECT_EQ(marked(file), "  if a\n    b\nzif a\n  b@");

    Test_File other("\tx\n@");
    make_routine_file(other, false);
    block = empty_block();
    editor_set_cursor(other, 0);
    call_routine_by_id(ROUTINE_COPY_LINE, block.bytes);  // the clipboard "\tx", the unpadded copy "x"
    editor_set_cursor(other, 3);
    block = block_from(Paste_Parameters{1, 1});
    call_routine_by_id(ROUTINE_PASTE_FROM_CLIPBOARD, block.bytes);
    EXPECT_EQ(marked(other), "\tx\n  x@");
}

// Another program owns the clipboard and does not give its text whole within 2 seconds in
// all, as one stopped with Ctrl+Z, paused in a debugger, killed in the middle of a transfer
// in parts, or sending its parts slowly or without end does: the paste gives up on it and
// pastes the editor's own last copy (NUL octets and all), or nothing, and the log says why.
// The owners go on (after 30 silent seconds), or end the endless transfer (after 30
// seconds) or the trickling one (a part a second, ten parts), well after the paste's bound:
// a paste that came back before did not wait for them. Only how many octets the trickling
// and the endless owner sent in 2 seconds depends on the machine.
TEST_F(Clipboard_X, APasteGivesUpOnAnOwnerThatDoesNotAnswer) {
    const std::string owner_did = "The program that owns the clipboard ";
    const std::string own = "; the paste gives the editor's own last copy (8 octets) instead.";
    struct Case {
        const char* name;
        Owner_Behaviour behaviour;
        size_t part;
        bool copied;  // the editor has a copy of its own
        std::string why;
    };
    const Case cases[] = {
        {"stopped", OWNER_STOPPED, 0, true, "did not answer within 2 seconds"},
        {"stopped, the editor copied nothing", OWNER_STOPPED, 0, false, "did not answer within 2 seconds"},
        {"stopped in the middle of a transfer in parts", OWNER_STOPS_MID_TRANSFER, 65536, true,
         "was still sending it after 2 seconds (65536 octets)"},
        {"killed in the middle of a transfer in parts", OWNER_DIES_MID_TRANSFER, 65536, true,
         "was still sending it after 2 seconds (65536 octets)"},
        {"sending a part a second", OWNER_TRICKLES, 20000, true, "was still sending it after 2 seconds ("},
        {"sending without end", OWNER_SENDS_WITHOUT_END, 0, true, "was still sending it after 2 seconds ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Test_File file("x@y");
        make_routine_file(file, false);
        text_copied_whole.count = 0;
        if (c.copied) editor_set_clipboard_text((u8*)OWN_COPY.data(), (s64)OWN_COPY.size());
        Owner owner = own_the_clipboard(c.behaviour, long_text(200000), c.part);
        ASSERT_TRUE(owner) << "the owner could not take the clipboard";
        u64 mark = __global_log.used;
        Test_Block block = block_from(Paste_Parameters{1, 0});
        call_routine_by_id(ROUTINE_PASTE_FROM_CLIPBOARD, block.bytes);
        EXPECT_FALSE(clipboard_owner_went_on(owner.get())) << "the paste waited until the owner went on";
        std::string pasted = marked(file);
        EXPECT_TRUE(pasted == (c.copied ? "x" + OWN_COPY + "@y" : "x@y")) << shown(pasted);
        const std::string then = c.copied ? own : "; nothing was pasted, as the editor has copied nothing.";
        std::string log = log_since(mark);
        size_t why = log.find(owner_did + c.why);
        EXPECT_NE(why, std::string::npos) << log;
        EXPECT_NE(log.find(then, why), std::string::npos) << log;
        forget_routine_file();
    }
}

namespace {

void paste_moving_the_cursor() {
    Test_Block block = block_from(Paste_Parameters{1, 0});
    call_routine_by_id(ROUTINE_PASTE_FROM_CLIPBOARD, block.bytes);
}

}  // namespace

// Two pastes in one frame, each of an owner of its own that does not answer: the first waits
// the frame's 2 seconds, the second asks nobody and gives the editor's own copy at once (the
// log says why); the next frame asks the second owner.
TEST_F(Clipboard_X, ThePastesOfOneFrameShareItsWait) {
    Test_File file("@");
    make_routine_file(file, false);
    editor_set_clipboard_text((u8*)"own", 3);
    Owner first = own_the_clipboard(OWNER_STOPPED);  // a frame begins
    ASSERT_TRUE(first);
    paste_moving_the_cursor();
    EXPECT_TRUE(clipboard_owner_asked(first.get()));
    Owner second(start_clipboard_owner(OWNER_STOPPED, "theirs", 0), stop_clipboard_owner);  // in the same frame
    ASSERT_TRUE(second);
    u64 mark = __global_log.used;
    paste_moving_the_cursor();
    EXPECT_FALSE(clipboard_owner_asked(second.get())) << "the second paste waited too";
    EXPECT_NE(log_since(mark).find("The paste did not ask the program that owns the clipboard: this frame has waited 2 "
                                   "seconds for other programs already; the paste gives the editor's own last copy (3 "
                                   "octets) instead."),
              std::string::npos)
        << log_since(mark);
    start_frame_waits();
    paste_moving_the_cursor();
    EXPECT_TRUE(clipboard_owner_asked(second.get())) << "the next frame";
    EXPECT_EQ(marked(file), "ownownown@");
}

// A paste in a frame whose earlier waits took 1.5 of its 2 seconds waits the half second
// left, and says so; a wait that short judges no owner, so the next frame asks it again.
TEST_F(Clipboard_X, APasteWaitsWhatTheFramesEarlierWaitsLeft) {
    Test_File file("@");
    make_routine_file(file, false);
    editor_set_clipboard_text((u8*)"own", 3);
    Owner silent = own_the_clipboard(OWNER_STOPPED);
    ASSERT_TRUE(silent);
    frame_waits.spent = 1500000;  // as a wait for a list earlier in the frame did
    u64 mark = __global_log.used;
    paste_moving_the_cursor();
    EXPECT_NE(log_since(mark).find("The program that owns the clipboard did not answer within the 0.50 seconds left of "
                                   "this frame's 2 seconds of waits for other programs; the paste gives the editor's own "
                                   "last copy (3 octets) instead."),
              std::string::npos)
        << log_since(mark);
    start_frame_waits();
    paste_moving_the_cursor();
    EXPECT_EQ(clipboard_owner_requests(silent.get()), 2) << "a half-second wait judged the owner";
    EXPECT_EQ(marked(file), "ownown@");
}

// An owner that did not answer is not asked again while it owns the same selection: the
// pastes of later frames give the editor's own copy at once, and the log says why. A new copy is asked at once: another program's, or the same program's from the
// same window (it takes the clipboard again, which only the server's news of each new owner
// tells apart). The owners stay silent for 30 seconds, far longer than this runs.
TEST_F(Clipboard_X, AnOwnerThatDidNotAnswerIsAskedAgainOnlyAfterANewCopy) {
    Test_File file("@");
    make_routine_file(file, false);
    editor_set_clipboard_text((u8*)"own", 3);
    Owner silent = own_the_clipboard(OWNER_STOPPED);
    ASSERT_TRUE(silent);
    paste_moving_the_cursor();
    const std::string not_asked = "did not answer a paste less than 10 seconds ago and has copied nothing since: it "
                                  "was not asked again; the paste gives the editor's own last copy (3 octets) instead.";
    u64 mark = __global_log.used;
    for (int frame = 0; frame < 3; frame++) {
        start_frame_waits();
        paste_moving_the_cursor();
        paste_moving_the_cursor();
    }
    EXPECT_NE(log_since(mark).find(not_asked), std::string::npos) << log_since(mark);
    EXPECT_EQ(clipboard_owner_requests(silent.get()), 1) << "asked again";
    EXPECT_FALSE(clipboard_owner_went_on(silent.get()));
    EXPECT_EQ(marked(file), "ownownownownownownown@");

    Owner other = own_the_clipboard(OWNER_ANSWERS, "B");
    ASSERT_TRUE(other);
    paste_moving_the_cursor();
    EXPECT_EQ(marked(file), "ownownownownownownownB@") << "another program's copy";

    Owner stopped = own_the_clipboard(OWNER_STOPPED);
    ASSERT_TRUE(stopped);
    paste_moving_the_cursor();
    ASSERT_EQ(clipboard_owner_requests(stopped.get()), 1);
    void* news = dlopen("libXfixes.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!news) GTEST_SKIP() << "no libXfixes.so.3: a copy from the same window cannot be told from the old one";
    dlclose(news);
    ASSERT_TRUE(clipboard_owner_copies_anew(stopped.get(), "C"));
    start_frame_waits();
    paste_moving_the_cursor();
    EXPECT_EQ(clipboard_owner_requests(stopped.get()), 2) << "the same window's new copy was not asked";
    EXPECT_EQ(marked(file), "ownownownownownownownBownC@");
}

// Another program that answers is pasted whole: at once or in parts, in UTF-8 or, where it
// has no UTF-8, in Latin-1, and with its NUL octets.
TEST_F(Clipboard_X, AnOwnerThatAnswersIsPastedWhole) {
    const std::string text = long_text(100000);
    struct Case {
        const char* name;
        Owner_Behaviour behaviour;
        std::string text;
        size_t part;
        std::string pasted;
    };
    const Case cases[] = {
        {"a short text", OWNER_ANSWERS, "h\xC3\xA9llo", 0, "h\xC3\xA9llo"},
        {"a long text at once", OWNER_ANSWERS, text, 0, text},
        {"a long text in parts", OWNER_ANSWERS, text, 32768, text},
        {"Latin-1 only", OWNER_ANSWERS_LATIN1, "caf\xE9 \xFC", 0, "caf\xC3\xA9 \xC3\xBC"},
        {"NUL octets", OWNER_ANSWERS, "a\0b"s, 0, "a\0b"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Test_File file("@");
        make_routine_file(file, false);
        text_copied_whole.count = 0;
        Owner owner = own_the_clipboard(c.behaviour, c.text, c.part);
        ASSERT_TRUE(owner) << "the owner could not take the clipboard";
        u64 mark = __global_log.used;
        Test_Block block = block_from(Paste_Parameters{1, 0});
        call_routine_by_id(ROUTINE_PASTE_FROM_CLIPBOARD, block.bytes);
        EXPECT_TRUE(file_text(file) == c.pasted) << shown(file_text(file)) << " pasted of " << c.pasted.size();
        EXPECT_EQ(log_since(mark).find("clipboard"), std::string::npos) << log_since(mark);
        forget_routine_file();
    }
}

namespace {
Clipboard_Owner* watched_owner;
size_t parts_before;
b8 until_ten_more_parts() { return clipboard_owner_parts_sent(watched_owner) < parts_before + 10; }
b8 until_asked() { return !clipboard_owner_asked(watched_owner); }
}  // namespace

// A read ends as soon as it is told to stop waiting, which it asks before each look for an
// answer (parts that come at once never make it wait) and during a wait (an owner that is
// silent); its own bound is past the test's deadline here. A paste is told to stop once the
// editor is closing (a stop signal clears SHOULD_RUN), and it pastes the editor's copy.
TEST_F(Clipboard_X, AReadEndsWhenToldToStop) {
    struct Case {
        const char* name;
        Owner_Behaviour behaviour;
        b8 (*keep_waiting)();
    };
    const Case cases[] = {
        {"between parts that come at once", OWNER_SENDS_WITHOUT_END, until_ten_more_parts},
        {"while the owner is silent", OWNER_STOPPED, until_asked},
    };
    Dynamic_Array text = {nullptr, 1, 0, 0, {}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner = own_the_clipboard(c.behaviour);
        ASSERT_TRUE(owner);
        watched_owner = owner.get();
        parts_before = clipboard_owner_parts_sent(owner.get());
        u32 past_the_deadline = (u32)(2 * TEST_DEADLINE_SECONDS * 1000);
        EXPECT_EQ((int)read_clipboard_text(&text, past_the_deadline, c.keep_waiting, nullptr), (int)CLIPBOARD_GIVEN_UP);
        EXPECT_FALSE(clipboard_owner_went_on(owner.get()));
    }
    dynamic_array_free(&text);

    Test_File file("x@y");
    make_routine_file(file, false);
    editor_set_clipboard_text((u8*)OWN_COPY.data(), (s64)OWN_COPY.size());
    Owner owner = own_the_clipboard(OWNER_STOPPED);
    ASSERT_TRUE(owner);
    u64 mark = __global_log.used;
    atomic_and_u64(&global_flags, ~(u64)SHOULD_RUN);
    Test_Block block = block_from(Paste_Parameters{1, 0});
    call_routine_by_id(ROUTINE_PASTE_FROM_CLIPBOARD, block.bytes);
    atomic_or_u64(&global_flags, SHOULD_RUN);
    EXPECT_EQ(marked(file), "x" + OWN_COPY + "@y");
    EXPECT_NE(log_since(mark).find("The paste stopped waiting for the program that owns the clipboard: the editor is "
                                   "closing; the paste gives the editor's own last copy (8 octets) instead."),
              std::string::npos)
        << log_since(mark);
}

namespace {

// The layer's runtime on the routines' X server.
struct Paste_In_A_Block_X : Runtime_Test {
    static void SetUpTestSuite() {
        ASSERT_TRUE(start_routines_x_server("1024x768x24"));
        ASSERT_TRUE(glfwInit());
        catch_x_errors();
    }
    static void TearDownTestSuite() {
        glfwTerminate();
        stop_routines_x_server();
    }
    void SetUp() override {
        Runtime_Test::SetUp();
        SKIP_UNLESS_LAYER_CODE_RUNS();
    }
    void TearDown() override {
        forget_routine_file();
        Runtime_Test::TearDown();
    }
};

// An #events block that pastes, moving the cursor, calls int_to_string (which a test may
// make slow) and exit_program.
Test_Program make_paste_program() {
    Test_Program p;
    p.globals.assign(64, 0);
    Paste_Parameters parameters = {1, 0};
    memcpy(p.globals.data(), &parameters, sizeof(parameters));
    Test_Code c = begin_code();
    p.events = code_offset(&c);
    emit_foreign_call(&c, ROUTINE_PASTE_FROM_CLIPBOARD, AMD64_OPERAND_GLOBAL_DATA, 0);
    emit_foreign_call(&c, ROUTINE_INT_TO_STRING, AMD64_OPERAND_GLOBAL_DATA, 32);
    emit_foreign_call(&c, ROUTINE_EXIT_PROGRAM, 0, 0);
    emit_bytes(&c, {0xC3});
    end_code(&c, &p);
    return p;
}

void slow_int_to_string(u64 id) {
    if (id == ROUTINE_INT_TO_STRING) usleep(1500000);
}

}  // namespace

// A paste inside a layer block waits 2 seconds for an owner that does not answer. Counted,
// the wait would stop the block: by the call's own bound of 1.5 seconds; or, with the
// block's limit at 1 second, at the timer's next look, which the slow call after the paste
// leaves time for (of that call only its first 300 ms count).
TEST_F(Paste_In_A_Block_X, TheWaitForTheClipboardsOwnerIsNotTheLayersTime) {
    struct Case {
        const char* name;
        u32 limit, allowance, routine_limit;
        void (*slow_down)(u64 id);
    };
    const Case cases[] = {
        {"the call's bound", LAYER_TIME_LIMIT_MILLISECONDS, LAYER_ROUTINE_ALLOWANCE_MILLISECONDS, 1500, nullptr},
        {"the block's limit", 1000, 300, LAYER_ROUTINE_TIME_LIMIT_MILLISECONDS, slow_int_to_string},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layer_runtime_settings.time_limit_milliseconds = c.limit;
        layer_runtime_settings.routine_allowance_milliseconds = c.allowance;
        layer_runtime_settings.routine_time_limit_milliseconds = c.routine_limit;
        layer_runtime_settings.slow_down_routine = c.slow_down;
        global_flags = SHOULD_RUN;
        compile_errors.count = 0;
        test_compiler.program = make_paste_program();
        ASSERT_TRUE(compile_custom_layer(0));
        log_mark = __global_log.used;
        Test_File file("x@y");
        make_routine_file(file, false);
        editor_set_clipboard_text((u8*)OWN_COPY.data(), (s64)OWN_COPY.size());
        Owner owner = own_the_clipboard(OWNER_STOPPED);
        ASSERT_TRUE(owner);

        spin_lock(&custom_layer.sources_lock);
        spin_lock(&custom_layer.execution_lock);
        b8 finished = amd64_execute(get_events_block_entry_point(custom_layer.image), nullptr);
        spin_unlock(&custom_layer.execution_lock);
        spin_unlock(&custom_layer.sources_lock);
        EXPECT_TRUE(finished) << first_compile_error();
        EXPECT_EQ(global_flags & SHOULD_RUN, 0u) << "the block ran to its end";
        EXPECT_FALSE(clipboard_owner_went_on(owner.get())) << "the paste waited until the owner went on";
        EXPECT_EQ(marked(file), "x" + OWN_COPY + "@y");
        EXPECT_NE(log_since_mark().find("did not answer within 2 seconds"), std::string::npos) << log_since_mark();
        forget_routine_file();
    }
}

// Typing at most half a second apart undoes as one step; a longer pause starts another.
TEST_F(Clipboard_X, TypingUndoesByItsPauses) {
    struct Typing_Case {
        const char* name;
        std::vector<u64> times;  // microseconds of each typed character
        std::string after_undo;
    };
    const Typing_Case cases[] = {
        {"quick typing", {1000000, 1200000, 1400000}, "x@y"},
        {"a pause before the third", {1000000, 1200000, 1700000}, "xab@y"},
    };
    for (const Typing_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Test_File file("x@y");
        make_routine_file(file, false);
        for (size_t i = 0; i < c.times.size(); i++) {
            editor_clock_override = c.times[i];
            u8 character = (u8)('a' + i);
            s64 at = file->cursor;
            ASSERT_TRUE(editor_insert_octets(file, at, &character, 1));
            add_text_insertion_undo(file, at, 1, at, 1);
            editor_set_cursor(file, at + 1);
        }
        Test_Block block = empty_block();
        call_routine_by_id(ROUTINE_UNDO, block.bytes);
        EXPECT_EQ(marked(file), c.after_undo);
        editor_clock_override = 0;
    }
}

// Undo of an in-place change (a case change) puts the old octets back and leaves the cursor.
TEST_F(Clipboard_X, UndoOfAnInPlaceChangeKeepsTheCursor) {
    Test_File file("#ab\xC3\x9F@c");
    make_routine_file(file, false);
    Undo_Record* record = (Undo_Record*)dynamic_array_add_fast(&file->undo_records);
    memset(record, 0, sizeof(*record));
    record->kind = UNDO_IN_PLACE;
    record->offset = 0;
    record->replacement.length = 4;
    ASSERT_TRUE(gp_allocate(&record->replacement.saved_text, 4));
    memcpy(record->replacement.saved_text.memory, "ab\xC3\x9F", 4);
    memcpy(file->text.data, "AB\xC3\x9F", 4);
    Test_Block block = empty_block();
    call_routine_by_id(ROUTINE_UNDO, block.bytes);
    EXPECT_EQ(file_text(file), "ab\xC3\x9F" "c");
    EXPECT_EQ(file->cursor, 4);
    EXPECT_EQ(undo_record_count(file), 0u);
}

// Random pastes, cuts, line deletions and selections on small texts; undoing them one by
// one must give back every earlier text in turn.
TEST_F(Clipboard_X, RandomEditsUndoBackToEveryEarlierText) {
    u32 seed = (u32)test_seed(1618);
    SCOPED_TRACE(test_seed_text(seed));
    std::mt19937 random(seed);
    const char* texts[] = {"ab\r\ncd\n", "\t(x)\n  y", "h\xC3\xA9llo\nw\xF0\x9F\x98\x80rld", ""};
    const char* clips[] = {"a\r\nb", "\tq\n", "\xC3\xA9", "x\ry\nz"};
    for (int run = 0; run < 40; run++) {
        Test_File file(texts[random() % 4]);
        make_routine_file(file, false);
        std::vector<std::string> history = {file_text(file)};
        for (int step = 0; step < 12; step++) {
            s64 count = file->text.count;
            editor_set_cursor(file, count ? (s64)(random() % (count + 1)) : 0);
            atomic_and_u16(&file->flags, (u16)~FILE_SELECTION_ACTIVE);
            Test_Block block = empty_block();
            switch (random() % 4) {
                case 0:
                    glfwSetClipboardString(nullptr, clips[random() % 4]);
                    block = block_from(Paste_Parameters{(u8)(random() % 2), (u8)(random() % 2)});
                    call_routine_by_id(ROUTINE_PASTE_FROM_CLIPBOARD, block.bytes);
                    break;
                case 1:
                    block = block_from(Delete_Line_Parameters{(u8)(random() % 2)});
                    call_routine_by_id(ROUTINE_DELETE_LINE, block.bytes);
                    break;
                default: {
                    s64 anchor = count ? (s64)(random() % (count + 1)) : 0;
                    file->selection_anchor = anchor;
                    atomic_or_u16(&file->flags, FILE_SELECTION_ACTIVE);
                    editor_set_cursor(file, file->cursor);
                    call_routine_by_id(ROUTINE_CUT_SELECTION_TO_CLIPBOARD, block.bytes);
                    break;
                }
            }
            if (undo_record_count(file) == history.size()) history.push_back(file_text(file));
            ASSERT_EQ(undo_record_count(file) + 1, history.size()) << "step " << step;
        }
        while (undo_record_count(file)) {
            history.pop_back();
            Test_Block block = empty_block();
            call_routine_by_id(ROUTINE_UNDO, block.bytes);
            ASSERT_EQ(file_text(file), history.back());
        }
    }
}
