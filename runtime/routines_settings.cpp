// The settings and appearance routines. Every array the layer hands over is read through
// copies of its entries, and an entry whose text is null counts as empty: layer code is
// trusted with the layout, not with every value.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/routines_settings.h"
#include "runtime/layer_loader.h"
#include "editor/editing.h"
#include "editor/editor_file.h"
#include "foundation/log.h"
#include "foundation/meow_hash.h"
#include "foundation/os_files.h"
#include "foundation/unicode.h"
#include "editor/editor_state.h"
#include "editor/tabs.h"
#include "ui/window.h"

//~ Font size

static f32 clamp_font_size(f32 size) {
    // Written so that a NaN from the layer becomes the minimum.
    if (!(size > MIN_FONT_SIZE)) return MIN_FONT_SIZE;
    return size < MAX_FONT_SIZE ? size : MAX_FONT_SIZE;
}

f32 get_layer_font_pixel_size(f32 size) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    // The monitor can be unplugged; the window's height then stands for the screen's.
    f32 height = mode ? (f32)mode->height : (f32)window.height;
    return size / FONT_SIZE_THAT_FILLS_THE_WHOLE_HEIGHT * height;
}

static void resize_fonts_and_mark_file_tabs(f32 size) {
    f32 pixels = get_layer_font_pixel_size(size);
    if (pixels <= 0) return;  // no screen to measure against: the fonts stay as they are
    resize_fonts(pixels, pixels, pixels);
    mark_every_file_tab(FILE_CENTRE_CURSOR);
}

// The ranges start-up gives a text pool, served by the named font.
static void set_text_pool_font(Font_Pool* pool, String font_file) {
    if (!font_file.data || font_file.count <= 0) return;
    Font_Range_Request requests[TEXT_FONT_RANGE_COUNT];
    for (u32 i = 0; i < TEXT_FONT_RANGE_COUNT; i++) {
        requests[i] = Font_Range_Request{TEXT_FONT_RANGES[i][0], TEXT_FONT_RANGES[i][1], font_file};
    }
    // A font it cannot load is logged there; the pool stays.
    maybe_set_new_font_pool(pool, requests, TEXT_FONT_RANGE_COUNT);
}

//~ Texts and lists handed over by the layer

static String checked_string(String s) { return s.data && s.count > 0 ? s : String{nullptr, 0}; }

static String read_string(String* array, s64 index) {
    String s;
    memcpy(&s, &array[index], sizeof(s));
    return checked_string(s);
}

// A checked copy of an array of Strings in temporary memory; *count becomes 0 for a null
// array or when temporary memory is full.
static String* copy_strings_tmp(String* strings, s64* count) {
    if (!strings || *count <= 0) {
        *count = 0;
        return nullptr;
    }
    String* copy = (String*)tmp_allocate_aligned((u64)*count * sizeof(String), alignof(String));
    if (!copy) {
        *count = 0;
        return nullptr;
    }
    for (s64 i = 0; i < *count; i++) copy[i] = read_string(strings, i);
    return copy;
}

static void set_tab_text(String text) {
    text = checked_string(text);
    if (!text.count || (u64)text.count > 0xFFFFFFFFull) return;  // empty keeps the current text
    Dynamic_Array* tab_text = &global_tab_character;
    u32 old_count = tab_text->count;
    tab_text->count = 0;
    u8* at = (u8*)dynamic_array_add_fast_multiple(tab_text, (u32)text.count);
    if (!at) {
        tab_text->count = old_count;  // a failed growth leaves the octets where they were
        return;
    }
    memcpy(at, text.data, (u64)text.count);
}

//~ The shipped syntax file

// Reads and writes go through this many octets at a time.
#define SYNTAX_FILE_CHUNK 65536

// Opened without waiting on a FIFO or a device: -1 with errno set for anything but a
// regular file.
static int open_to_read(const char* path, u64* size) {
    const char* refusal;
    return os_open_regular_file(path, size, &refusal);
}

