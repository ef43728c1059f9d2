// The update client against HTTPS servers of the test's own on 127.0.0.1: a test CA made
// with openssl at run time, which the client is told to trust (the system's store is
// untouched), and a second server whose certificate another CA signed. Each case is a
// directory on the server; its name chooses how the server misbehaves (https_server.py).
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <pthread.h>

#include <sstream>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "tests/shell/shell_test_support.h"
#include "tests/process_test_support.h"
#include "updater/updater.h"

namespace {

// pid is the forked server's process, or -1 before the fork; port is the port the server wrote to
// its port file.
struct Https_Server {
    pid_t pid = -1;
    int port = 0;
};

// Shared by all the tests. started and failed make start_servers do its work at most once per
// process.
struct Test_Servers {
    std::string directory;
    std::string ca_file;
    Https_Server trusted, rogue;
    bool started = false;
    bool failed = false;
};

Test_Servers servers;

// Runs command in directory d.
int run_in(const std::string& d, const std::string& command) {
    // Quotes the directory with shell_word, discards all output and returns system's status, which
    // is 0 only when every command in the chain succeeded.
    return system(("cd " + shell_word(d) + " && " + command + " >/dev/null 2>&1").c_str());
}

// A CA and a server certificate for 127.0.0.1 that it signs.
bool make_certificates(const std::string& d, const std::string& name) {
    // Options for an unencrypted P-256 key, used both for the CA and for the server key.
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    write_test_file(d + "/" + name + ".ext", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // Three steps chained with &&: a self-signed CA, a server key with its signing request, and a
    // certificate the CA signs from that request. The first step that fails stops the rest and
    // makes the result false. Certificates last two days.
    return run_in(d, "openssl req -x509" + ec + "-days 2 -subj '/CN=" + name + " test CA' -keyout " + name +
                         "-ca.key -out " + name + "-ca.pem") == 0 &&
           run_in(d, "openssl req" + ec + "-subj /CN=localhost -keyout " + name + ".key -out " + name + ".csr") == 0 &&
           run_in(d, "openssl x509 -req -days 2 -in " + name + ".csr -CA " + name + "-ca.pem -CAkey " + name +
                         "-ca.key -CAcreateserial -extfile " + name + ".ext -out " + name + ".pem") == 0;
}

bool start_server(Https_Server* server, const std::string& name) {
    std::string d = servers.directory;
    std::string port_file = d + "/" + name + ".port";
    pid_t parent = getpid();
    // The child calls end_with_the_test(parent) and then becomes the HTTPS server, which serves
    // the www tree with this certificate and key. If exec fails, the child leaves with status 127
    // without running the parent's exit handlers.
    server->pid = fork();
    if (server->pid == 0) {
        end_with_the_test(parent);
        execl(QUARN_PYTHON, QUARN_PYTHON, QUARN_HTTPS_SERVER, (d + "/www").c_str(), (d + "/" + name + ".pem").c_str(),
              (d + "/" + name + ".key").c_str(), port_file.c_str(), (char*)nullptr);
        _exit(127);
    }
    if (server->pid < 0) return false;
    // The port is known only once the port file named on the server's command line exists; a port
    // that does not parse as a positive number counts as a failed start.
    if (!wait_until([&] { return std::filesystem::exists(port_file); })) return false;
    server->port = std::stoi(read_test_file(port_file));
    return server->port > 0;
}

// Fills each byte with i*7+3 (byte 1 is 10, byte 2 is 17) and then overwrites the first four bytes
// with magic, in the machine's byte order. Data shorter than four bytes gets no magic.
std::string update_data(size_t size, u32 magic) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++) data[i] = (char)(i * 7 + 3);
    if (size >= 4) memcpy(&data[0], &magic, 4);
    return data;
}

// Each case directory serves a version record and update data.
void serve(const std::string& name, const std::string& version, const std::string& data) {
    // Files are written only when content is given, and the directory is created in any case. The
    // "missing" case therefore exists as a directory but has no files to serve.
    std::string base = servers.directory + "/www/" + name + "/binaries/quarn/";
    if (!version.empty()) write_test_file(base + "version_info.bin", version);
    if (!data.empty()) write_test_file(base + "quarn_latest_v1.bin", data);
    std::filesystem::create_directories(base);
}

