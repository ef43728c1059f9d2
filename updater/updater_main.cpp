// The `updater` program: started by the editor beside "update.data" with no arguments,
// it installs the update into its own directory and always exits with status 0.

#include "foundation/log.h"
#include "foundation/memory.h"
#include "foundation/os_files.h"
#include "updater/updater.h"

int main() {
    if (!init_memory(PROGRAM_UPDATER)) return 0;
    // The editor that started us ends right after the start; give it the time to go.
    sleep_milliseconds(200);
    // Without its directory every path is taken relative to the working directory.
    init_executable_filepath();
    // The log goes where the editor's goes, "logs" beside the programs, so that the user
    // finds there which editors the update stopped. A run with nothing to say beyond the
    // log's first line leaves no file: the folder keeps only the newest few.
    init_logging();
    u64 started = __global_log.used;
    run_update(executable_filepath);
    if (__global_log.used != started) write_log_file();
    tmp_release_slot();
    return 0;
}
