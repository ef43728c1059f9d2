// The custom layer record, where the views reach its #syntax block, and where a wait inside
// a frame stops the layer's clock.

#include "runtime/custom_layer.h"
#include "compiler/bytecode/layer_image.h"
#include "compiler/core/layer_sources.h"
#include "foundation/frame_waits.h"
#include "foundation/os_files.h"
#include "runtime/layer_loader.h"

#include <string.h>
#include <unistd.h>

Custom_Layer custom_layer;

static b8 syntax_block_installed() { return custom_layer_has_block(LAYER_HAS_SYNTAX); }

void init_custom_layer() {
    memset(&custom_layer, 0, sizeof(custom_layer));
    custom_layer.mapping.kind = 1;
    init_editor_settings();
    syntax_block_hooks.installed = syntax_block_installed;
    syntax_block_hooks.run = run_syntax_block;
    frame_waits.pause_layer_clock = pause_layer_clock;
    frame_waits.resume_layer_clock = resume_layer_clock;
}

b8 custom_layer_has_block(u8 block_flag) {
    u8* image = custom_layer.image;
    return image && load_u32(image + LAYER_IMAGE_CPU_OFFSET) == LAYER_IMAGE_CPU_AMD64 &&
           (image[LAYER_IMAGE_FLAGS_OFFSET] & block_flag);
}

//~ Where a stopped block is written

static u8 stopped_block_source[LAYER_SOURCE_NAME_MAX_LENGTH + 1];
static u32 stopped_block_source_length;

// A larger file is no source the compiler reads.
#define SCANNED_SOURCE_MAX_SIZE (64ull * 1024 * 1024)

// Octets that end a word of the language; all others go on with it, '#' among them.
static b8 ends_word(u8 c) {
    for (const char* p = " \t\n\r\"/+-.()[]{}:;,$?'!~@=<>*%&|^"; *p; p++) {
        if ((u8)*p == c) return true;
    }
    return false;
}

// Whether a backslash at the offset escapes the octet after it: only a quote or a backslash.
static b8 escapes(const u8* text, u64 size, u64 at) {
    return text[at] == '\\' && at + 1 < size && (text[at + 1] == '"' || text[at + 1] == '\\');
}

// Past a block comment that starts at the offset: comments nest, and inside one a quote
// hides the ends of comments up to the next quote.
static u64 skip_block_comment(const u8* text, u64 size, u64 at) {
    u32 depth = 1;
    b8 quoted = false;
    for (at += 2; at < size && depth > 0;) {
        b8 pair = at + 1 < size;
        if (escapes(text, size, at)) {
            at += 2;
        } else if (text[at] == '"') {
            quoted = !quoted;
            at++;
        } else if (!quoted && pair && text[at] == '/' && text[at + 1] == '*') {
            depth++;
            at += 2;
        } else if (!quoted && pair && text[at] == '*' && text[at + 1] == '/') {
            depth--;
            at += 2;
        } else {
            at++;
        }
    }
    return at;
}

// Whether the text holds the directive as a word of its own outside comments and string
// texts, read as the tokeniser reads them.
static b8 text_has_directive(const u8* text, u64 size, String directive) {
    u64 at = 0;
    while (at < size) {
        u8 c = text[at];
        b8 pair = at + 1 < size;
        if (c == '/' && pair && text[at + 1] == '/') {
            while (at < size && text[at] != '\n' && text[at] != '\r') at++;
        } else if (c == '/' && pair && text[at + 1] == '*') {
            at = skip_block_comment(text, size, at);
        } else if (c == '"') {
            for (at++; at < size && text[at] != '"';) at += escapes(text, size, at) ? 2 : 1;
            at++;
        } else if (ends_word(c)) {
            at++;
        } else {
            u64 start = at;
            while (at < size && !ends_word(text[at])) at++;
            if (at - start == (u64)directive.count && memcmp(text + start, directive.data, (u64)directive.count) == 0) {
                return true;
            }
        }
    }
    return false;
}

static b8 source_has_directive(const char* path, String directive) {
    const char* refusal;
    u64 size = 0;
    int fd = os_open_regular_file(path, &size, &refusal);
    if (fd < 0) return false;
    u8* text = size && size <= SCANNED_SOURCE_MAX_SIZE ? (u8*)os_allocate_read_write(size) : nullptr;
    b8 found = text && os_read_all(fd, text, size) && text_has_directive(text, size, directive);
    close(fd);
    if (text) os_free_mapping(text, size);
    return found;
}

void note_layer_stop(u8 block_flag) {
    custom_layer.stopped_block = block_flag;
    stopped_block_source_length = 0;
    String directive = block_flag == LAYER_HAS_SYNTAX    ? STR("#syntax")
                       : block_flag == LAYER_HAS_ON_LOAD ? STR("#on_load")
                       : block_flag == LAYER_HAS_EVENTS  ? STR("#events")
                                                         : String{};
    Layer_Source_View view = custom_layer.watched_sources;
    for (u32 i = 0; directive.count && i < view.count; i++) {
        Layer_Source_Entry row;
        memcpy(&row, view.entries + (u64)i * view.stride, sizeof(row));
        if (!row.name_length || row.name_length >= sizeof(stopped_block_source)) continue;
        memcpy(stopped_block_source, (u8*)row.name, row.name_length);
        stopped_block_source[row.name_length] = 0;
        if (source_has_directive((char*)stopped_block_source, directive)) {
            stopped_block_source_length = (u32)row.name_length;
            return;
        }
    }
}

String get_stopped_block_source() { return String{stopped_block_source, (s64)stopped_block_source_length}; }
