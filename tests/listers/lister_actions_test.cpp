// Deleting and saving from the file lister on scratch trees: what goes, what must stay,
// and what is refused.
#include "listers_test_helpers.h"
#include "shell/shell.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link counts as present even when its target is gone, and a test can
// check that a link was removed or kept without looking at what it points to.
static bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Reads the whole file in binary mode so tests compare exact bytes, for instance the five 'x'
// bytes of outside/keep.txt.
static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sets an environment variable and the working directory for one test, and puts both back.
struct Scoped_Home_And_Work {
    // An unset HOME is stored as the empty string.
    std::string old_home;
    fs::path old_work;
    Scoped_Home_And_Work(const std::string& home, const std::string& work) {
        const char* h = getenv("HOME");
        old_home = h ? h : "";
        // The working directory is saved before it is changed, so the destructor can return to it
        // after the test.
        old_work = fs::current_path();
        setenv("HOME", home.c_str(), 1);
        fs::current_path(work);
    }
    ~Scoped_Home_And_Work() {
        setenv("HOME", old_home.c_str(), 1);
        fs::current_path(old_work);
    }
};

// An item as a listing of directory records it: the entry's own identity and its folder's.
struct Listed_Item {
    // Zero-initialised so that entry_type, device and inode stay zero when listed() finds nothing
    // at the path, as in the "nothing there" case.
    File_Lister_Item item = {};
    // Owns the text that item.relative_directory views; delete_listed points the view at this
    // string again before each use.
    std::string relative;
};

// Builds a listed item by hand. It records the entry's identity with lstat, which does not follow
// a link at the entry itself. It records the folder's identity with stat, which does follow links,
// giving what the folder path reached at this moment. Later renames in the swap tests therefore
// leave these fields describing the tree as it was listed.
static Listed_Item listed(const std::string& directory, const std::string& relative, const std::string& name, u8 kind) {
    Listed_Item l;
    l.relative = relative;
    l.item.relative_directory = test_string(l.relative);
    // The name is copied into the item's own storage so item.name does not depend on the caller's
    // string.
    memcpy(l.item.name_text, name.data(), name.size());
    l.item.name = String{l.item.name_text, (s64)name.size()};
    l.item.kind = kind;
    // An empty relative means the entry sits directly in directory; relative "d/e" gives the
    // folder "<directory>/d/e".
    std::string folder = relative.empty() ? directory : directory + "/" + relative;
    struct stat st;
    if (lstat((folder + "/" + name).c_str(), &st) == 0) {
        // Keeps only the file-type bits of st_mode and shifts them into a small number. A
        // directory (S_IFDIR, 0040000) gives 4, a regular file (0100000) gives 8, a symbolic link
        // (0120000) gives 10 and a FIFO (0010000) gives 1.
        l.item.entry_type = (u8)((st.st_mode & S_IFMT) >> 12);
        l.item.device = st.st_dev;
        l.item.inode = st.st_ino;
    }
    if (stat(folder.c_str(), &st) == 0) {
        l.item.parent_device = st.st_dev;
        l.item.parent_inode = st.st_ino;
    }
    return l;
}

// With no kept list, no extra path is protected beyond what the delete call protects on its own.
static b8 delete_listed(const std::string& directory, Listed_Item& l, String* kept = nullptr, u32 kept_count = 0) {
    // The item was returned by value from listed(), so a view made there need not point into this
    // copy's string; it is rebuilt from l.relative before the call.
    l.item.relative_directory = test_string(l.relative);
    return delete_file_lister_entry(test_string(directory), &l.item, kept, kept_count);
}

