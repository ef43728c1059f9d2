// The file lister's listing thread over one folder of 300,000 empty files, made in a mixed
// order in a scratch folder and removed at the end: with an empty query (the list cut at its
// cap) and with a query few names hold. Each run is timed from the start of the listing to
// its publication, with the layer's lists and size limit as the shipped layer sets them.
// First one listing of each query alone, for memory: the process's peak while it ran and
// what stays resident once it has ended, beside what was resident before it.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/process_memory.h"
#include "listers/listers.h"
#include "tests/scratch.h"

static const u32 FILES = 300000;
static const int RUNS = 7;

static f64 now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (f64)t.tv_sec + (f64)t.tv_nsec / 1e9;
}

static void file_name(char* name, u32 size, u32 i) { snprintf(name, size, "file%06u.txt", i); }

// What the shipped layer sets: ".git" skipped, its extensions left out, files up to 16 MB.
static void set_shipped_lists() {
    static const char* extensions[] = {
        "o",    "obj",  "a",    "lib",  "so",  "dll", "exe", "bin", "8b",  "class", "pyc", "png",  "jpg",
        "jpeg", "gif",  "bmp",  "ico",  "webp", "pdf", "zip", "gz",  "xz",  "bz2",   "zst", "7z",   "tar",
        "jar",  "ttf",  "otf",  "woff", "woff2", "mp3", "mp4", "wav", "ogg", "flac",  "mkv", "avi"};
    String skipped = STR(".git");
    String extension_list[sizeof(extensions) / sizeof(extensions[0])];
    u32 count = sizeof(extensions) / sizeof(extensions[0]);
    for (u32 i = 0; i < count; i++) extension_list[i] = string_from_c(extensions[i]);
    editor_settings_set_lists(&skipped, 1, extension_list, count, nullptr, 0, 16777216);
}

// Seconds from the start of a listing of the folder to its publication; the item count out.
static f64 run_listing(const std::string& folder, const char* query, u32* count) {
    File_Lister* lister = &global_file_lister;
    string_to_filepath(&lister->directory, (u8*)folder.data(), (s64)folder.size());
    Editor_File* input = &lister->input_line;
    input->text.count = 0;
    u32 n = (u32)strlen(query);
    if (n) memcpy(dynamic_array_add_fast_multiple(&input->text, n), query, n);
    lister->purpose = FILE_LISTER_OPEN;
    lister->view_bits = FILE_LISTER_LIST_FILES | FILE_LISTER_FLAT_VIEW;
    lister->force = 1;
    f64 start = now_seconds();
    maybe_update_file_lister();
    while (file_lister_is_busy()) usleep(50);
    f64 seconds = now_seconds() - start;
    *count = file_lister_get_published_list()->count;
    return seconds;
}

int main() {
    if (!init_memory(PROGRAM_EDITOR)) return 1;
    init_editor_settings();
    init_file_lister();
    set_shipped_lists();

    std::string folder = make_test_directory("file-lister-bench");
    if (folder.empty()) return 1;
    // A permutation, so that no file system hands the names back in the list's order or its
    // reverse.
    char name[32];
    for (u32 i = 0; i < FILES; i++) {
        file_name(name, sizeof(name), (u32)((u64)i * 7919 % FILES));
        int fd = open((folder + "/" + name).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            perror(name);
            return 1;
        }
        close(fd);
    }

    struct Query {
        const char* label;
        const char* text;
        std::vector<f64> seconds;
        u32 count;
    };
    Query queries[] = {{"empty query", "", {}, 0}, {"query \"12345\"", "12345", {}, 0}};
    printf("file lister, %u files in one folder; %u processors\n", FILES, get_usable_processor_count());
    for (Query& q : queries) {
        f64 before, peak, after, unused;
        process_resident_mb(0, &before, &unused);
        bool reset = reset_peak_resident();
        run_listing(folder, q.text, &q.count);
        process_resident_mb(0, &after, &peak);
        printf("  %-16s resident before %6.1f MB  peak %6.1f MB%s  after %6.1f MB\n", q.label, before, peak,
               reset ? "" : " (since the start)", after);
    }
    for (int run = 0; run < RUNS; run++) {
        for (Query& q : queries) q.seconds.push_back(run_listing(folder, q.text, &q.count));
    }
    for (Query& q : queries) {
        std::vector<f64> sorted = q.seconds;
        std::sort(sorted.begin(), sorted.end());
        printf("  %-16s %6u items  best %7.1f ms  median %7.1f ms  runs", q.label, q.count, sorted[0] * 1e3,
               sorted[sorted.size() / 2] * 1e3);
        for (f64 s : q.seconds) printf(" %.0f", s * 1e3);
        printf("\n");
    }

    for (u32 i = 0; i < FILES; i++) {
        file_name(name, sizeof(name), i);
        unlink((folder + "/" + name).c_str());
    }
    rmdir(folder.c_str());
    return 0;
}
