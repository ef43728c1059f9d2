// Terminal figures: escape parsing on generated coloured build output and on overstruck
// lines beside plain ones; the worker moving `cat` of a 100 MB file through a real
// pseudo-terminal, beside `cat` of the same file to /dev/null; the CPU the worker costs
// while its command sleeps; the CPU of one frame of the view over 1, 10 and 100 full blocks
// (quads made, nothing sent to a GPU); and the resident memory after 100 commands of
// large short-line output in one terminal, each drawn once. MB is 1,000,000 bytes.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "editor/editor_settings.h"
#include "terminal/terminal.h"
#include "ui/ui.h"
#include "bench/process_memory.h"
#include "tests/process_test_support.h"
#include "tests/scratch.h"

static f64 now_seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (f64)t.tv_sec + (f64)t.tv_nsec / 1e9;
}

static f64 cpu_seconds() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (f64)usage.ru_utime.tv_sec + (f64)usage.ru_utime.tv_usec / 1e6 + (f64)usage.ru_stime.tv_sec +
           (f64)usage.ru_stime.tv_usec / 1e6;
}

// Lines as a colouring compiler and build tool print them.
static u64 generate_build_output(char* out, u64 capacity) {
    u64 used = 0;
    for (u32 i = 0; used + 512 < capacity; i++) {
        const char* format;
        switch (i % 4) {
        case 0: format = "\x1b[32m[%3u%%]\x1b[0m \x1b[1mBuilding CXX object src/module_%u/file_%u.cpp.o\x1b[0m\r\n"; break;
        case 1: format = "src/module_%u/file_%u.cpp:%u:5: \x1b[01;35m\x1b[Kwarning: \x1b[m\x1b[Kunused variable "
                         "'\x1b[01m\x1b[Kx\x1b[m\x1b[K' [\x1b[01;35m\x1b[K-Wunused-variable\x1b[m\x1b[K]\r\n"; break;
        case 2: format = "   %u | int \x1b[01;35m\x1b[Kx_%u\x1b[m\x1b[K = compute(%u);\r\n"; break;
        default: format = "\x1b[38;5;%um%u\x1b[0m tests passed, \x1b[38;2;255;%u;0mno failures\x1b[0m\r\n"; break;
        }
        used += (u64)snprintf(out + used, capacity - used, format, i % 101, i % 97, i % 500);
    }
    return used;
}

static void bench_escape_parsing() {
    const u64 size = 64000000;
    char* output = (char*)malloc(size);
    u64 length = generate_build_output(output, size);

    Terminal_Result block;
    memset(&block, 0, sizeof(block));
    init_dynamic_array(&block.text, 1);
    init_dynamic_array(&block.tokens, sizeof(Terminal_Token));
    reset_terminal_result_text(&block);

    f64 best = 1e9;
    for (u32 round = 0; round < 3; round++) {
        f64 start = now_seconds();
        for (u64 at = 0; at < length; at += TERMINAL_READ_SIZE) {
            u64 n = length - at < TERMINAL_READ_SIZE ? length - at : TERMINAL_READ_SIZE;
            // As the worker does it: a full block starts over.
            if (block.text.count >= MAX_TERMINAL_BUFFER_SIZE - TERMINAL_READ_SIZE) reset_terminal_result_text(&block);
            memcpy(dynamic_array_add_fast_multiple(&block.text, (u32)n), output + at, n);
            tokenise_terminal_result(&block);
        }
        f64 seconds = now_seconds() - start;
        if (seconds < best) best = seconds;
    }
    printf("escape parsing, coloured build output: %.0f MB/s (%.1f MB, best of 3; goal 100 MB/s or more)\n",
           (f64)length / 1e6 / best, (f64)length / 1e6);
    dynamic_array_free(&block.text);
    dynamic_array_free(&block.tokens);
    free(output);
}

static f64 thread_cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (f64)t.tv_sec + (f64)t.tv_nsec / 1e9;
}