// Each case builds a tree, lists one entry, deletes it and checks the result, which paths are gone
// and which are kept. "name/" makes a directory, "=N" a file of N 'x' bytes, "=:text" a file
// holding text, and "a->b" a symbolic link.
TEST(ListerActions, DeletesWhatWasListedAndNothingElse) {
    struct Delete_Case {
        const char* name;
        std::vector<std::string> tree;  // under the scratch directory; "outside" survives every case
        const char* relative;
        const char* target;
        u8 kind;
        bool deleted;
        std::vector<std::string> gone, kept;
    };
    // The refused cases show that the listed kind must match what is on disk, a FIFO listed as a
    // file is not removed, a missing entry fails, and neither the name nor the folder may contain
    // ".." even when "d/.." would lead back to the scratch root.
    const Delete_Case cases[] = {
        {"a file", {"a.txt=3"}, "", "a.txt", FILE_LISTER_FILE, true, {"a.txt"}, {}},
        {"a file further down", {"d/", "d/e/", "d/e/a.txt=3"}, "d/e", "a.txt", FILE_LISTER_FILE, true, {"d/e/a.txt"}, {"d/e"}},
        {"an empty directory", {"empty/"}, "", "empty", FILE_LISTER_DIRECTORY, true, {"empty"}, {}},
        {"a tree with a FIFO, a socket and a link out", {"t/", "t/a/", "t/a/b.c=4", "t/pipe|", "t/s@", "t/out->../outside",
          "t/a/file_link->../../outside/keep.txt"},
         "", "t", FILE_LISTER_DIRECTORY, true, {"t"}, {"outside/keep.txt", "outside/inner/x"}},
        {"a link listed as a directory goes alone", {"to_outside->outside"}, "", "to_outside", FILE_LISTER_DIRECTORY, true,
         {"to_outside"}, {"outside/keep.txt"}},
        {"a link to a file goes alone", {"to_keep->outside/keep.txt"}, "", "to_keep", FILE_LISTER_FILE, true, {"to_keep"},
         {"outside/keep.txt"}},
        {"a directory listed as a file is refused", {"d/", "d/x"}, "", "d", FILE_LISTER_FILE, false, {}, {"d/x"}},
        {"a file listed as a directory is refused", {"f=2"}, "", "f", FILE_LISTER_DIRECTORY, false, {}, {"f"}},
        {"something else now is refused", {"p|"}, "", "p", FILE_LISTER_FILE, false, {}, {"p"}},
        {"nothing there", {}, "", "missing", FILE_LISTER_FILE, false, {}, {}},
        {"a name that climbs", {"d/"}, "d", "..", FILE_LISTER_DIRECTORY, false, {}, {"d", "outside/keep.txt"}},
        {"a folder that climbs", {"d/", "d/x=1"}, "d/..", "d", FILE_LISTER_DIRECTORY, false, {}, {"d/x"}},
    };
    // A fresh scratch directory for each case keeps one case's leftovers out of the next.
    for (const Delete_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch_Directory scratch;
        std::string root = scratch.path.string();
        // The outside tree is made in every case so the final check can prove that no link was
        // followed into it.
        make_tree(root, {"outside/", "outside/keep.txt=5", "outside/inner/", "outside/inner/x"});
        make_tree(root, c.tree);
        // The entry is listed just before the delete, so its recorded identity matches the disk
        // and only kind and name decide the outcome.
        Listed_Item l = listed(root, c.relative, c.target, c.kind);
        EXPECT_EQ(delete_listed(root, l), c.deleted);
        for (const std::string& g : c.gone) EXPECT_FALSE(exists(scratch / g)) << g;
        for (const std::string& k : c.kept) EXPECT_TRUE(exists(scratch / k)) << k;
        // Holds even where a link to keep.txt was deleted: removing a link never changes its
        // target.
        EXPECT_EQ(read_file(scratch / "outside/keep.txt"), "xxxxx");
    }
}

