// Compiling and loading the custom layer. An image is read into a mapping that is not
// executable, checked whole, and only then made executable, rebased and entered. The
// watched sources live in memory of their own, never in the image: a watcher reading them
// must not see them vanish with an unloaded mapping.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/layer_loader.h"
#include "runtime/foreign_routines.h"
#include "compiler/core/compiler_core.h"
#include "editor/editor_state.h"
#include "editor/tabs.h"
#include "foundation/log.h"
#include "foundation/os_files.h"

static_assert(LAYER_HAS_EVENTS == LAYER_IMAGE_HAS_EVENTS && LAYER_HAS_ON_LOAD == LAYER_IMAGE_HAS_ON_LOAD &&
              LAYER_HAS_SYNTAX == LAYER_IMAGE_HAS_SYNTAX);
static_assert(LAYER_IMAGE_CPU_OFFSET == offsetof(Compiled_Layer_Header, cpu) &&
              LAYER_IMAGE_FLAGS_OFFSET == offsetof(Compiled_Layer_Header, flags) &&
              LAYER_IMAGE_CPU_AMD64 == BC_CPU_AMD64);

//~ Entry points and rebasing

static Compiled_Layer_Header* header_of(u8* image) { return (Compiled_Layer_Header*)image; }

static u8* entry_point(u8* image, u8 flag, u32 offset) {
    if (!image || !(header_of(image)->flags & flag)) return nullptr;
    return image + offset;
}

u8* get_events_block_entry_point(u8* image) {
    return entry_point(image, LAYER_IMAGE_HAS_EVENTS, image ? header_of(image)->events_entry : 0);
}
u8* get_on_load_block_entry_point(u8* image) {
    return entry_point(image, LAYER_IMAGE_HAS_ON_LOAD, image ? header_of(image)->on_load_entry : 0);
}
u8* get_syntax_block_entry_point(u8* image) {
    return entry_point(image, LAYER_IMAGE_HAS_SYNTAX, image ? header_of(image)->syntax_entry : 0);
}

Layer_Source_View amd64_apply_relocations(u8* image) {
    Compiled_Layer_Header* h = header_of(image);
    rebase_layer_image(image, (u64)&handle_foreign_call);
    u8* table = image + h->source_table_offset;
    for (u32 i = 0; i < h->source_count; i++) {
        u8* name = table + (u64)i * sizeof(Layer_Source_Entry) + offsetof(Layer_Source_Entry, name);
        store_u64(name, load_u64(name) + (u64)image);
    }
    return Layer_Source_View{table, sizeof(Layer_Source_Entry), h->source_count};
}

//~ Reading an image

struct Layer_Mapping {
    u8* address;
    u64 size;  // the file's
};

static void release_mapping(Layer_Mapping* m) {
    if (m->address) os_free_mapping(m->address, m->size);
    *m = {};
}