// A 5000-byte body with the right magic, served by several cases and compared against by the tests
// that check progress.
const std::string GOOD_DATA = update_data(5000, UPDATE_MAGIC_NUMBER);

bool start_servers() {
    if (servers.started || servers.failed) return servers.started;
    // failed is set before any work, so a step that fails and returns early leaves it set, and
    // later calls return false without trying again.
    servers.failed = true;
    servers.directory = make_scratch_directory();
    std::string d = servers.directory;
    if (d.empty() || !make_certificates(d, "trusted") || !make_certificates(d, "rogue")) return false;
    servers.ca_file = d + "/trusted-ca.pem";
    serve("v031", std::string("\x00\x03\x01", 3), "");
    serve("v032", std::string("\x00\x03\x02\x00", 4), "");
    serve("v029", std::string("\x00\x02\x09", 3), "");
    serve("v033", std::string("\x00\x03\x03", 3), "");
    serve("v040", std::string("\x00\x04\x00", 3), "");
    serve("v100", std::string("\x01\x00\x00", 3), "");
    serve("short", std::string("\x09\x09", 2), "");
    serve("missing", "", "");
    serve("good", "", GOOD_DATA);
    // 24 bytes are accepted and 23 are rejected as too small, which marks the smallest size the
    // client takes.
    serve("exact", "", update_data(24, UPDATE_MAGIC_NUMBER));
    serve("small", "", update_data(23, UPDATE_MAGIC_NUMBER));
    serve("magic", "", update_data(5000, 0x38383838));
    serve("truncated", "", GOOD_DATA);
    // Serves a version record as well as data, because "stalled" is used both by a download and by
    // the version check.
    serve("stalled", std::string("\x00\x03\x03", 3), GOOD_DATA);
    serve("held", "", GOOD_DATA);
    serve("unsized", "", GOOD_DATA);
    serve("sized", "", GOOD_DATA);
    // Both servers serve the same www tree. The rogue one presents a certificate from the CA the
    // client is not told to trust.
    if (!start_server(&servers.trusted, "trusted") || !start_server(&servers.rogue, "rogue")) return false;
    servers.failed = false;
    servers.started = true;
    return true;
}

struct Servers_Environment : ::testing::Environment {
    // curl's global state is set up once for the whole test binary.
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override {
        // Servers that started are killed and reaped, and then their scratch directory is removed.
        for (Https_Server* s : {&servers.trusted, &servers.rogue}) {
            if (s->pid > 0) {
                kill(s->pid, SIGKILL);
                waitpid(s->pid, nullptr, 0);
            }
        }
        remove_scratch_directory(servers.directory);
        curl_global_cleanup();
    }
};
::testing::Environment* const servers_environment = ::testing::AddGlobalTestEnvironment(new Servers_Environment);

// update_client_settings.host only points at this text, so the string has to outlive every
// request. point_client_at sets the pointer again each time it rebuilds the text.
std::string host_text;  // update_client_settings.host points here

void point_client_at(const Https_Server& server, const std::string& name, bool with_scheme = true) {
    host_text = (with_scheme ? "https://" : "") + std::string("127.0.0.1:") + std::to_string(server.port) + "/" + name;
    update_client_settings.host = host_text.c_str();
    update_client_settings.ca_file = servers.ca_file.c_str();
    // Only the stalled cases shorten it: a busy machine may keep a good server quiet a while.
    update_client_settings.stall_seconds = (u32)TEST_DEADLINE_SECONDS;
    update_client_settings.max_download_size = UPDATE_MAX_DOWNLOAD_SIZE;
}

// The threads of this process; the update client's own are gone once waited for.
size_t thread_count() {
    // Counts the entries of /proc/self/task. The error_code makes a directory that cannot be read
    // give 0 instead of throwing.
    size_t count = 0;
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ignored); it != std::filesystem::directory_iterator(); ++it) count++;
    return count;
}