// Whether both files can be read and hold the same octets.
static b8 same_file_contents(const char* a, const char* b, u8* buffers) {
    u64 size_a = 0, size_b = 0;
    int fa = open_to_read(a, &size_a), fb = fa >= 0 ? open_to_read(b, &size_b) : -1;
    b8 same = fa >= 0 && fb >= 0 && size_a == size_b;
    for (u64 left = size_a; same && left > 0;) {
        u64 n = left < SYNTAX_FILE_CHUNK ? left : SYNTAX_FILE_CHUNK;
        same = os_read_all(fa, buffers, n) && os_read_all(fb, buffers + SYNTAX_FILE_CHUNK, n) &&
               memcmp(buffers, buffers + SYNTAX_FILE_CHUNK, n) == 0;
        left -= n;
    }
    if (fa >= 0) close(fa);
    if (fb >= 0) close(fb);
    return same;
}

// What an adoption records of the file it put in place: its size and a hash of its octets.
struct Syntax_Fingerprint {
    u64 size;
    Meow_Hash hash;
};

// Each chunk is hashed behind the hash so far. buffer holds SYNTAX_FILE_CHUNK + 16 octets.
static b8 fingerprint_file(const char* path, u8* buffer, Syntax_Fingerprint* out) {
    u64 size = 0;
    int fd = open_to_read(path, &size);
    if (fd < 0) return false;
    Meow_Hash hash = {size, 0};
    b8 read = true;
    for (u64 left = size; read && left > 0;) {
        u64 n = left < SYNTAX_FILE_CHUNK ? left : SYNTAX_FILE_CHUNK;
        memcpy(buffer, &hash, sizeof(hash));
        read = os_read_all(fd, buffer + sizeof(hash), n);
        if (read) hash = MeowHash(sizeof(hash) + n, buffer);
        left -= n;
    }
    close(fd);
    out->size = size;
    out->hash = hash;
    return read;
}

// One line of the record: the size and both halves of the hash.
#define ADOPTION_RECORD_LINE "%llu %016llx%016llx\n"
// The record names the newest adoption first, and the one before while it is still in place.
#define ADOPTION_RECORD_LINES 2
#define ADOPTION_RECORD_LINE_CAPACITY 64

struct Adoption_Record {
    Syntax_Fingerprint adopted[ADOPTION_RECORD_LINES];
    u32 count;
};

// What the record beside the editor names; an unreadable or mangled record names nothing.
static void read_adoption_record(const char* path, Adoption_Record* record) {
    record->count = 0;
    u64 size = 0;
    int fd = open_to_read(path, &size);
    if (fd < 0) return;
    char text[ADOPTION_RECORD_LINES * ADOPTION_RECORD_LINE_CAPACITY + 1];
    b8 read = size < sizeof(text) && os_read_all(fd, (u8*)text, size);
    close(fd);
    if (!read) return;
    text[size] = 0;
    char* at = text;
    while (record->count < ADOPTION_RECORD_LINES) {
        unsigned long long length, low, high;
        int used = 0;
        if (sscanf(at, "%llu %16llx%16llx\n%n", &length, &high, &low, &used) != 3 || used == 0) break;
        record->adopted[record->count++] = Syntax_Fingerprint{length, Meow_Hash{low, high}};
        at += used;
    }
}

static b8 same_fingerprint(Syntax_Fingerprint* a, Syntax_Fingerprint* b) {
    return a->size == b->size && a->hash.low == b->hash.low && a->hash.high == b->hash.high;
}

static b8 record_names(Adoption_Record* record, Syntax_Fingerprint* f) {
    for (u32 i = 0; i < record->count; i++) {
        if (same_fingerprint(&record->adopted[i], f)) return true;
    }
    return false;
}

// What write_file_over writes: a copy of the file at from, or size octets of text.
struct File_Writer {
    const char* from;  // copied octet for octet, or null
    int in;
    u64 size;
    u8* buffer;
    const u8* text;    // written when from is null
};

static b8 write_copy(File_Writer* w, int out, const char** step) {
    if (!w->from) {
        *step = "writing it";
        return os_write_all(out, w->text, w->size);
    }
    // As large as the file was when it was opened: one that shrinks meanwhile fails the copy.
    for (u64 left = w->size; left > 0;) {
        u64 n = left < SYNTAX_FILE_CHUNK ? left : SYNTAX_FILE_CHUNK;
        *step = "reading it";
        if (!os_read_all(w->in, w->buffer, n)) return false;
        *step = "writing the copy";
        if (!os_write_all(out, w->buffer, n)) return false;
        left -= n;
    }
    return true;
}