// Between the listing and the delete, something on the item's path is swapped: the delete
// acts on nothing outside the listed tree, and on nothing it did not list.
TEST(ListerActions, ADeleteNeverFollowsWhatWasSwappedInAfterTheListing) {
    // Each case lists an item under box, then renames folders and adds links so that the same path
    // leads somewhere else, and the delete must be refused.
    struct Swap_Case {
        const char* name;
        std::vector<std::string> tree;
        const char* relative;
        const char* target;
        u8 kind;
        // Hard links are made before listing, so the listed entry and the entry moved in later
        // share one inode.
        std::vector<std::pair<std::string, std::string>> hard_links;  // made before the listing
        std::vector<std::pair<std::string, std::string>> renames;     // done in order after it, then the links
        // Links are made after all renames, where a renamed folder used to stand.
        std::vector<std::string> links;
        std::vector<std::string> kept;
    };
    // In the fourth case victim.txt and outside/victim.txt are one inode. After outside is moved
    // to box/sub, the entry's identity still matches, but its folder is a different directory, so
    // the delete must still fail. In the first case box/sub becomes a link to outside, which holds
    // its own victim_dir.
    const Swap_Case cases[] = {
        {"the folder becomes a link out", {"box/sub/victim_dir/", "box/sub/victim_dir/a=1", "outside/victim_dir/", "outside/victim_dir/b=1"},
         "sub", "victim_dir", FILE_LISTER_DIRECTORY, {}, {{"box/sub", "box/sub_old"}}, {"box/sub->../outside"},
         {"outside/victim_dir/b", "box/sub_old/victim_dir/a"}},
        {"a folder higher up becomes a link out", {"box/a/b/", "box/a/b/f.txt=1", "outside/b/", "outside/b/f.txt=2"}, "a/b",
         "f.txt", FILE_LISTER_FILE, {}, {{"box/a", "box/a_old"}}, {"box/a->../outside"}, {"outside/b/f.txt", "box/a_old/b/f.txt"}},
        {"the listed directory itself becomes a link out", {"box/victim/", "box/victim/a=1", "outside/victim/", "outside/victim/b=1"},
         "", "victim", FILE_LISTER_DIRECTORY, {}, {{"box", "box_old"}}, {"box->outside"}, {"outside/victim/b", "box_old/victim/a"}},
        {"another folder holding the same file is moved in", {"box/sub/", "box/sub/victim.txt=:data", "outside/"}, "sub",
         "victim.txt", FILE_LISTER_FILE, {{"box/sub/victim.txt", "outside/victim.txt"}},
         {{"box/sub", "box/sub_old"}, {"outside", "box/sub"}}, {}, {"box/sub/victim.txt", "box/sub_old/victim.txt"}},
        {"the directory is replaced by another", {"box/victim/", "box/victim/a=1", "other/", "other/b=1"}, "", "victim",
         FILE_LISTER_DIRECTORY, {}, {{"box/victim", "box/victim_old"}, {"other", "box/victim"}}, {},
         {"box/victim/b", "box/victim_old/a"}},
    };
    for (const Swap_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch_Directory scratch;
        std::string root = scratch.path.string();
        make_tree(root, c.tree);
        // ASSERT ends the whole test if a hard link cannot be made, because the case would prove
        // nothing.
        for (const auto& [from, to] : c.hard_links) ASSERT_EQ(link((scratch / from).c_str(), (scratch / to).c_str()), 0) << to;
        Listed_Item l = listed(scratch / "box", c.relative, c.target, c.kind);
        for (const auto& [from, to] : c.renames) ASSERT_EQ(rename((scratch / from).c_str(), (scratch / to).c_str()), 0) << from;
        make_tree(root, c.links);
        // Every swap case expects a refusal, and the kept list names both the moved original and
        // whatever now stands at the path.
        EXPECT_FALSE(delete_listed(scratch / "box", l));
        for (const std::string& k : c.kept) EXPECT_TRUE(exists(scratch / k)) << k;
    }
}

// The same through the lister itself: list the flat view, swap the folder, choose the item.
TEST(ListerActions, TheChosenItemIsNotFollowedOutOfItsFolder) {
    // Runs the folder swap through the lister's real listing and selection path rather than a
    // hand-built item.
    Scratch_Directory scratch;
    std::string root = scratch.path.string();
    make_tree(root, {"box/sub/victim_dir/", "box/sub/victim_dir/mine=1", "outside/victim_dir/", "outside/victim_dir/theirs=1"});
    set_layer_lists({}, {}, {}, 1 << 20);
    File_Lister* lister = &global_file_lister;
    std::string box = scratch / "box";
    ASSERT_TRUE(string_to_filepath(&lister->directory, (u8*)box.data(), (s64)box.size()));
    set_input_text(&lister->input_line, "victim");
    lister->purpose = FILE_LISTER_DELETE;
    // The flat view lists files below subfolders as well. The one match for "victim" therefore
    // comes back with relative_directory "sub", as checked below.
    lister->view_bits = FILE_LISTER_FLAT_VIEW | FILE_LISTER_LIST_FILES;
    lister->force = 1;
    maybe_update_file_lister();
    // Listing runs in the background; the published list is read only once the lister is no longer
    // busy.
    ASSERT_TRUE(wait_until([] { return !file_lister_is_busy(); }));
    File_Lister_List* list = file_lister_get_published_list();
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(std::string((char*)list->order[0]->relative_directory.data, list->order[0]->relative_directory.count), "sub");
    // The shown generation must equal the published list's generation for a choice to act; the
    // later test that decrements it shows a mismatch is ignored.
    lister->shown_generation = list->generation;
    lister->selected = 0;
    // Sets the context and show flag as if the lister were on screen, so lister_select_item acts
    // on it.
    global_editor_context = CONTEXT_FILE_LISTER;
    atomic_or_u64(&global_flags, SHOW_FILE_LISTER);

    // After the listing, box/sub is moved away and replaced by a link to outside, which also has a
    // victim_dir.
    ASSERT_EQ(rename((scratch / "box/sub").c_str(), (scratch / "box/sub_old").c_str()), 0);
    make_tree(root, {"box/sub->" + (scratch / "outside")});
    // The choice must delete neither the victim_dir now reached through the link nor the moved
    // original.
    lister_select_item();
    EXPECT_TRUE(exists(scratch / "outside/victim_dir/theirs"));
    EXPECT_TRUE(exists(scratch / "box/sub_old/victim_dir/mine"));

    // Put back, the listed item goes.
    ASSERT_EQ(unlink((scratch / "box/sub").c_str()), 0);
    ASSERT_EQ(rename((scratch / "box/sub_old").c_str(), (scratch / "box/sub").c_str()), 0);
    // The selection is set again so the second choice acts on the same listed item.
    lister->selected = 0;
    lister_select_item();
    EXPECT_FALSE(exists(scratch / "box/sub/victim_dir"));
    EXPECT_TRUE(exists(scratch / "outside/victim_dir/theirs"));
    // Clears the show flag so later tests start with the lister hidden.
    atomic_and_u64(&global_flags, ~(u64)SHOW_FILE_LISTER);
}