// 100 MB of lines fed read by read as the worker feeds them, in MB per second of the
// thread's CPU (the best of the rounds), which other work on the machine changes least.
static f64 parse_rate(const char* output, u64 length, u32 rounds) {
    Terminal_Result block;
    memset(&block, 0, sizeof(block));
    init_dynamic_array(&block.text, 1);
    init_dynamic_array(&block.tokens, sizeof(Terminal_Token));
    reset_terminal_result_text(&block);
    const u64 total = 100000000;
    f64 best = 1e9;
    for (u32 round = 0; round < rounds; round++) {
        f64 start = thread_cpu_seconds();
        for (u64 fed = 0; fed < total; fed += TERMINAL_READ_SIZE) {
            u64 at = fed % (length - TERMINAL_READ_SIZE);
            if (block.text.count >= MAX_TERMINAL_BUFFER_SIZE - TERMINAL_READ_SIZE) reset_terminal_result_text(&block);
            memcpy(dynamic_array_add_fast_multiple(&block.text, TERMINAL_READ_SIZE), output + at, TERMINAL_READ_SIZE);
            tokenise_terminal_result(&block);
        }
        f64 seconds = thread_cpu_seconds() - start;
        if (seconds < best) best = seconds;
    }
    dynamic_array_free(&block.text);
    dynamic_array_free(&block.tokens);
    return (f64)total / 1e6 / best;
}

// Lines of 80 characters: plain; each character bold as a manual page writes it (the
// character, a backspace, the character); and written, backspaced over to the line's start
// and written again, as progress lines are; the last also with lines of 250 characters, whose
// cost per MB must be the same.
static void bench_overstrikes() {
    const u64 size = 4000000;
    std::string plain, bold, again, again_long;
    while (plain.size() < size) {
        std::string line, long_line;
        for (u32 i = 0; i < 80; i++) line += (char)('a' + (plain.size() / 81 + i) % 26);
        for (u32 i = 0; i < 250; i++) long_line += (char)('a' + (plain.size() / 81 + i) % 26);
        plain += line + "\r\n";
        for (char c : line) bold += std::string(1, c) + "\b" + std::string(1, c);
        bold += "\r\n";
        again += line + std::string(80, '\b') + line + "\r\n";
        again_long += long_line + std::string(250, '\b') + long_line + "\r\n";
    }
    f64 plain_rate = parse_rate(plain.data(), plain.size(), 3);
    f64 bold_rate = parse_rate(bold.data(), bold.size(), 3);
    f64 again_rate = parse_rate(again.data(), again.size(), 3);
    f64 again_long_rate = parse_rate(again_long.data(), again_long.size(), 3);
    printf("overstrikes, 100 MB of lines, best of 3: plain 80 characters %.1f MB/s (%.2f s of CPU), bold %.1f MB/s "
           "(%.2f s), written twice over backspaces %.1f MB/s (%.2f s), the same with 250 characters %.1f MB/s "
           "(%.2f s)\n",
           plain_rate, 100 / plain_rate, bold_rate, 100 / bold_rate, again_rate, 100 / again_rate, again_long_rate,
           100 / again_long_rate);
}

static void wait_for_worker(Terminal_Result* block) {
    while (atomic_load_u8(&block->flags) & TERMINAL_RESULT_WORKER) usleep(1000);
}

// quiet_milliseconds: how long the command surely runs, slept through in one piece so the
// waiting costs no CPU of its own.
static f64 run_to_end(Terminal* terminal, const char* program, const char* argument, u32 quiet_milliseconds) {
    char* arguments[] = {(char*)program, (char*)argument, 0};
    f64 start = now_seconds();
    if (!terminal_execute_arguments(terminal, string_from_c(program), arguments, String{})) return -1;
    if (quiet_milliseconds) sleep_milliseconds(quiet_milliseconds);
    wait_for_worker(terminal->current_result);
    return now_seconds() - start;
}