// Writes a temporary file beside to (with the copied file's permissions, else 0644),
// flushes it and renames it over to. On false *step and errno say what failed, and to is
// as it was.
static b8 write_file_over(File_Writer* w, const char* to, const char** step) {
    u32 mode = 0644;
    w->in = -1;
    if (w->from) {
        *step = "reading it";
        w->in = open_to_read(w->from, &w->size);
        if (w->in < 0) return false;
        struct stat status;
        mode = fstat(w->in, &status) == 0 ? status.st_mode & 07777 : 0600;
    }
    *step = "making a temporary file";
    String temporary = string_concat2("%.XXXXXX", string_from_c(to));
    int out = temporary.data ? mkostemp((char*)temporary.data, O_CLOEXEC) : -1;
    if (out < 0) {
        int error = temporary.data ? errno : ENOMEM;
        if (w->in >= 0) close(w->in);
        errno = error;
        return false;
    }
    b8 ok = write_copy(w, out, step);
    if (ok) *step = w->from ? "flushing the copy" : "flushing it";
    if (ok && (fchmod(out, mode) != 0 || fsync(out) != 0)) ok = false;
    int error = errno;
    if (close(out) != 0 && ok) {
        error = errno;
        ok = false;
    }
    if (ok) *step = w->from ? "renaming the copy" : "renaming it";
    if (ok && rename((char*)temporary.data, to) != 0) {
        error = errno;
        ok = false;
    }
    if (w->in >= 0) close(w->in);
    if (!ok) {
        unlink((char*)temporary.data);
        errno = error;
    }
    return ok;
}

// Writes the record's lines over the record file, or removes it when it names nothing.
static b8 write_adoption_record(const char* path, Syntax_Fingerprint* named, u32 count, const char** step) {
    if (count == 0) {
        *step = "removing it";
        return unlink(path) == 0 || errno == ENOENT;
    }
    char text[ADOPTION_RECORD_LINES * ADOPTION_RECORD_LINE_CAPACITY];
    int length = 0;
    for (u32 i = 0; i < count; i++) {
        length += snprintf(text + length, sizeof(text) - (u64)length, ADOPTION_RECORD_LINE, (unsigned long long)named[i].size,
                           (unsigned long long)named[i].hash.high, (unsigned long long)named[i].hash.low);
    }
    File_Writer writer = {nullptr, -1, (u64)length, nullptr, (u8*)text};
    return write_file_over(&writer, path, step);
}