// Swaps a listed directory for a link to another directory and checks both the low-level delete
// and the lister delete.
TEST(ListerActions, ADirectorySwappedForALinkAfterListingIsNotFollowed) {
    Scratch_Directory scratch;
    make_tree(scratch.path.string(), {"outside/", "outside/keep.txt=5", "victim/", "victim/a"});
    Listed_Item l = listed(scratch.path.string(), "", "victim", FILE_LISTER_DIRECTORY);
    // The item was listed as a directory; a link to a directory now stands in its place.
    fs::remove_all(scratch / "victim");
    make_tree(scratch.path.string(), {"victim->outside"});
    // Called directly on the link path, os_delete_directory refuses rather than deleting the
    // directory the link points to.
    EXPECT_FALSE(os_delete_directory((u8*)(scratch / "victim").c_str(), (scratch / "victim").size()));
    EXPECT_FALSE(delete_listed(scratch.path.string(), l));
    // The link is left in place, and the checks around it show outside/keep.txt is untouched.
    EXPECT_TRUE(exists(scratch / "victim"));
    EXPECT_EQ(read_file(scratch / "outside/keep.txt"), "xxxxx");
}

// HOME, the working directory and a kept path are protected, and so is any directory that contains
// one of them.
TEST(ListerActions, RefusesWhatHoldsHomeOrWork) {
    Scratch_Directory scratch;
    std::string root = scratch.path.string();
    make_tree(root, {"users/", "users/me/", "users/me/notes=1", "work/", "work/src/", "listed/", "listed/here/", "free/",
                     "link_to_work->work"});
    // HOME is given through a link and "..", so the refusal cannot depend on the plain spelling of
    // the path. Both readings lead to <scratch>/users/me.
    Scoped_Home_And_Work scoped(scratch / "link_to_work/../users/me", scratch / "work/src");
    std::string listed_here = scratch / "listed/here";
    // listed/here is passed as the one kept path for every delete below.
    String kept[] = {test_string(listed_here)};

    struct Refusal {
        const char* name;
        std::string directory, target;
    };
    // The last refusal names the scratch directory itself from its parent, which would take home,
    // working directory and kept path together.
    std::string parent = scratch.path.parent_path().string();
    std::string own = scratch.path.filename().string();
    const Refusal refusals[] = {
        {"the home", root + "/users", "me"},
        {"what holds the home", root, "users"},
        {"the working directory", root + "/work", "src"},
        {"what holds it", root, "work"},
        {"the listed directory", root + "/listed", "here"},
        {"what holds it", root, "listed"},
        {"everything", parent, own},
    };
    // Each refused delete gets the same kept list, so only what lies under each target decides the
    // result.
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Listed_Item l = listed(r.directory, "", r.target, FILE_LISTER_DIRECTORY);
        EXPECT_FALSE(delete_listed(r.directory, l, kept, 1));
    }
    for (const char* k : {"users/me/notes", "work/src", "listed/here"}) EXPECT_TRUE(exists(scratch / k)) << k;
    // A sibling holding none of the protected paths is still deleted with the same kept list, so
    // the refusals are specific and not blanket.
    Listed_Item free = listed(root, "", "free", FILE_LISTER_DIRECTORY);
    EXPECT_TRUE(delete_listed(root, free, kept, 1));
    EXPECT_FALSE(exists(scratch / "free"));
}

