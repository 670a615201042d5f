// One writer of a project folder among processes: the working-file lock, the
// folder spellings that share it, and what a session does when it meets another
// window's lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "ve_core/file_lock.hpp"
#include "ve_project/session/canonical_folder.hpp"
#include "ve_project/session/project_session.hpp"
#include "ve_project/session/working_file_lock.hpp"
#include "ve_project/vesk_codec/reader.hpp"
#include "ve_test/child_processes.hpp"
#include "ve_test/temp_dir.hpp"

namespace ve_project {
namespace {

namespace fs = std::filesystem;

// Whether some holder, in this process or another, has the folder's lock now.
bool locked(const fs::path& folder) {
    // The probe tries the same lock a session would take, and one it wins is let go when the local
    // goes out of scope. Only the "try again" error counts as held, so a failure of another kind
    // reads as not locked.
    auto probe = ve_core::FileLock::try_acquire(folder / "project.vesk");
    return !probe.has_value() && probe.error() == std::errc::resource_unavailable_try_again;
}

// A project folder as a new project is made: its store and nothing else yet.
fs::path project_folder(ve_test::TempDir& tmp, const std::string& name) {
    const fs::path folder = tmp.mkdir(name);
    // This subfolder decides when the lock is taken: with it, opening a session locks the folder
    // at once, while a folder without it stays unlocked until its first save.
    fs::create_directories(folder / ".kestrova");
    return folder;
}

// ASSERT macros cannot be used in a function that returns a value, so a failed open is recorded
// with EXPECT and handed back as null.
std::shared_ptr<ProjectSession> open_session(const fs::path& folder) {
    auto opened = load_project_vesk(folder);
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return opened ? opened->session : nullptr;
}

// A child process that opens `folder` as a session and keeps it until told to
// go, or until it is killed. Forked before this process holds the folder.
class OtherWindow {
public:
    // Two pipes join the processes: `ready` brings the child's one-byte answer and `go` keeps the
    // child waiting. The constructor returns only after the answer, so the child's open has
    // already succeeded or failed when a test goes on.
    explicit OtherWindow(const fs::path& folder) {
        int ready[2], go[2];
        if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe");
        // After the fork both processes own all four pipe ends, and each closes the two it does
        // not use. A child that kept its copy of go[1] would wait forever, since end of file comes
        // only when every write end is closed.
        pid_ = ve_test::start_child([&] {
            ::close(ready[0]);
            ::close(go[1]);
            // This local keeps the session, and with it the lock, alive across the blocking read
            // below.
            auto opened = load_project_vesk(folder);
            const char answer = opened.has_value() ? 'y' : 'n';
            if (::write(ready[1], &answer, 1) != 1) return 3;
            // Nothing is ever written to `go`. The read returns when the parent closes its end, or
            // when the parent itself ends.
            char unused;
            (void)::read(go[0], &unused, 1);
            return opened.has_value() ? 0 : 1;
        });
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char answer = 0;
        // A child that dies before answering gives end of file here rather than a hang, because
        // the parent has already closed its own write end. That counts as not opened.
        opened_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
        ::close(ready[0]);
    }
    // Covers a test that stops early on a failed ASSERT. Both leave() and kill() set pid_ to -1,
    // so a child already waited for is not signalled again.
    ~OtherWindow() {
        if (pid_ > 0) kill();
    }
    bool opened() const { return opened_; }
    // The orderly exit: closing the pipe ends the child's read, its session is destroyed, and the
    // wait makes sure all that is over before the caller tries the folder. Gives 0 if the child
    // had opened the project.
    int leave() {
        ::close(go_);
        const int status = ve_test::wait_child(pid_);
        pid_ = -1;
        return status;
    }
    // SIGKILL runs no destructors, so the lock can only be freed by the system as the process
    // ends. Waiting for the child keeps the next open from racing with that.
    void kill() {
        ::kill(pid_, SIGKILL);
        (void)ve_test::wait_child(pid_);
        ::close(go_);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int go_ = -1;
    bool opened_ = false;
};

TEST(CanonicalFolder, EverySpellingOfOneFolderIsOneKey) {
    ve_test::TempDir tmp;
    const fs::path real = tmp.mkdir("p/a");
    tmp.mkdir("p/b");
    fs::create_directory_symlink(real, tmp.path() / "link");
    const fs::path key = canonical_folder(real);
    EXPECT_EQ(key, fs::canonical(real));
    for (const fs::path& spelling : {real, fs::path(real.string() + "/"), fs::path(real.string() + "//"),
                                     real / ".", tmp.path() / "p" / "b" / ".." / "a", tmp.path() / "link",
                                     fs::path((tmp.path() / "link").string() + "/")}) {
        EXPECT_EQ(canonical_folder(spelling), key) << spelling;
    }
    // A folder not made yet keeps its written part, folded.
    EXPECT_EQ(canonical_folder(tmp.path() / "link" / "new" / ""), key / "new");
    // "new" does not exist, so the ".." after it is folded as text: p/new/../new2/ becomes p/new2,
    // without the trailing slash.
    EXPECT_EQ(canonical_folder(tmp.path() / "p" / "new" / ".." / "new2/"), fs::canonical(tmp.path() / "p") / "new2");
    EXPECT_EQ(canonical_folder("/"), fs::path("/"));
}

TEST(WorkingFileLock, AnotherWindowIsRefusedUntilTheHolderLeavesOrDies) {
    ve_test::TempDir tmp;
    const fs::path folder = project_folder(tmp, "p");
    // `opened` dies at the end of each round. The second round needs that, as its child could not
    // open a folder this process still held.
    for (const bool killed : {false, true}) {
        OtherWindow other(folder);
        ASSERT_TRUE(other.opened());
        auto refused = load_project_vesk(folder);
        ASSERT_FALSE(refused.has_value());
        // The wording is spelled out once here, and the constant is compared below, so a changed
        // text fails the test.
        EXPECT_EQ(refused.error().message, "This project is open in another Kestrova window.");
        auto blank = blank_project_session(folder);
        ASSERT_FALSE(blank.has_value());
        EXPECT_EQ(blank.error().message, project_open_elsewhere_text);
        if (killed) {
            other.kill();
        } else {
            EXPECT_EQ(other.leave(), 0);
        }
        std::shared_ptr<ProjectSession> opened = open_session(folder);
        EXPECT_TRUE(locked(folder));
    }
    EXPECT_FALSE(locked(folder)) << "the last session let go";
}

TEST(WorkingFileLock, SessionsOfOneFolderInOneProcessShareTheLockUntilTheLastGoes) {
    ve_test::TempDir tmp;
    const fs::path folder = project_folder(tmp, "p/a");
    fs::create_directory_symlink(folder, tmp.path() / "link");
    auto first = load_project_vesk(folder);
    auto second = load_project_vesk(folder.string() + "/");
    auto third = blank_project_session(tmp.path() / "link");
    ASSERT_TRUE(first.has_value() && second.has_value() && third.has_value());
    std::shared_ptr<ProjectSession> a = first->session, b = second->session, c = *third;
    // Each result still owns a reference to its session. Overwriting them with errors leaves a, b
    // and c as the test's only owners, so the resets below really end sessions.
    first = ve_core::unexpected(vesk_codec::MappingError{});
    second = ve_core::unexpected(vesk_codec::MappingError{});
    third = ve_core::unexpected(vesk_codec::MappingError{});
    EXPECT_TRUE(fs::exists(folder / ".project.vesk.lock"));
    // The first session goes by destruction and the third by close_file(), whose returned hold is
    // dropped at once. That leaves b as the only holder.
    a.reset();
    (void)c->close_file();
    EXPECT_TRUE(locked(folder));
    b.reset();
    EXPECT_FALSE(locked(folder)) << "a closed session holds nothing";
    c.reset();
    EXPECT_FALSE(locked(folder));
}

TEST(WorkingFileLock, ClosingHandsTheHoldToWhoeverOpensTheFolderAgain) {
    ve_test::TempDir tmp;
    const fs::path folder = project_folder(tmp, "p");
    std::shared_ptr<ProjectSession> old = open_session(folder);
    // The returned hold keeps the folder locked after the session is gone, so no other window can
    // get in before the reopen.
    auto hold = old->close_file();
    old.reset();
    EXPECT_TRUE(locked(folder));
    std::shared_ptr<ProjectSession> reopened = open_session(folder);
    // The reopened session has its own share of the lock, so dropping the old hold changes
    // nothing.
    hold.reset();
    EXPECT_TRUE(locked(folder));
    reopened.reset();
    EXPECT_FALSE(locked(folder));
}

TEST(WorkingFileLock, AFolderThatIsNoProjectGetsNoLockUntilItsFirstSave) {
    ve_test::TempDir tmp;
    const fs::path folder = tmp.mkdir("plain");
    std::shared_ptr<ProjectSession> session = open_session(folder);
    // Checked before the probe below, so that what is seen is only what opening left in the
    // folder.
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(locked(folder));
    ve_core::Project project = *session->project();
    ASSERT_TRUE(session->save_project(project).has_value());
    EXPECT_TRUE(locked(folder));
    EXPECT_TRUE(fs::exists(folder / "project.vesk"));
}

TEST(WorkingFileLock, ASessionOpenedBeforeItsFolderExistedTakesTheLockAtItsFirstWrite) {
    ve_test::TempDir tmp;
    const fs::path folder = tmp.path() / "later";
    auto opened = load_project_vesk(folder);
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
    auto& session = *opened->session;
    ve_core::Project project = opened->project;

    // Another window makes the project and holds it: the write is refused.
    fs::create_directories(folder / ".kestrova");
    {
        // The child can take the lock although a session for this folder is already open here,
        // because that session found no folder to lock when it was opened.
        OtherWindow other(folder);
        ASSERT_TRUE(other.opened());
        auto saved = session.save_project(project);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error().message, project_open_elsewhere_text);
        EXPECT_FALSE(fs::exists(folder / "project.vesk"));
        EXPECT_EQ(other.leave(), 0);
    }
    // The name changes only after the refused save, so finding "Mine" on disk proves that the
    // second save wrote. The same session can retry once the other window has left.
    project.name = "Mine";
    auto saved = session.save_project(project);
    ASSERT_TRUE(saved.has_value()) << saved.error().message;
    EXPECT_TRUE(locked(folder));
    auto on_disk = read_project_vesk_file(folder / "project.vesk");
    ASSERT_TRUE(on_disk.has_value());
    EXPECT_EQ(on_disk->name, "Mine");
}

}  // namespace
}  // namespace ve_project