// "syntax_latest.8" takes the place of "syntax.8", once per release: one the record names as
// the last adopted changes nothing, since syntax.8 may be the user's later edit of it, and
// the build and every update lay the unchanged release out again (it stays, so the build
// finds it the same and leaves it). A syntax.8 the user removed is put back. The user may
// have edited syntax.8: unless it holds what replaces it, or what an earlier adoption put
// there and nobody changed since (the record beside it says what that was), it is first
// kept as "syntax_previous.8", and when no copy can be made nothing is adopted. So a
// syntax_previous.8 is replaced only by a later edit of the user's, however many adoptions
// follow. The record names the new file before the rename, and still the one before it, so
// whatever step fails, the syntax.8 left is either named or kept; a failed rename puts the
// record back, or the release would count as adopted. The rename leaves one of the two
// files at the name whatever happens, so the layer always finds a syntax.8.
static void adopt_shipped_syntax_file() {
    String directory = executable_filepath;
    String separator = directory.count && directory.data[directory.count - 1] != '/' ? STR("/") : STR("");
    String shipped = string_concat2("%%%", directory, separator, STR(SHIPPED_SYNTAX_FILE));
    String target = string_concat2("%%%", directory, separator, STR(SYNTAX_FILE));
    String previous = string_concat2("%%%", directory, separator, STR(PREVIOUS_SYNTAX_FILE));
    String record_path = string_concat2("%%%", directory, separator, STR(ADOPTED_SYNTAX_RECORD));
    if (!shipped.data || !target.data || !previous.data || !record_path.data) return;
    struct stat status;
    if (lstat((char*)shipped.data, &status) != 0) return;  // nothing shipped: nothing changes
    if (!S_ISREG(status.st_mode)) {
        add_log(nullptr, LOG_ERROR, "'%s' is not adopted: it is not a regular file.", (char*)shipped.data);
        return;
    }
    u8* buffers = tmp_allocate(2 * SYNTAX_FILE_CHUNK + sizeof(Meow_Hash));
    if (!buffers) return;
    const char* step;
    Syntax_Fingerprint adopted;
    if (!fingerprint_file((char*)shipped.data, buffers, &adopted)) {
        add_log(nullptr, LOG_ERROR, "'%s' is not adopted: reading it failed: %s.", (char*)shipped.data, strerror(errno));
        return;
    }
    Adoption_Record record;
    read_adoption_record((char*)record_path.data, &record);
    b8 target_exists = lstat((char*)target.data, &status) == 0;
    if (target_exists && record.count && same_fingerprint(&record.adopted[0], &adopted)) return;

    b8 kept = false, adopted_before = false;
    Syntax_Fingerprint current;
    if (target_exists && !same_file_contents((char*)shipped.data, (char*)target.data, buffers)) {
        adopted_before = fingerprint_file((char*)target.data, buffers, &current) && record_names(&record, &current);
        File_Writer copy = {(char*)target.data, -1, 0, buffers, nullptr};
        if (!adopted_before && !write_file_over(&copy, (char*)previous.data, &step)) {
            add_log(nullptr, LOG_ERROR, "'%s' is not adopted: keeping '%s' as '%s' failed while %s: %s.",
                    (char*)shipped.data, (char*)target.data, (char*)previous.data, step, strerror(errno));
            return;
        }
        kept = !adopted_before;
    }

    // The new file, and the adopted one still in place until the rename is done.
    Syntax_Fingerprint named[ADOPTION_RECORD_LINES] = {adopted};
    u32 count = 1;
    if (adopted_before && !same_fingerprint(&current, &adopted)) named[count++] = current;
    if (!write_adoption_record((char*)record_path.data, named, count, &step)) {
        add_log(nullptr, LOG_ERROR, "'%s' is not adopted: recording it in '%s' failed while %s: %s.", (char*)shipped.data,
                (char*)record_path.data, step, strerror(errno));
        return;
    }

    if (rename((char*)shipped.data, (char*)target.data) != 0) {
        add_log(nullptr, LOG_ERROR, "'%s' could not replace '%s': %s.", (char*)shipped.data, (char*)target.data,
                strerror(errno));
        if (!write_adoption_record((char*)record_path.data, record.adopted, record.count, &step)) {
            add_log(nullptr, LOG_ERROR, "'%s' names '%s' as adopted, which it is not: putting the record back failed "
                    "while %s: %s.", (char*)record_path.data, (char*)shipped.data, step, strerror(errno));
        }
    } else if (kept) {
        add_log(nullptr, LOG_INFO, "Adopted '%s' as '%s'; the replaced '%s' is kept as '%s'.", (char*)shipped.data,
                (char*)target.data, SYNTAX_FILE, (char*)previous.data);
    } else {
        add_log(nullptr, LOG_INFO, "Adopted '%s' as '%s'.", (char*)shipped.data, (char*)target.data);
    }
}

//~ Tokenisation hints

// A delimiter or extension counts as unchanged only when it is not empty.
static b8 same_hint_text(String given, String kept) {
    given = checked_string(given);
    return given.count > 0 && strings_equal(given, kept);
}

static b8 hints_are_unchanged(Layer_Tokenisation_Hint* given, s64 count) {
    Dynamic_Array* kept = &editor_settings.tokenisation_hints;
    if (count != (s64)kept->count) return false;
    for (s64 i = 0; i < count; i++) {
        Layer_Tokenisation_Hint h;
        memcpy(&h, &given[i], sizeof(h));
        Tokenisation_Hint* k = (Tokenisation_Hint*)kept->data + i;
        if (h.string_delimiters != k->string_delimiters) return false;
        if (!same_hint_text(h.line_comment, k->line_comment) || !same_hint_text(h.block_start, k->block_start) ||
            !same_hint_text(h.block_end, k->block_end)) {
            return false;
        }
        if (!h.extensions || h.extension_count != (s64)k->extensions.count) return false;
        String* kept_extensions = (String*)k->extensions.data;
        for (s64 e = 0; e < h.extension_count; e++) {
            String extension;
            memcpy(&extension, &h.extensions[e], sizeof(extension));
            if (!same_hint_text(extension, kept_extensions[e])) return false;
        }
    }
    return true;
}

