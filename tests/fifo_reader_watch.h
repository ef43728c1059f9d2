// A FIFO put where the code under test reads a file. Opening a FIFO to read waits for a
// writer, with no end; the watch comes as that writer whenever something has the FIFO open
// to read, so such a wait ends at once (with an empty read) and the test can say the code
// opened it, instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

struct Fifo_Reader_Watch {
    std::string path;
    std::atomic<bool> done{false};
    std::atomic<bool> opened{false};
    std::thread watcher;

    // False when the FIFO cannot be made.
    bool start(const std::string& fifo) {
        path = fifo;
        if (mkfifo(path.c_str(), 0600) != 0) return false;
        watcher = std::thread([this] {
            while (!done) {
                // Succeeds only while a reader has the FIFO open.
                int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    opened = true;
                    close(fd);
                }
                usleep(1000);
            }
        });
        return true;
    }

    // Whether the code opened the FIFO to read since start.
    bool stop() {
        done = true;
        if (watcher.joinable()) watcher.join();
        return opened;
    }

    ~Fifo_Reader_Watch() { stop(); }
};