static void bench_worker(Terminal* terminal) {
    const u64 size = 100000000;
    std::string path = test_scratch_root() + "/cat-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) return;
    char* line = (char*)malloc(size);
    for (u64 i = 0; i < size; i++) line[i] = (i % 80 == 79) ? '\n' : (char)('a' + i % 26);
    b8 written = os_write_all(fd, (u8*)line, size);
    close(fd);
    free(line);
    if (written) {
        f64 through_pty = run_to_end(terminal, "cat", path.c_str(), 0);
        std::string command = "cat " + shell_word(path) + " > /dev/null";
        f64 start = now_seconds();
        int status = system(command.c_str());
        f64 to_null = now_seconds() - start;
        if (through_pty > 0 && status == 0) {
            printf("worker, cat of 100 MB through a pseudo-terminal: %.0f MB/s (cat to /dev/null: %.0f MB/s)\n",
                   (f64)size / 1e6 / through_pty, (f64)size / 1e6 / to_null);
        }
    }
    unlink(path.c_str());
}

static void bench_quiet_worker(Terminal* terminal) {
    f64 cpu_before = cpu_seconds();
    f64 seconds = run_to_end(terminal, "sleep", "2", 1950);
    f64 cpu = cpu_seconds() - cpu_before;
    if (seconds > 0) printf("worker during sleep 2: %.1f ms of CPU in %.2f s (the whole process)\n", cpu * 1e3, seconds);
}

// A block filled read by read, as the worker fills it, up to where the next read would
// empty it.
static b8 fill_full_block(Terminal* terminal, const char* output, u64 length) {
    Terminal_Result* block = add_a_terminal_result(terminal, STR("make -j6 all"));
    if (!block) return false;
    for (u64 at = 0; block->text.count < MAX_TERMINAL_BUFFER_SIZE - TERMINAL_READ_SIZE; at += TERMINAL_READ_SIZE) {
        u64 n = TERMINAL_READ_SIZE;
        if (at + n > length) return false;
        memcpy(dynamic_array_add_fast_multiple(&block->text, (u32)n), output + at, n);
        tokenise_terminal_result(block);
    }
    return true;
}

static b8 set_up_fonts() {
    init_glyphs_pool(carve_static_memory(GLYPHS_PAGE_MEMORY));
    if (!init_executable_filepath() || !init_assets(executable_filepath)) return false;
    if (!init_font_from_executable(&ui_latin_font, (u8*)"UI_FONT", 7)) return false;
    if (!init_font_from_executable(&code_latin_font, (u8*)"CODE_FONT", 9)) return false;
    if (!init_font_from_executable(&icons_font, (u8*)"ICONS", 5)) return false;
    ui_init_font_pools(20);
    init_ui_elements();
    init_editor_settings();
    renderer_info = Renderer_Info{1920, 1080, nullptr};
    ui_screen_resolution = v2{1920, 1080};
    return true;
}