static void set_tokenisation_hints(Layer_Tokenisation_Hint* given, s64 count) {
    if (!given || count < 0) count = 0;
    if (hints_are_unchanged(given, count)) return;
    clear_tokenisation_hints();
    for (s64 i = 0; i < count; i++) {
        Layer_Tokenisation_Hint h;
        memcpy(&h, &given[i], sizeof(h));
        s64 extension_count = h.extension_count;
        h.extensions = copy_strings_tmp(h.extensions, &extension_count);
        h.extension_count = extension_count;
        h.line_comment = checked_string(h.line_comment);
        h.block_start = checked_string(h.block_start);
        h.block_end = checked_string(h.block_end);
        add_a_tokenisation_hint_from(&h);  // logged there when it fails
    }
}

//~ The routines

// Every text and array of the block, read through before anything changes: a bad address
// stops the layer with the settings as they were.
static void check_settings_memory(Layer_Settings* s) {
    check_layer_memory(s->tab_text.data, s->tab_text.count);
    check_layer_memory(s->ui_font.data, s->ui_font.count);
    check_layer_memory(s->code_font.data, s->code_font.count);
    check_layer_array(s->hints, s->hint_count, sizeof(Layer_Tokenisation_Hint));
    for (s64 i = 0; s->hints && i < s->hint_count; i++) {
        Layer_Tokenisation_Hint h;
        memcpy(&h, &s->hints[i], sizeof(h));
        check_layer_strings(h.extensions, h.extension_count);
        check_layer_memory(h.line_comment.data, h.line_comment.count);
        check_layer_memory(h.block_start.data, h.block_start.count);
        check_layer_memory(h.block_end.data, h.block_end.count);
    }
    check_layer_strings(s->skipped_names, s->skipped_name_count);
    check_layer_strings(s->blacklisted_extensions, s->blacklisted_extension_count);
    check_layer_strings(s->blacklisted_paths, s->blacklisted_path_count);
}

void foreign_set_settings(u8* parameters) {
    Layer_Settings s;
    memcpy(&s, parameters, sizeof(s));
    check_settings_memory(&s);
    u64 tmp_mark = tmp_get_used();

    editor_settings.ui_theme = s.ui_theme;
    editor_settings.text_theme = s.text_theme;
    // Every view draws tabs at the record's width: 0 would make them vanish.
    if (s.tab_width) editor_settings.tab_width = s.tab_width;
    editor_settings.spare_setting = s.spare;
    editor_settings.display_flags = s.display_flags;

    if (s.display_flags & DISPLAY_ADOPT_SYNTAX) adopt_shipped_syntax_file();

    f32 size = clamp_font_size(s.font_size);
    set_text_pool_font(&code_font_pool, s.code_font);
    set_text_pool_font(&ui_font_pool, s.ui_font);
    f32 change = size - editor_settings.font_size;
    if (change > FONT_SIZE_CHANGE_THRESHOLD || change < -FONT_SIZE_CHANGE_THRESHOLD) resize_fonts_and_mark_file_tabs(size);
    editor_settings.font_size = size;

    set_tab_text(s.tab_text);
    set_tokenisation_hints(s.hints, s.hint_count);

    s64 skipped_count = s.skipped_name_count, extension_count = s.blacklisted_extension_count;
    s64 path_count = s.blacklisted_path_count;
    String* skipped = copy_strings_tmp(s.skipped_names, &skipped_count);
    String* extensions = copy_strings_tmp(s.blacklisted_extensions, &extension_count);
    String* paths = copy_strings_tmp(s.blacklisted_paths, &path_count);
    // Under the lists lock: search and listing threads read the lists and the limit.
    editor_settings_set_lists(skipped, skipped_count, extensions, extension_count, paths, path_count, s.search_size_limit);

    tmp_set_used(tmp_mark);
}

void foreign_get_font_size(u8* parameters) {
    Font_Size_Parameters p = {editor_settings.font_size};
    memcpy(parameters, &p, sizeof(p));
}

void foreign_set_font_size(u8* parameters) {
    Font_Size_Parameters p;
    memcpy(&p, parameters, sizeof(p));
    editor_settings.font_size = clamp_font_size(p.size);
    resize_fonts_and_mark_file_tabs(editor_settings.font_size);
}

void foreign_toggle_focus_mode(u8* parameters) {
    if (atomic_load_u64(&global_flags) & FOCUS_MODE) atomic_and_u64(&global_flags, ~(u64)FOCUS_MODE);
    else atomic_or_u64(&global_flags, FOCUS_MODE);
}

void foreign_toggle_line_numbers(u8* parameters) { editor_settings.display_flags ^= DISPLAY_LINE_NUMBERS; }