// The image in a fresh mapping of size octets, unless *reason already says why not: checked
// and made executable into *out. On false the mapping is freed and *reason says why.
static b8 finish_layer_image(u8* memory, u64 size, Layer_Mapping* out, const char** reason) {
    if (!*reason) *reason = check_layer_image(memory, size);
    if (!*reason && mprotect(memory, size, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) *reason = strerror(errno);
    if (*reason) {
        if (memory) os_free_mapping(memory, size);
        return false;
    }
    out->address = memory;
    out->size = size;
    return true;
}

// Reads the file into a fresh mapping, checks it and makes it executable. On false nothing
// stays mapped and *reason says why (null when the file does not exist).
static b8 read_layer_image(const char* path, Layer_Mapping* out, const char** reason) {
    *out = {};
    *reason = nullptr;
    // A FIFO or a device at the name is refused, never waited on.
    u64 found = 0, size = 0;
    int fd = os_open_regular_file(path, &found, reason);
    if (fd < 0) {
        if (errno == ENOENT) *reason = nullptr;
        return false;
    }
    if (found < COMPILED_LAYER_HEADER_SIZE) *reason = "shorter than a header";
    else if (found > LAYER_IMAGE_MAX_SIZE) *reason = "larger than any image";
    else size = found;
    u8* memory = size ? (u8*)os_allocate_read_write(size) : nullptr;
    if (size && !memory) *reason = "no memory to map it";
    if (memory && !os_read_all(fd, memory, size)) *reason = strerror(errno);
    close(fd);
    return finish_layer_image(memory, size, out, reason);
}

// A copy of an image laid out in memory, checked and made executable as read_layer_image
// makes one read from the file.
static b8 copy_layer_image(const u8* image, u64 size, Layer_Mapping* out, const char** reason) {
    *out = {};
    *reason = nullptr;
    if (size < COMPILED_LAYER_HEADER_SIZE || size > LAYER_IMAGE_MAX_SIZE) {
        *reason = "no image was laid out";
        return false;
    }
    u8* memory = (u8*)os_allocate_read_write(size);
    if (!memory) {
        *reason = "no memory to map it";
        return false;
    }
    memcpy(memory, image, size);
    return finish_layer_image(memory, size, out, reason);
}

// Whether the image was compiled from the custom.8 beside this editor: a copied installation
// holds the other's image, whose sources are the other's files, unchanged there.
static b8 compiled_from_files_beside_editor(u8* image) {
    Compiled_Layer_Header* h = header_of(image);
    String custom = get_path_beside_executable_tmp("custom.8");
    for (u32 i = 0; custom.data && i < h->source_count; i++) {
        Layer_Source_Entry row;
        memcpy(&row, image + h->source_table_offset + (u64)i * sizeof(row), sizeof(row));
        if (strings_equal(String{image + row.name, (s64)row.name_length}, custom)) return true;
    }
    return false;
}

// Whether every source the image was made from still has the size and time it records.
static b8 sources_unchanged(u8* image) {
    Compiled_Layer_Header* h = header_of(image);
    for (u32 i = 0; i < h->source_count; i++) {
        Layer_Source_Entry row;
        memcpy(&row, image + h->source_table_offset + (u64)i * sizeof(row), sizeof(row));
        char* path = to_tmp_c_string(String{image + row.name, (s64)row.name_length});
        u64 size, time;
        stat_layer_source(path, &size, &time);
        if (!path || size != row.size || time != row.modification_time) return false;
    }
    return true;
}

//~ Watched sources

static Gp_Allocation watched_sources_storage;

// Copies rows (the image's table need not be aligned) and their names into memory of the
// runtime's own and points the watcher at them. The caller holds the sources lock, or no
// watcher runs yet.
static void set_watched_sources(u8* rows, u32 count) {
    u64 size = (u64)count * sizeof(Layer_Source_Entry);
    for (u32 i = 0; i < count; i++) size += load_u64(rows + (u64)i * sizeof(Layer_Source_Entry) + 8);
    Gp_Allocation storage = {};
    if (size && !gp_allocate(&storage, size)) return;  // logged; the old sources stay watched
    Layer_Source_Entry* copies = (Layer_Source_Entry*)storage.memory;
    u8* names = storage.memory + (u64)count * sizeof(Layer_Source_Entry);
    for (u32 i = 0; i < count; i++) {
        memcpy(&copies[i], rows + (u64)i * sizeof(Layer_Source_Entry), sizeof(Layer_Source_Entry));
        memcpy(names, (u8*)copies[i].name, copies[i].name_length);
        copies[i].name = (u64)names;
        names += copies[i].name_length;
    }
    custom_layer.watched_sources = Layer_Source_View{storage.memory, sizeof(Layer_Source_Entry), count};
    gp_free(&watched_sources_storage);
    watched_sources_storage = storage;
}

// What a compile read or tried to, and the three files every compile reads even when the
// compiler recorded nothing: fixing any of them asks for the next compile.
static void watch_compiled_sources() {
    static const char* const always[] = {"inject.8", "api.8", "custom.8"};
    u32 recorded = get_layer_source_count();
    u32 capacity = recorded + ARRAY_COUNT(always);
    Layer_Source_Entry* rows = (Layer_Source_Entry*)tmp_allocate_aligned(capacity * sizeof(Layer_Source_Entry),
                                                                         alignof(Layer_Source_Entry));
    if (!rows) return;
    u32 count = 0;
    for (u32 i = 0; i < recorded; i++) {
        Layer_Source_Record* r = get_layer_source(i);
        String path = get_layer_source_path(r);
        rows[count++] = Layer_Source_Entry{(u64)path.data, (u64)path.count, r->modification_time, r->size};
    }
    for (u32 i = 0; i < ARRAY_COUNT(always); i++) {
        String path = get_path_beside_executable_tmp(always[i]);
        if (!path.data || find_layer_source(path)) continue;
        Layer_Source_Entry* row = &rows[count++];
        *row = Layer_Source_Entry{(u64)path.data, (u64)path.count, 0, 0};
        stat_layer_source((char*)path.data, &row->size, &row->modification_time);
    }
    set_watched_sources((u8*)rows, count);
}

//~ Installing

static void mark_files_for_syntax() {
    for (u32 i = 0; i < tabs.count; i++) {
        Tab* tab = (Tab*)tabs.data + i;
        if (tab->kind == TAB_FILE && tab->file) atomic_or_u16(&tab->file->flags, FILE_NEEDS_SYNTAX);
    }
}

void unload_custom_layer() {
    if (!custom_layer.image) return;
    os_free_mapping(custom_layer.mapping.address, custom_layer.mapping.size);
    custom_layer.image = nullptr;
    custom_layer.mapping.address = nullptr;
    custom_layer.mapping.size = 0;
    custom_layer.microseconds_per_event = 0;
    b8 shipped = custom_layer.shipped;
    custom_layer.shipped = 0;
    custom_layer.shipped_without_syntax = 0;
    if (shipped) return;  // it has no image file: "custom.8b" is custom.8's
    // An image that had to be stopped is never reused: the next start compiles again.
    String path = get_layer_image_path_tmp();
    if (path.data && unlink((char*)path.data) != 0 && errno != ENOENT) {
        add_log(nullptr, LOG_ERROR, "Could not remove the stopped layer image '%s': %s", (char*)path.data, strerror(errno));
    }
}

// The image's sources; for the shipped layer custom.8 and syntax.8 too, whose save asks for
// the compile that takes the shipped layer's place (syntax.8 is no source of the image where
// the shipped layer runs without it).
static void watch_image_sources(Layer_Source_View view, b8 shipped) {
    static const char* const users[] = {"custom.8", "syntax.8"};
    Layer_Source_Entry* rows = shipped ? (Layer_Source_Entry*)tmp_allocate_aligned(
                                             ((u64)view.count + ARRAY_COUNT(users)) * sizeof(Layer_Source_Entry),
                                             alignof(Layer_Source_Entry))
                                       : nullptr;
    if (!rows) {
        set_watched_sources(view.entries, view.count);
        return;
    }
    memcpy(rows, view.entries, (u64)view.count * sizeof(Layer_Source_Entry));
    u32 count = view.count;
    for (const char* name : users) {
        String path = get_path_beside_executable_tmp(name);
        b8 watched = !path.data;
        for (u32 i = 0; !watched && i < count; i++) {
            watched = strings_equal(String{(u8*)rows[i].name, (s64)rows[i].name_length}, path);
        }
        if (watched) continue;
        Layer_Source_Entry* row = &rows[count++];
        *row = Layer_Source_Entry{(u64)path.data, (u64)path.count, 0, 0};
        stat_layer_source((char*)path.data, &row->size, &row->modification_time);
    }
    set_watched_sources((u8*)rows, count);
}

static b8 install_layer_image(Layer_Mapping* m, b8 shipped) {
    Layer_Source_View view = amd64_apply_relocations(m->address);
    watch_image_sources(view, shipped);
    if (custom_layer.mapping.address) os_free_mapping(custom_layer.mapping.address, custom_layer.mapping.size);
    custom_layer.image = m->address;
    custom_layer.mapping.address = m->address;
    custom_layer.mapping.kind = 1;
    custom_layer.mapping.size = (u32)m->size;
    custom_layer.microseconds_per_event = 0;
    custom_layer.stopped = 0;
    custom_layer.stopped_block = 0;
    custom_layer.shipped = shipped;
    custom_layer.shipped_without_syntax = 0;
    *m = {};

    u8* on_load = get_on_load_block_entry_point(custom_layer.image);
    if (on_load && !amd64_execute(on_load, nullptr)) return false;
    if (get_syntax_block_entry_point(custom_layer.image)) mark_files_for_syntax();
    return true;
}

static void report_load_failure(const char* path, const char* reason) {
    add_log(nullptr, LOG_ERROR, "Failed to load '%s': %s.", path, reason ? reason : "it is missing");
    print_error("Failed to load '%s'.", path);
    atomic_or_u64(&global_flags, DISPLAY_COMPILE_ERRORS);
}

static b8 processor_can_run_layer() {
    Layer_Runtime_Settings* s = &layer_runtime_settings;
    if (!s->processor_checked) {
        s->missing_cpu_features = amd64_missing_cpu_features();
        s->processor_checked = true;
    }
    if (!s->missing_cpu_features) return true;
    const char* missing = amd64_missing_cpu_features_text(s->missing_cpu_features);
    add_log(nullptr, LOG_ERROR, AMD64_CPU_FEATURES_MESSAGE, missing);
    compile_errors.count = 0;
    print_error(AMD64_CPU_FEATURES_MESSAGE, missing);
    atomic_or_u64(&global_flags, DISPLAY_COMPILE_ERRORS);
    return false;
}

// The image a compile just laid out, as a mapping: read back from the file it wrote, or
// copied from memory when it wrote none. False after the report.
static b8 map_compiled_image(Compiled_Layer_Image* compiled, char* path, Layer_Mapping* m) {
    const char* reason;
    if (compiled->written ? read_layer_image(path, m, &reason) : copy_layer_image(compiled->data, compiled->size, m, &reason)) {
        return true;
    }
    report_load_failure(compiled->written ? path : "the compiled layer in memory", reason);
    return false;
}

static b8 compile_and_load(u8 reuse) {
    if (!processor_can_run_layer()) return false;
    String image_path = get_layer_image_path_tmp();
    if (!image_path.data) return false;
    char* path = (char*)image_path.data;

    Layer_Mapping m;
    const char* reason;
    if (reuse) {
        if (read_layer_image(path, &m, &reason)) {
            if (!compiled_from_files_beside_editor(m.address)) {
                add_log(nullptr, LOG_INFO, "The custom layer image '%s' is compiled again: it was made from the "
                        "sources of another folder, not from those beside this editor.", path);
            } else if (sources_unchanged(m.address)) {
                add_log(nullptr, LOG_INFO, "Loaded custom layer from '%s' without compiling.", path);
                return install_layer_image(&m, false);
            }
            release_mapping(&m);
        } else if (reason) {
            add_log(nullptr, LOG_INFO, "The custom layer image '%s' is compiled again: %s.", path, reason);
        }
    }

    reset_layer_sources();
    String source = get_path_beside_executable_tmp("custom.8");
    Version_Info version = EDITOR_VERSION;
    Compiled_Layer_Image compiled;
    if (!source.data || !compile_layer(source.data, (u64)source.count, &version, true, &compiled)) {
        atomic_or_u64(&global_flags, DISPLAY_COMPILE_ERRORS);
        watch_compiled_sources();
        return false;
    }
    // A written image is read back and checked like any other.
    if (!map_compiled_image(&compiled, path, &m)) {
        watch_compiled_sources();
        return false;
    }
    if (!compiled.written) {
        add_log(nullptr, LOG_INFO, "The custom layer runs from memory: its image '%s' could not be written, so the next "
                "start compiles it again.", path);
    }
    return install_layer_image(&m, false);
}

b8 compile_custom_layer(u8 reuse) {
    spin_lock(&custom_layer.sources_lock);
    spin_lock(&custom_layer.execution_lock);
    u64 saved = tmp_get_used();
    b8 loaded = compile_and_load(reuse);
    tmp_set_used(saved);
    spin_unlock(&custom_layer.execution_lock);
    spin_unlock(&custom_layer.sources_lock);
    return loaded;
}

//~ The shipped layer

#define USERS_SYNTAX_FILE "syntax.8"

Shipped_Layer_State check_shipped_layer(const char** reason) {
    *reason = nullptr;
    String path = get_path_beside_executable_tmp(SHIPPED_LAYER_FILENAME);
    struct stat status;
    if (!path.data || stat((char*)path.data, &status) != 0) {
        *reason = path.data ? strerror(errno) : "no memory for its name";
        return path.data && errno == ENOENT ? SHIPPED_LAYER_MISSING : SHIPPED_LAYER_UNREADABLE;
    }
    if (!S_ISREG(status.st_mode)) *reason = OS_NOT_A_REGULAR_FILE;
    else if (access((char*)path.data, R_OK) != 0) *reason = strerror(errno);
    return *reason ? SHIPPED_LAYER_UNREADABLE : SHIPPED_LAYER_READY;
}

// Whether the path names the file beside the executable: as written, or by its real path.
static b8 is_file_beside_executable(String path, const char* name) {
    u64 mark = tmp_get_used();
    String beside = get_path_beside_executable_tmp(name);
    b8 same = beside.data && strings_equal(path, beside);
    char* written = same ? nullptr : to_tmp_c_string(path);
    if (written && beside.data) {
        char a[PATH_MAX], b[PATH_MAX];
        same = realpath(written, a) && realpath((char*)beside.data, b) && strcmp(a, b) == 0;
    }
    tmp_set_used(mark);
    return same;
}

Compile_Error* get_first_placed_report() {
    for (u32 i = 0; i < compile_errors.count; i++) {
        Compile_Error* error = (Compile_Error*)compile_errors.data + i;
        if (error->path_length) return error;
    }
    return nullptr;
}

b8 shipped_layer_leaves_out_syntax() {
    if (custom_layer.stopped_block == LAYER_HAS_SYNTAX) return true;
    for (u32 i = 0; i < compile_errors.count; i++) {
        Compile_Error* error = (Compile_Error*)compile_errors.data + i;
        if (error->path_length && is_file_beside_executable(String{error->path, error->path_length}, USERS_SYNTAX_FILE)) {
            return true;
        }
    }
    return false;
}

String get_layer_file_to_mend_tmp(u32* line, Layer_Fault* fault) {
    *line = 0;
    *fault = LAYER_FAULT_REPORTED;
    Compile_Error* report = get_first_placed_report();
    if (report) {
        *line = report->line;
        return string_concat2("%", String{report->path, report->path_length});
    }
    *fault = LAYER_FAULT_STOPPED;
    String stopped = get_stopped_block_source();
    if (custom_layer.stopped && stopped.count) return string_concat2("%", stopped);
    *fault = LAYER_FAULT_UNKNOWN;
    return get_path_beside_executable_tmp("custom.8");
}

String get_shown_layer_file_name(String path) {
    String directory = executable_filepath;
    b8 inside = directory.count && path.count > directory.count && memcmp(path.data, directory.data, (u64)directory.count) == 0;
    if (inside && directory.data[directory.count - 1] == '/') return String{path.data + directory.count, path.count - directory.count};
    if (inside && path.data[directory.count] == '/') return String{path.data + directory.count + 1, path.count - directory.count - 1};
    return path;
}

// A report the same words made earlier are not made again: a button pressed over and over
// adds nothing.
static void report_once(const char* message) {
    for (u32 i = 0; i < compile_errors.count; i++) {
        Compile_Error* error = (Compile_Error*)compile_errors.data + i;
        if (!error->path_length && strcmp((char*)error->message, message) == 0) return;
    }
    print_error("%s", message);
}

static b8 compile_and_load_shipped() {
    if (!processor_can_run_layer()) return false;
    String source = get_path_beside_executable_tmp(SHIPPED_LAYER_FILENAME);
    if (!source.data) return false;
    const char* reason;
    Shipped_Layer_State state = check_shipped_layer(&reason);
    if (state != SHIPPED_LAYER_READY) {
        add_log(nullptr, LOG_ERROR, "The shipped layer '%s' cannot be loaded: %s.", (char*)source.data, reason);
        u32 line;
        Layer_Fault fault;
        String name = get_shown_layer_file_name(get_layer_file_to_mend_tmp(&line, &fault));
        if (state == SHIPPED_LAYER_MISSING) {
            report_once(tcstring("There is no \"" SHIPPED_LAYER_FILENAME "\" beside the editor to load in place of custom.8: "
                                 "mend %.*s with another program. Once it is saved, the editor compiles and loads the layer.",
                                 (int)name.count, (char*)name.data));
        } else {
            report_once(tcstring("\"" SHIPPED_LAYER_FILENAME "\" beside the editor cannot be read (%s): mend %.*s with "
                                 "another program. Once it is saved, the editor compiles and loads the layer.",
                                 reason, (int)name.count, (char*)name.data));
        }
        atomic_or_u64(&global_flags, DISPLAY_COMPILE_ERRORS);
        return false;
    }

    // The reports of custom.8 stay shown while the shipped layer runs: they say what to mend.
    b8 without_syntax = shipped_layer_leaves_out_syntax();
    Dynamic_Array kept = compile_errors;
    init_dynamic_array(&compile_errors, sizeof(Compile_Error));
    reset_layer_sources();
    if (without_syntax) leave_out_layer_source(get_path_beside_executable_tmp(USERS_SYNTAX_FILE));
    Version_Info version = EDITOR_VERSION;
    Compiled_Layer_Image compiled;
    Layer_Mapping m;
    b8 loaded = compile_layer(source.data, (u64)source.count, &version, false, &compiled) &&
                map_compiled_image(&compiled, nullptr, &m);
    leave_out_layer_source(String{});
    if (loaded) {
        if (without_syntax) {
            add_log(nullptr, LOG_INFO, "Loaded the shipped layer '%s' in place of custom.8, without syntax.8, until "
                    "custom.8 or syntax.8 is saved again.", (char*)source.data);
        } else {
            add_log(nullptr, LOG_INFO, "Loaded the shipped layer '%s' in place of custom.8, until custom.8 is saved "
                    "again.", (char*)source.data);
        }
        loaded = install_layer_image(&m, true);
        if (loaded) custom_layer.shipped_without_syntax = without_syntax;
    } else {
        watch_compiled_sources();
    }
    if (loaded) {
        dynamic_array_free(&compile_errors);
        compile_errors = kept;
    } else {
        dynamic_array_free(&kept);
        atomic_or_u64(&global_flags, DISPLAY_COMPILE_ERRORS);
    }
    return loaded;
}

b8 load_shipped_custom_layer() {
    spin_lock(&custom_layer.sources_lock);
    spin_lock(&custom_layer.execution_lock);
    u64 saved = tmp_get_used();
    b8 loaded = compile_and_load_shipped();
    tmp_set_used(saved);
    spin_unlock(&custom_layer.execution_lock);
    spin_unlock(&custom_layer.sources_lock);
    return loaded;
}