static void bench_view_frames() {
    if (!set_up_fonts()) {
        printf("view frames: skipped, the fonts of quarn.data could not be read\n");
        return;
    }
    const u64 size = 4000000;
    char* output = (char*)malloc(size);
    u64 length = generate_build_output(output, size);
    Filepath directory = {};
    Terminal* terminal = add_a_terminal(&directory);
    for (u32 blocks = 1; terminal && blocks <= 100; blocks++) {
        if (!fill_full_block(terminal, output, length)) break;
        if (blocks != 1 && blocks != 10 && blocks != 100) continue;
        u32 kept = 0;
        for (Terminal_Result* b = (Terminal_Result*)terminal->results.first_element; b; b = b->next) {
            kept += b->tokens.count > 0;
        }
        const u32 frames = 20;
        // Without new output, and with a read of new output in the last block, as the worker
        // adds it, which the frame follows; the last block holds room for those reads, so it
        // stays near full instead of starting over.
        u64 read_at = 0;
        for (b8 new_output : {false, true}) {
            if (new_output) {
                Terminal_Result* last = (Terminal_Result*)terminal->results.last_element;
                reset_terminal_result_text(last);
                while (last->text.count < MAX_TERMINAL_BUFFER_SIZE - (frames + 1) * TERMINAL_READ_SIZE) {
                    memcpy(dynamic_array_add_fast_multiple(&last->text, TERMINAL_READ_SIZE), output + read_at, TERMINAL_READ_SIZE);
                    read_at += TERMINAL_READ_SIZE;
                    tokenise_terminal_result(last);
                }
            }
            f64 best = 1e9;
            for (u32 i = 0; i < frames; i++) {
                tmp_reset();
                prepare_frame();
                ui_begin_frame_with_mouse(v2{960, 500});
                u32 count = terminal->results.count;
                Terminal_Result* last = (Terminal_Result*)bucket_array_get_element(&terminal->results, count - 1);
                if (new_output) {
                    spin_lock(&last->lock);
                    if (last->text.count >= MAX_TERMINAL_BUFFER_SIZE - TERMINAL_READ_SIZE) reset_terminal_result_text(last);
                    if (read_at + TERMINAL_READ_SIZE > length) read_at = 0;
                    memcpy(dynamic_array_add_fast_multiple(&last->text, TERMINAL_READ_SIZE), output + read_at, TERMINAL_READ_SIZE);
                    read_at += TERMINAL_READ_SIZE;
                    tokenise_terminal_result(last);
                    spin_unlock(&last->lock);
                    atomic_or_u8(&last->flags, TERMINAL_RESULT_UPDATED);
                }
                f64 start = thread_cpu_seconds();
                draw_and_update_terminal_history(terminal, v2{0, 60}, v2{1920, 1080});
                f64 cpu = thread_cpu_seconds() - start;
                if (cpu < best) best = cpu;
            }
            printf("view frame%s, %u full block%s of %.2f MB each (%u kept): %.2f ms of CPU (best of %u, %u quads)\n",
                   new_output ? " with new output" : "", blocks, blocks == 1 ? "" : "s",
                   (f64)(MAX_TERMINAL_BUFFER_SIZE - TERMINAL_READ_SIZE) / 1e6, kept, best * 1e3, frames,
                   renderer_quad_instances.count);
        }
    }
    if (terminal) clear_terminal_history(terminal);
    free(output);
}

// A terminal tab's code as the editor runs it: 100 commands, each printing 2.2 MB of short
// lines through a real pseudo-terminal, one frame of the view drawn after each.
static void bench_memory_after_commands() {
    double before = 0, peak = 0;
    process_resident_mb(0, &before, &peak);
    Filepath directory = {};
    Terminal* terminal = add_a_terminal(&directory);
    if (!terminal) return;
    f64 start = now_seconds();
    u32 commands = 0;
    for (; commands < 100; commands++) {
        if (run_to_end(terminal, "seq", "300000", 0) < 0) break;
        tmp_reset();
        prepare_frame();
        ui_begin_frame_with_mouse(v2{960, 500});
        draw_and_update_terminal_history(terminal, v2{0, 60}, v2{1920, 1080});
    }
    f64 seconds = now_seconds() - start;
    double after = 0;
    process_resident_mb(0, &after, &peak);
    printf("memory after %u commands of `seq 300000` (2.2 MB of short lines each) in one terminal: %.0f MB resident "
           "(%.0f MB before them, peak %.0f MB; %.1f s)\n",
           commands, after, before, peak, seconds);
    clear_terminal_history(terminal);
}

int main() {
    if (!init_memory(PROGRAM_EDITOR)) return 1;
    tmp_claim_slot();
    init_terminals();
    atomic_store_u8(&window_is_focused, 1);  // no desktop notifications from a bench

    bench_escape_parsing();
    bench_overstrikes();
    Filepath directory = {};
    Terminal* terminal = add_a_terminal(&directory);
    if (!terminal) return 1;
    bench_worker(terminal);
    bench_quiet_worker(terminal);
    clear_terminal_history(terminal);
    bench_view_frames();
    bench_memory_after_commands();
    return 0;
}