struct Update_Client_Test : ::testing::Test {
    std::string installation;  // stands for the executable's directory
    std::string installation_text;

    void SetUp() override {
        ASSERT_TRUE(start_servers()) << "the test's HTTPS servers did not start";
        // Each test starts with an empty tab list, since update tabs live there.
        dynamic_array_free(&tabs);
        init_tabs();
    }
    void TearDown() override {
        dynamic_array_free(&tabs);
        init_tabs();
        global_flags = SHOULD_RUN;
        executable_filepath = String{};
        // executable_filepath is cleared before the directory it points into is removed.
        remove_scratch_directory(installation);
    }

    // A fresh installation directory, with a stand-in updater that leaves a mark.
    void make_installation(bool with_updater) {
        remove_scratch_directory(installation);
        installation = make_scratch_directory();
        installation_text = installation;
        // executable_filepath points into installation_text, which is a member so that its buffer
        // stays valid until the next installation or teardown.
        executable_filepath = String{(u8*)installation_text.data(), (s64)installation_text.size()};
        if (with_updater) {
            // A script named updater that writes the path it was started under into updater-ran
            // beside it, so a test can see that it ran and from where.
            write_test_file(installation + "/updater", "#!/bin/sh\necho \"$0\" > \"$(dirname \"$0\")/updater-ran\"\n");
            chmod((installation + "/updater").c_str(), 0755);
        }
    }