// What is mounted inside the tree is kept with everything on it: another file system, and
// a part of this one shown there again (same device, another mount). Needs the right to
// make a mount namespace (root), so each case runs in a child process of its own.
TEST(ListerActions, KeepsWhatIsMountedInside) {
    // bind selects a bind mount of elsewhere at t/mnt (same device); otherwise a tmpfs is mounted
    // there (another file system).
    struct Mount_Case {
        const char* name;
        bool bind;
    };
    for (const Mount_Case& c : {Mount_Case{"another file system", false}, Mount_Case{"a bind mount", true}}) {
        SCOPED_TRACE(c.name);
        Scratch_Directory scratch;
        make_tree(scratch.path.string(), {"t/", "t/a=1", "t/mnt/", "elsewhere/"});
        std::string mount_point = scratch / "t/mnt";
        // unshare changes the namespace of the calling process, so each case forks a child to keep
        // the test process's mounts as they were.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Making "/" recursively private stops the new mount from spreading to other
            // namespaces. Exit code 77 reports that mounting is not allowed, and the parent skips
            // the test.
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
            int mounted = c.bind ? mount((scratch / "elsewhere").c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr)
                                 : mount("tmpfs", mount_point.c_str(), "tmpfs", 0, nullptr);
            if (mounted != 0) _exit(77);
            // A file is written on the mounted file system to show later that what lies on the
            // mount survives.
            std::ofstream(scratch / "t/mnt/on_it") << "x";
            // The tree delete must report failure because of the mount, yet still remove t/a, as
            // the checks below require.
            b8 all = os_delete_directory((u8*)(scratch / "t").c_str(), (scratch / "t").size());
            // The mount point itself is refused.
            b8 point = os_delete_directory((u8*)mount_point.c_str(), mount_point.size());
            bool ok = !all && !point && exists(scratch / "t/mnt/on_it") && !exists(scratch / "t/a");
            umount(mount_point.c_str());
            // _exit skips the atexit handlers and stdio flushing that the child shares with the
            // test process.
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no right to mount here";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        // With the child and its namespace gone, the file written through the bind mount is
        // visible in elsewhere itself. The tmpfs file vanished with its mount.
        if (c.bind) {
            EXPECT_TRUE(exists(scratch / "elsewhere/on_it"));
        }
    }
}

// An empty directory leaves the record without a folder, so it behaves as a file never saved.
static Editor_File* make_file(const std::string& text, const std::string& directory, const std::string& name) {
    Editor_File* file = add_a_file();
    EXPECT_NE(file, nullptr);
    if (!text.empty()) memcpy(dynamic_array_add_fast_multiple(&file->text, (u32)text.size()), text.data(), text.size());
    if (!directory.empty()) {
        EXPECT_TRUE(string_to_filepath(&file->directory, (u8*)directory.data(), (s64)directory.size()));
    }
    // The name is copied into the record's own storage so file->name does not depend on the
    // caller's string.
    memcpy(file->name_storage, name.data(), name.size());
    file->name = String{file->name_storage, (s64)name.size()};
    return file;
}

static std::string file_path(Editor_File* file) {
    String path = get_file_path_tmp(file);
    return std::string((char*)path.data, path.count);
}

// Covers saving to a new name, replacing an existing file, saving through a link, and names that
// must be refused.
TEST(ListerActions, SavesUnderAChosenName) {
    Scratch_Directory scratch;
    std::string root = scratch.path.string();
    make_tree(root, {"sub/", "old.txt=:old text"});
    // The fixed 0644 mode is checked again after old.txt is overwritten, to show the existing file
    // keeps its mode.
    chmod((scratch / "old.txt").c_str(), 0644);
    // Passed to several saves; at the end it must be back at 0, refused saves included.
    u8 lock = 0;

    // A new file has the mode any new file gets, 0666 less the umask.
    Editor_File* file = make_file("new text", "", "untitled");
    // With umask 027 a new file gets 0666 & ~027 = 0640, the mode checked below. The previous mask
    // is restored right after.
    const mode_t old_mask = umask(027);
    ASSERT_TRUE(save_file_as(file, test_string(scratch / "sub"), STR("new.txt"), &lock));
    umask(old_mask);
    EXPECT_EQ(read_file(scratch / "sub/new.txt"), "new text");
    // After the save the record's path is the new file, and the record is no longer marked
    // modified.
    EXPECT_EQ(file_path(file), scratch / "sub/new.txt");
    EXPECT_FALSE(file->flags & FILE_MODIFIED);
    struct stat st;
    ASSERT_EQ(stat((scratch / "sub/new.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    Editor_File* other = make_file("replaced", "", "untitled");
    ASSERT_TRUE(save_file_as(other, test_string(root), STR("old.txt"), nullptr));
    EXPECT_EQ(read_file(scratch / "old.txt"), "replaced");
    ASSERT_EQ(stat((scratch / "old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // A link's name chosen: its target takes the text, now and at every later save.
    fs::create_symlink("old.txt", scratch / "linked.txt");
    Editor_File* linked = make_file("through the link", "", "untitled");
    ASSERT_TRUE(save_file_as(linked, test_string(root), STR("linked.txt"), nullptr));
    set_input_text(linked, "through the link again");
    // Later plain saves also write through the link to old.txt, and linked.txt stays a link rather
    // than becoming a regular file.
    EXPECT_TRUE(save_file(linked));
    EXPECT_EQ(read_file(scratch / "old.txt"), "through the link again");
    EXPECT_TRUE(fs::is_symlink(scratch / "linked.txt"));
    close_file(linked);

    // Refused names: empty, "." and "..", a name with a slash, and one with an embedded NUL.
    const char* refused[] = {"", ".", "..", "a/b", "nul\0x"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        Editor_File* f = make_file("text", root, "kept.txt");
        String n = string_from_c(name);
        // strcmp stops at the NUL, so only the last name matches. Its count is set to 5 so the
        // name carries "\0x" as well.
        if (!strcmp(name, "nul")) n.count = 5;
        EXPECT_FALSE(save_file_as(f, test_string(root), n, &lock));
        EXPECT_EQ(file_path(f), scratch / "kept.txt");
        // A refused name leaves the record at kept.txt and still counted as modified.
        EXPECT_TRUE(f->flags & FILE_MODIFIED);
        close_file(f);
    }
    EXPECT_EQ(lock, 0);
    close_file(file);
    close_file(other);
}

// Makes the write itself fail partway and checks that nothing on disk or in the record changes.
TEST(ListerActions, AFailedSaveKeepsTheOldBytesAndTheRecord) {
    Scratch_Directory scratch;
    make_tree(scratch.path.string(), {"old.txt=:the old bytes"});
    Editor_File* file = make_file(std::string(64 * 1024, 'n'), "", "untitled");

    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // The soft limit of 1024 bytes is far below the 64 KiB of text; the hard limit is left as it
    // was.
    struct rlimit small = {1024, old_limit.rlim_max};
    // By default, going over RLIMIT_FSIZE sends SIGXFSZ and ends the process. With the signal
    // ignored, the write fails with an error instead.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    b8 saved = save_file_as(file, test_string(scratch.path.string()), STR("old.txt"), nullptr);
    // Both the limit and the handler are put back before any check, so a failing expectation
    // cannot leave them in place.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(read_file(scratch / "old.txt"), "the old bytes");
    EXPECT_TRUE(file->flags & FILE_MODIFIED);
    // A zero-length directory means the record still has no path, as before the save.
    EXPECT_EQ(file->directory.count, 0);
    // Exactly one entry in the scratch directory means no half-written or temporary file is left
    // next to old.txt.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path), fs::directory_iterator()), 1);
    close_file(file);
}

// A root directory "/" is not doubled. A relative directory goes between the folder and the name,
// for example "/home/me" + "a/b" + "x.c" gives "/home/me/a/b/x.c".
TEST(ListerActions, JoinsAnItemsPath) {
    File_Lister_Item item = {};
    memcpy(item.name_text, "x.c", 3);
    item.name = String{item.name_text, 3};
    auto path = [&](const char* directory) {
        String p = get_file_lister_item_path_tmp(string_from_c(directory), &item);
        return std::string((char*)p.data, p.count);
    };
    EXPECT_EQ(path("/"), "/x.c");
    EXPECT_EQ(path("/home/me"), "/home/me/x.c");
    item.relative_directory = STR("a/b");
    EXPECT_EQ(path("/"), "/a/b/x.c");
    EXPECT_EQ(path("/home/me"), "/home/me/a/b/x.c");
}

//~ Performing the chosen item

// Lists dir for the purpose and query, shows the list and selects the item named so.
static void show_and_select(const std::string& dir, u8 purpose, const std::string& query, const std::string& name) {
    File_Lister* lister = &global_file_lister;
    ASSERT_TRUE(string_to_filepath(&lister->directory, (u8*)dir.data(), (s64)dir.size()));
    set_input_text(&lister->input_line, query);
    lister->purpose = purpose;
    // Without the flat view, only the entries of dir itself are listed.
    lister->view_bits = FILE_LISTER_LIST_FILES;
    lister->force = 1;
    maybe_update_file_lister();
    ASSERT_TRUE(wait_until([] { return !file_lister_is_busy(); }));
    File_Lister_List* list = file_lister_get_published_list();
    lister->shown_generation = list->generation;
    // Starts with no selection. If several items share the name, the last one found is selected.
    lister->selected = FILE_LISTER_NO_SELECTION;
    for (u32 i = 0; i < list->count; i++) {
        File_Lister_Item* item = file_lister_get_item(list, i);
        if (std::string((char*)item->name.data, item->name.count) == name) lister->selected = i;
    }
    // ASSERT here ends only this helper, and its message names the item that was not found.
    ASSERT_NE(lister->selected, FILE_LISTER_NO_SELECTION) << name;
    global_editor_context = CONTEXT_FILE_LISTER;
    atomic_or_u64(&global_flags, SHOW_FILE_LISTER);
}

// An empty tab list and command queue, given back at the end of the test.
struct Scoped_Tabs {
    Scoped_Tabs() {
        init_tabs();
        init_editor_commands();
    }
    ~Scoped_Tabs() {
        dynamic_array_free(&tabs);
        dynamic_array_free(&editor_commands);
    }
};

// Returns null when the queue is empty. The test uses that to show a choice acted at once rather
// than queueing a command.
static Editor_Command* last_command() {
    return editor_commands.count ? &((Editor_Command*)editor_commands.data)[editor_commands.count - 1] : nullptr;
}

TEST(ListerActions, PerformsTheChosenFileListerItem) {
    Scratch_Directory scratch;
    std::string root = scratch.path.string();
    make_tree(root, {"a.txt=:hello", "sub/", "sub/b.txt=:b", "gone.txt=:x"});
    set_layer_lists({}, {}, {}, 1 << 20);
    Scoped_Tabs scoped_tabs;

    // Open: a new record reads the file and has the keyboard, in a tab current at once.
    show_and_select(root, FILE_LISTER_OPEN, "", "a.txt");
    // Opening closes the lister, clears its directory and leaves the keyboard with the file.
    lister_select_item();
    ASSERT_NE(current_file, nullptr);
    EXPECT_EQ(std::string((char*)current_file->text.data, current_file->text.count), "hello");
    EXPECT_EQ(global_editor_context, CONTEXT_FILE);
    EXPECT_FALSE(global_flags & SHOW_FILE_LISTER);
    EXPECT_EQ(global_file_lister.directory.count, 0);
    EXPECT_EQ(last_command(), nullptr);
    ASSERT_EQ(tabs.count, 1u);
    EXPECT_EQ(get_current_tab()->file, current_file);
    Editor_File* opened = current_file;
    u32 opened_id = get_current_tab()->id;

    // Opening it again from another tab goes to the tab that shows it, at once.
    Editor_File* other = add_a_file();
    Tab* other_tab = add_a_tab(TAB_FILE, other);
    ASSERT_NE(other_tab, nullptr);
    set_current_tab(other_tab->position, false);
    show_and_select(root, FILE_LISTER_OPEN, "a", "a.txt");
    lister_select_item();
    EXPECT_EQ(last_command(), nullptr);
    EXPECT_EQ(get_current_tab()->id, opened_id);
    EXPECT_EQ(current_file, opened);

    // A directory is entered; the lister stays open with an empty query.
    show_and_select(root, FILE_LISTER_OPEN, "su", "sub");
    // Choosing a directory moves the lister into it and clears the query typed to find it.
    lister_select_item();
    EXPECT_EQ(std::string((char*)filepath_to_tmp_string(&global_file_lister.directory).data), root + "/sub");
    EXPECT_EQ(global_file_lister.input_line.text.count, 0u);
    EXPECT_TRUE(global_flags & SHOW_FILE_LISTER);

    // Delete, then nothing is selected: a second choice deletes nothing. The name typed to
    // find the entry goes with it; a delete refused keeps it.
    show_and_select(root, FILE_LISTER_DELETE, "gon", "gone.txt");
    lister_select_item();
    EXPECT_FALSE(exists(scratch / "gone.txt"));
    EXPECT_EQ(global_file_lister.input_line.text.count, 0u);
    EXPECT_EQ(global_file_lister.selected, FILE_LISTER_NO_SELECTION);
    // force stays set after a delete, as the check here requires.
    EXPECT_TRUE(global_file_lister.force);
    // With nothing selected, this second choice deletes nothing, so a.txt must still exist.
    lister_select_item();
    EXPECT_TRUE(exists(scratch / "a.txt"));
    show_and_select(root, FILE_LISTER_DELETE, "a.t", "a.txt");
    // a.txt is moved away and a new file with the same name is made. Its inode differs from the
    // listed one, so the delete is refused, and the typed query "a.t" is kept.
    ASSERT_EQ(rename((scratch / "a.txt").c_str(), (scratch / "b.txt").c_str()), 0);
    make_tree(root, {"a.txt=:hello"});  // another file under the name listed
    lister_select_item();
    EXPECT_TRUE(exists(scratch / "a.txt"));
    EXPECT_EQ(std::string((char*)global_file_lister.input_line.text.data, global_file_lister.input_line.text.count), "a.t");
    ASSERT_EQ(rename((scratch / "b.txt").c_str(), (scratch / "a.txt").c_str()), 0);

    // A list other than the one drawn is never acted on.
    show_and_select(root, FILE_LISTER_DELETE, "", "a.txt");
    // The shown generation no longer matches the published list, so the choice is ignored and
    // a.txt stays.
    global_file_lister.shown_generation--;
    lister_select_item();
    EXPECT_TRUE(exists(scratch / "a.txt"));

    // Save: the current tab's file goes to the new name, and the record follows it.
    show_and_select(root, FILE_LISTER_SAVE, "new.txt", "new.txt");
    lister_select_item();
    EXPECT_EQ(read_file(scratch / "new.txt"), "hello");
    EXPECT_EQ(file_path(opened), scratch / "new.txt");
    EXPECT_FALSE(global_flags & SHOW_FILE_LISTER);
    EXPECT_EQ(current_file, opened);
    close_file(opened);
    close_file(other);
}

// Runs a search for "needle" and checks where choosing a hit puts the cursor.
TEST(ListerActions, GoesToTheChosenHit) {
    Scratch_Directory scratch;
    // Offsets: "one\n" takes 0 to 3, "two " 4 to 7, so the first "needle" starts at 8. The newline
    // after it is at 14, so the second starts at 15.
    make_tree(scratch.path.string(), {"f.c=:one\ntwo needle\nneedle"});
    set_layer_lists({}, {}, {}, 1 << 20);
    Scoped_Tabs scoped_tabs;
    Search_Lister* s = &global_search_lister;
    // ASSERT inside the lambda returns only from the lambda. Every choice must close the search
    // lister and clear its show flag.
    auto choose = [&](u8 mode, Editor_File* file, u32 index) {
        s->mode = mode;
        set_input_text(&s->query_input, "needle");
        ASSERT_TRUE(search_lister_start(file, test_string(scratch.path.string())));
        // An acquire load of complete, so the hits are read only after the search has published
        // them.
        ASSERT_TRUE(wait_until([] { return __atomic_load_n(&global_search_lister.complete, __ATOMIC_ACQUIRE) != 0; }));
        s->selected = index;
        global_editor_context = CONTEXT_SEARCH_LISTER;
        atomic_or_u64(&global_flags, SHOW_SEARCH_LISTER);
        lister_select_item();
        EXPECT_EQ(s->mode, SEARCH_CLOSED);
        EXPECT_TRUE(search_lister_is_finished());
        EXPECT_FALSE(global_flags & SHOW_SEARCH_LISTER);
    };

    // Across files: the hit's file opens in a new record with the cursor on the hit, in a tab
    // current at once.
    choose(SEARCH_IN_FILES, nullptr, 1);
    ASSERT_NE(current_file, nullptr);
    EXPECT_EQ(current_file->cursor, 15);
    Editor_File* file = current_file;
    ASSERT_EQ(tabs.count, 1u);
    EXPECT_EQ(get_current_tab()->file, file);

    // In the current tab's file.
    choose(SEARCH_IN_FILE, file, 0);
    EXPECT_EQ(file->cursor, 8);
    EXPECT_EQ(current_file, file);
    close_file(file);
}