    // Sorted, so that the names can be compared with a fixed vector.
    std::vector<std::string> installation_files() {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(installation)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(Update_Client_Test, HostsAndPathsMakeOneAddress) {
    struct Case {
        const char* name;
        bool scheme;
        const char* path;
    };
    static const Case cases[] = {
        {"a host with its scheme", true, "binaries/quarn/version_info.bin"},
        {"a host without one gets https", false, "binaries/quarn/version_info.bin"},
        {"a path with a leading slash", true, "/binaries/quarn/version_info.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        point_client_at(servers.trusted, "v031", c.scheme);
        Dynamic_Array received;
        init_dynamic_array(&received, 1);
        EXPECT_TRUE(download_file_over_http(string_from_c(update_client_settings.host), string_from_c(c.path), &received,
                                            nullptr, nullptr));
        EXPECT_EQ(std::string((char*)received.data, received.count), std::string("\x00\x03\x01", 3));
        dynamic_array_free(&received);
    }
    Dynamic_Array received;
    init_dynamic_array(&received, 1);
    // An empty host or an empty path fails without a request and without a log line.
    u64 mark = log_mark();
    EXPECT_FALSE(download_file_over_http(STR(""), STR("x"), &received, nullptr, nullptr));
    EXPECT_FALSE(download_file_over_http(string_from_c(host_text.c_str()), STR(""), &received, nullptr, nullptr));
    EXPECT_EQ(log_since(mark), "");  // nothing to report for an empty host or path
}

TEST_F(Update_Client_Test, TheCheckerComparesTheServersVersionWithOurs) {
    struct Case {
        const char* name;
        bool available;
        const char* message;
    };
    static const Case cases[] = {
        {"v029", false, "Info: Quarn is up to date.\n"},
        {"v031", false, "Info: Quarn is up to date.\n"},
        {"v032", false, "Info: Quarn is up to date.\n"},
        {"short", false, "Info: Quarn is up to date.\n"},
        {"v033", true, "Info: Quarn 0.3.3 update is available.\n"},
        {"v040", true, "Info: Quarn 0.4.0 update is available.\n"},
        {"v100", true, "Info: Quarn 1.0.0 update is available.\n"},
        {"missing", false, "Failed to check for updates.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name is both the server directory and the trace. The expected message pairs
        // each served record with the version the checker reports.
        point_client_at(servers.trusted, c.name);
        global_flags = SHOULD_RUN;
        u64 mark = log_mark();
        // Counted before the checker starts, so that after it is joined the count must come back
        // to the same number.
        const size_t threads = thread_count();
        ASSERT_TRUE(start_update_checker());
        ASSERT_TRUE(wait_for_update_client_threads());
        // A joined thread may still be listed for a moment.
        EXPECT_TRUE(wait_until([&] { return thread_count() == threads; })) << "the checker's thread is still there";
        EXPECT_EQ((global_flags & UPDATE_IS_AVAILABLE) != 0, c.available);
        EXPECT_NE(log_since(mark).find(c.message), std::string::npos) << log_since(mark);
    }

    // A build with no update host (as the test builds are) asks nothing and says nothing.
    update_client_settings.host = "";
    global_flags = SHOULD_RUN;
    u64 mark = log_mark();
    ASSERT_TRUE(start_update_checker());
    EXPECT_FALSE(update_client_threads_running());
    EXPECT_EQ(log_since(mark), "");
    EXPECT_FALSE(global_flags & UPDATE_IS_AVAILABLE);
}

TEST_F(Update_Client_Test, EveryFailedDownloadIsReportedAndSavesNothing) {
    struct Case {
        const char* name;
        bool rogue;
        u64 limit;
        const char* message;
        bool button_returns;  // the download itself failed, so "Update" shows again
    };
    static const Case cases[] = {
        {"missing", false, 0, "with HTTP status 404.", true},
        {"truncated", false, 0, "curl_easy_perform() failed with status 18.", true},
        {"stalled", false, 0, "stayed silent for 1 seconds.", true},
        {"unsized", false, 1024, "is larger than the limit of 1024 octets.", true},
        {"sized", false, 1024, "is larger than the limit of 1024 octets.", true},
        {"good", true, 0, "curl_easy_perform() failed with status 60.", true},
        {"small", false, 0, "ERROR #0x", false},
        {"magic", false, 0, "The update data is invalid.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_installation(true);
        point_client_at(c.rogue ? servers.rogue : servers.trusted, c.name);
        // "unsized" and "sized" serve the 5000-byte body, so a limit of 1024 makes both downloads
        // fail the size check.
        if (c.limit) update_client_settings.max_download_size = c.limit;
        // Only here is the stall shortened to one second, which is the figure the expected message
        // quotes.
        if (std::string(c.name) == "stalled") update_client_settings.stall_seconds = 1;
        global_flags = SHOULD_RUN | UPDATE_IS_AVAILABLE;
        u64 mark = log_mark();
        Tab* tab = add_a_tab(TAB_UPDATE, nullptr);
        ASSERT_NE(tab, nullptr);
        u32 id = tab->id;
        // Opening the update tab clears the update flag at once, so the offer is gone while the
        // download runs.
        EXPECT_FALSE(global_flags & UPDATE_IS_AVAILABLE);
        ASSERT_TRUE(wait_for_update_client_threads());

        std::string log = log_since(mark);
        EXPECT_NE(log.find("Info: Downloading update...\n"), std::string::npos);
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        if (c.button_returns) {
            EXPECT_NE(log.find("Failed to download update.\n"), std::string::npos) << log;
        }
        if (std::string(c.name) == "small") {
            EXPECT_NE(log.find("Update data is too small to be valid.\n"), std::string::npos) << log;
        }
        EXPECT_EQ(get_tab_by_id(id)->download_state, DOWNLOAD_FAILED);
        // The flag comes back only when the transfer itself failed. For "small" and "magic" the
        // data arrived but was rejected, so the flag stays clear.
        EXPECT_EQ((global_flags & UPDATE_IS_AVAILABLE) != 0, c.button_returns);
        EXPECT_TRUE(global_flags & SHOULD_RUN);
        // A failed download leaves only the updater in the installation directory, with no partial
        // update.data.
        EXPECT_EQ(installation_files(), std::vector<std::string>{"updater"});

        // A finished download's tab can be closed.
        close_tab(get_tab_by_id(id));
        EXPECT_EQ(tabs.count, 0u);
    }
}

TEST_F(Update_Client_Test, GoodDataIsSavedWholeAndTheUpdaterTakesOver) {
    struct Case {
        const char* name;
        const char* served;
        bool updater;
    };
    static const Case cases[] = {
        {"the updater runs", "good", true},
        {"24 octets are enough", "exact", true},
        {"no updater beside the editor", "good", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_installation(c.updater);
        point_client_at(servers.trusted, c.served);
        global_flags = SHOULD_RUN | UPDATE_IS_AVAILABLE;
        u64 mark = log_mark();
        Tab* tab = add_a_tab(TAB_UPDATE, nullptr);
        ASSERT_NE(tab, nullptr);
        u32 id = tab->id;
        ASSERT_TRUE(wait_for_update_client_threads());

        std::string log = log_since(mark);
        std::string saved = installation + "/update.data";
        // The data is saved as update.data in the installation directory, and its contents must
        // match the served file byte for byte.
        EXPECT_NE(log.find("Info: Downloaded update to '" + saved + "'.\n"), std::string::npos) << log;
        EXPECT_EQ(read_test_file(saved), read_test_file(servers.directory + "/www/" + c.served + "/binaries/quarn/quarn_latest_v1.bin"));
        struct stat st;
        ASSERT_EQ(stat(saved.c_str(), &st), 0);
        // The saved file is readable and writable by its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (c.updater) {
            EXPECT_TRUE(wait_until([&] { return read_test_file(installation + "/updater-ran") == installation + "/updater\n"; }));
            EXPECT_EQ(get_tab_by_id(id)->download_state, DOWNLOAD_DONE);
            // Once the updater has started, SHOULD_RUN is cleared so that the editor's main loop
            // ends and the updater can take over.
            EXPECT_FALSE(global_flags & SHOULD_RUN);
            EXPECT_EQ(installation_files(), (std::vector<std::string>{"update.data", "updater", "updater-ran"}));
        } else {
            // Without an updater the data stays saved, but the download counts as failed and the
            // editor keeps running.
            EXPECT_NE(log.find("Could not start the updater '" + installation + "/updater'"), std::string::npos) << log;
            EXPECT_EQ(get_tab_by_id(id)->download_state, DOWNLOAD_FAILED);
            EXPECT_TRUE(global_flags & SHOULD_RUN);
            EXPECT_EQ(installation_files(), std::vector<std::string>{"update.data"});
        }
        EXPECT_FALSE(global_flags & UPDATE_IS_AVAILABLE);
    }
}

// The updater inherits none of the editor's state: not the SIGXFSZ it ignores, not a
// signal the starting thread blocks, not a descriptor left open.
TEST_F(Update_Client_Test, TheUpdaterStartsWithDefaultSignalsAndOnlyTheStandardStreams) {
    make_installation(false);
    const std::string report = installation + "-report";
    const int held = 100;
    // Not a shell: a shell clears the signal mask it starts with.
    auto awk_text = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text) out += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
        return out + "\"";
    };
    // The awk program copies the SigBlk and SigIgn lines of its own status into the report, writes
    // "held" if descriptor 100 is open, and ends with "end" so the test knows the report is
    // complete.
    write_test_file(installation + "/updater",
                    "#!/usr/bin/awk -f\n"
                    "BEGIN {\n"
                    "    out = " + awk_text(report) + "\n"
                    "    while ((getline line < \"/proc/self/status\") > 0) if (line ~ /^Sig(Blk|Ign):/) print line > out\n"
                    "    if ((getline line < \"/proc/self/fdinfo/" + std::to_string(held) + "\") > 0) print \"held\" > out\n"
                    "    print \"end\" > out\n"
                    "}\n");
    chmod((installation + "/updater").c_str(), 0755);
    point_client_at(servers.trusted, "good");
    global_flags = SHOULD_RUN | UPDATE_IS_AVAILABLE;

    // As the editor stands when a download starts.
    struct sigaction ignore = {}, before = {};
    // Sets up the state the editor is in when a download starts: SIGXFSZ ignored, SIGUSR1 blocked
    // in this thread, and a descriptor open at number 100. A thread that pthread_create starts
    // inherits the signal mask of the thread that created it.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &mask), 0);
    int open_file = open(installation.c_str(), O_RDONLY);
    ASSERT_EQ(dup2(open_file, held), held);
    close(open_file);
    // The download thread is started from this thread while the mask and the descriptor are in
    // place. Everything is restored before any ASSERT can leave the test.
    bool added = add_a_tab(TAB_UPDATE, nullptr) != nullptr;
    bool ended = added && wait_for_update_client_threads();
    close(held);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGXFSZ, &before, nullptr);
    ASSERT_TRUE(ended);

    // The updater runs apart from the download thread, so the test waits until the report is
    // complete.
    ASSERT_TRUE(wait_until([&] { return read_test_file(report).find("end\n") != std::string::npos; }));
    std::string text = read_test_file(report);
    std::filesystem::remove(report);
    u64 blocked_mask = 0, ignored_mask = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // The masks are hexadecimal, and bit n-1 stands for signal n; on Linux SIGUSR1 is 10,
        // which is bit 9, 0x200.
        if (line.rfind("SigBlk:", 0) == 0) blocked_mask = std::stoull(line.substr(7), nullptr, 16);
        if (line.rfind("SigIgn:", 0) == 0) ignored_mask = std::stoull(line.substr(7), nullptr, 16);
    }
    EXPECT_FALSE(ignored_mask & (1ull << (SIGXFSZ - 1))) << text;
    EXPECT_FALSE(blocked_mask & (1ull << (SIGUSR1 - 1))) << text;
    EXPECT_EQ(text.find("held"), std::string::npos) << "the updater got the editor's descriptor";
}

TEST_F(Update_Client_Test, AnUpdateTabNeedsAnUpdateAndStaysWhileItDownloads) {
    make_installation(true);
    global_flags = SHOULD_RUN;
    // Without the update flag, no update tab is opened.
    EXPECT_EQ(add_a_tab(TAB_UPDATE, nullptr), nullptr);
    EXPECT_EQ(tabs.count, 0u);

    // The server sends half the body and holds the rest until the test lets it close.
    const std::string release = servers.directory + "/www/held/release";
    // The "held" server keeps the rest of the body back until this release file exists, so it is
    // removed before the download starts.
    std::filesystem::remove(release);
    point_client_at(servers.trusted, "held");
    global_flags = SHOULD_RUN | UPDATE_IS_AVAILABLE;
    Tab* tab = add_a_tab(TAB_UPDATE, nullptr);
    ASSERT_NE(tab, nullptr);
    u32 id = tab->id;
    // The first tab cleared the flag, so a second request is refused.
    EXPECT_EQ(add_a_tab(TAB_UPDATE, nullptr), nullptr);  // one press, one tab
    close_tab(get_tab_by_id(id));                        // still downloading: refused
    EXPECT_EQ(tabs.count, 1u);
    // Half the body arrives before the server falls silent; the tab follows it.
    EXPECT_TRUE(wait_until([&] {
        // Progress is written by the download thread, so it is read under the lock the readers of
        // the tab list take.
        spin_lock(&tabs_read_lock);
        Tab* t = get_tab_by_id(id);
        // With the 5000-byte body, half means the total is known and the progress has reached
        // about 0.5.
        bool half = t->download_total == GOOD_DATA.size() && t->download_progress >= 0.49f;
        spin_unlock(&tabs_read_lock);
        return half;
    }));
    // Creating the release file lets the server finish the body, and then the tab can be closed.
    write_test_file(release, "");
    ASSERT_TRUE(wait_for_update_client_threads());
    close_tab(get_tab_by_id(id));
    EXPECT_EQ(tabs.count, 0u);
}

// Shut-down waits for every thread the client started, whatever it is doing, so that none
// is still exiting beside the exit handlers: a thread's exit and the TLS library's exit
// handler free the same state. Each case shuts a child of the test down and lets it end
// through its exit handlers, as the editor's main does.
TEST_F(Update_Client_Test, ShutDownEndsEveryThreadOfTheClientFirst) {
    enum Moment { DOWNLOAD_DONE_AND_SHOULD_RUN_CLEARED, HALF_THE_BODY_ARRIVED, AT_ONCE };
    struct Case {
        const char* name;
        const char* served;
        bool download;  // or the version check
        Moment shut_down_when;
    };
    static const Case cases[] = {
        {"right after a good download", "good", true, DOWNLOAD_DONE_AND_SHOULD_RUN_CLEARED},
        {"while a download waits for the rest of its body", "held", true, HALF_THE_BODY_ARRIVED},
        {"while the version check waits on a silent server", "stalled", false, AT_ONCE},
    };
    // Exit statuses the child reports; 0 means shut-down ended every thread and the exit handlers
    // ran through.
    enum Outcome { ENDED = 0, NO_MOMENT = 3, SAID_A_THREAD_WORKS = 4, A_THREAD_IS_LEFT = 5 };
    const std::string release = servers.directory + "/www/held/release";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        make_installation(true);
        point_client_at(servers.trusted, c.served);
        // Longer than any wait below: a thread that shut-down left working is still there.
        update_client_settings.stall_seconds = (u32)(3 * TEST_DEADLINE_SECONDS);
        std::filesystem::remove(release);
        global_flags = SHOULD_RUN | UPDATE_IS_AVAILABLE;
        pid_t parent = getpid();
        // A forked child has only the thread that called fork, so any thread it counts later was
        // started in the child by the client.
        pid_t child = fork();
        if (child == 0) {
            end_with_the_test(parent);
            u32 id = 0;
            if (c.download) {
                Tab* tab = add_a_tab(TAB_UPDATE, nullptr);
                if (!tab) _exit(NO_MOMENT);
                id = tab->id;
            } else if (!start_update_checker()) {
                _exit(NO_MOMENT);
            }
            bool moment = true;
            if (c.shut_down_when == DOWNLOAD_DONE_AND_SHOULD_RUN_CLEARED) {
                // As the main loop ends: at once, without a frame or a wait.
                double end = test_clock_seconds() + TEST_DEADLINE_SECONDS;
                // Busy-waits with an acquire load for the download to clear SHOULD_RUN, and stops
                // at the deadline.
                while ((__atomic_load_n(&global_flags, __ATOMIC_ACQUIRE) & SHOULD_RUN) && test_clock_seconds() < end) {
                }
                moment = !(global_flags & SHOULD_RUN);
            } else if (c.shut_down_when == HALF_THE_BODY_ARRIVED) {
                moment = wait_until([&] {
                    spin_lock(&tabs_read_lock);
                    Tab* t = get_tab_by_id(id);
                    bool half = t && t->download_total == GOOD_DATA.size() && t->download_progress >= 0.49f;
                    spin_unlock(&tabs_read_lock);
                    return half;
                });
            }
            if (!moment) _exit(NO_MOMENT);
            // shut_down returns false when it gave up on a thread of the client.
            bool ended = shut_down();
            // The kernel may list a joined thread for a moment.
            bool alone = wait_until([] { return thread_count() == 1; });
            // _exit skips the exit handlers in this case. exit runs them, so if they fail the
            // child ends by a signal or with another status rather than 0.
            if (!ended) _exit(SAID_A_THREAD_WORKS);
            exit(alone ? ENDED : A_THREAD_IS_LEFT);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        // Polls the child with WNOHANG for up to five deadlines, and kills and reaps it if it is
        // still running.
        bool done = wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, 5 * TEST_DEADLINE_SECONDS);
        if (!done) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        // Releasing the held body after the child has ended lets the server's thread for that
        // request finish.
        write_test_file(release, "");  // the server's request thread may end
        ASSERT_TRUE(done) << "the child did not end";
        ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
        int outcome = WEXITSTATUS(status);
        const char* what = outcome == NO_MOMENT             ? "the moment to shut down never came"
                           : outcome == SAID_A_THREAD_WORKS ? "shut-down gave up on a thread of the client"
                           : outcome == A_THREAD_IS_LEFT    ? "a thread of the client outlived shut-down"
                                                            : "the exit handlers failed";
        EXPECT_EQ(outcome, ENDED) << what;
    }
}
