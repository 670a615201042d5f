#include "shell/browser/welcome_model.hpp"

#include "kestrova/ve_ffi/operations.hpp"
#include "support/engine_script.hpp"
#include "ve_core/log.hpp"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kestrova::shell::browser {
namespace {

using namespace test;
using ve_ffi::FfiError;

// The engine's script and record are shared by the whole process, so they are reset on both sides
// of each test.
class WelcomeModelTest : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }
    void TearDown() override {
        // The hook is static, while the callback HeldJoin puts there points to an object local to
        // one test; left in place, it would reach the next test with that object gone.
        WelcomeModel::setJoinCallForTesting({});
        fake::reset();
    }
};

TEST_F(WelcomeModelTest, ReadsTheListOnceWhenMadeAndCountsEveryProject) {
    // Has to be scripted before the model exists, because the constructor reads the list.
    answer("list_projects", std::vector<ProjectRef>{project("Demo", "/p/1"), project("apple", "/p/2")});
    WelcomeModel model;
    EXPECT_EQ(operationsCalled(), std::vector<std::string>{"list_projects"});
    EXPECT_EQ(model.count(), 2);
    // No name matches, which empties visibleList() but leaves count() at 2: the count ignores the
    // search.
    model.setSearch(QStringLiteral("zzz"));
    EXPECT_EQ(model.count(), 2);
    EXPECT_TRUE(model.visibleList().isEmpty());
}

TEST_F(WelcomeModelTest, CreateOpensTheNewProject) {
    auto made = project("Trip", "/home/u/Videos/Kestrova/Trip");
    answer("create_project", made);
    WelcomeModel model;
    QSignalSpy opened(&model, &WelcomeModel::openRequested);
    model.showNew();
    model.setField(QStringLiteral(" Trip "));
    // Drops the constructor's list_projects from the record, so the calls checked below are those
    // of runPrimary() alone.
    fake::reset();
    answer("create_project", made);
    model.runPrimary();
    // The list is read again after the project is made, and the typed " Trip " reaches the engine
    // trimmed to "Trip".
    EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"create_project", "list_projects"}));
    EXPECT_EQ(argumentsOf(0), std::vector<std::string>{"Trip"});
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), QStringLiteral("Trip"));
    EXPECT_EQ(opened[0][1].toString(), QString::fromStdString(made.path));
    EXPECT_FALSE(model.modal().has_value());
}

TEST_F(WelcomeModelTest, CreateWithABlankNameKeepsTheDialogSaysWhyAndCallsNothing) {
    WelcomeModel model;
    model.showNew();
    // Blanks and a line break together still count as no name.
    model.setField(QStringLiteral("  \n"));
    fake::reset();
    model.runPrimary();
    EXPECT_TRUE(operationsCalled().empty());
    EXPECT_EQ(model.modalName(), QStringLiteral("new"));
    EXPECT_EQ(model.dialogError(), QStringLiteral("Enter a project name."));
    // Typing, or leaving the dialog, takes the message away.
    model.setField(QStringLiteral("T"));
    EXPECT_EQ(model.dialogError(), QString());
    // Typing has just cleared the message, so it is raised a second time to give closeModal()
    // something to clear.
    model.setField(QString());
    model.runPrimary();
    EXPECT_FALSE(model.dialogError().isEmpty());
    model.closeModal();
    EXPECT_EQ(model.dialogError(), QString());
}

// Unlike the dialog for a new project, these two treat a blank text as a cancel and show no
// message.
TEST_F(WelcomeModelTest, RenameAndJoinWithABlankTextCloseTheDialogAndCallNothing) {
    WelcomeModel model;
    fake::reset();
    model.showRename(QStringLiteral("/p/1"), QStringLiteral("Demo"));
    EXPECT_EQ(model.field(), QStringLiteral("Demo"));
    model.setField(QStringLiteral("   "));
    model.runPrimary();
    EXPECT_FALSE(model.modal().has_value());
    model.showJoin();
    // The blanks left in the rename dialog's field must not carry over into this one.
    EXPECT_EQ(model.field(), QString());
    model.setField(QStringLiteral("   "));
    model.runPrimary();
    EXPECT_FALSE(model.modal().has_value());
    EXPECT_TRUE(operationsCalled().empty());
}

TEST_F(WelcomeModelTest, UnavailableCreateShowsItsReasonLogsItAndKeepsTheList) {
    answer("list_projects", std::vector<ProjectRef>{project("Demo", "/p/1")});
    WelcomeModel model;
    QSignalSpy opened(&model, &WelcomeModel::openRequested);
    fail("create_project", FfiError::Io("not available"));
    model.showNew();
    model.setField(QStringLiteral("Trip"));
    // Must be alive while runPrimary() logs, or the warning would be missed.
    ve_core::log::Capture capture;
    model.runPrimary();
    EXPECT_EQ(model.error(), QStringLiteral("create failed: not available"));
    bool warned = false;
    for (const auto& r : capture.records()) {
        warned |= r.level == spdlog::level::warn && r.message.find("not available") != std::string::npos;
    }
    EXPECT_TRUE(warned) << "the failure is in the log as a warning";
    // The failed create leaves the one listed project in place.
    EXPECT_EQ(model.count(), 1);
    EXPECT_EQ(opened.size(), 0);
}

TEST_F(WelcomeModelTest, RenameCallsTheEngineClearsTheErrorAndStays) {
    WelcomeModel model;
    // Raises an error first, so that its absence after the rename shows that a success clears it.
    fail("create_project", FfiError::Io("not available"));
    model.showNew();
    model.setField(QStringLiteral("x"));
    model.create();
    ASSERT_EQ(model.error(), QStringLiteral("create failed: not available"));
    fake::reset();
    succeed("rename_project");
    QSignalSpy opened(&model, &WelcomeModel::openRequested);
    model.showRename(QStringLiteral("/p/1"), QStringLiteral("Demo"));
    model.setField(QStringLiteral(" New\n"));
    model.runPrimary();
    EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"rename_project", "list_projects"}));
    // The path comes from showRename() and the name from the field, with " New\n" trimmed to
    // "New".
    EXPECT_EQ(argumentsOf(0), (std::vector<std::string>{"/p/1", "New"}));
    EXPECT_FALSE(model.hasError());
    EXPECT_EQ(opened.size(), 0);
}

TEST_F(WelcomeModelTest, RefusedDeleteShowsItsReasonUntilALaterSuccess) {
    WelcomeModel model;
    fail("delete_project", FfiError::Io("Not a project folder: /x"));
    model.showDelete(QStringLiteral("/x"), QStringLiteral("X"));
    model.runPrimary();
    EXPECT_EQ(model.error(), QStringLiteral("delete failed: Not a project folder: /x"));
    // The success that clears the error may belong to another operation: here a create follows the
    // refused delete.
    answer("create_project", project("Trip", "/v/Trip"));
    model.showNew();
    model.setField(QStringLiteral("Trip"));
    model.runPrimary();
    EXPECT_FALSE(model.hasError());
}

TEST_F(WelcomeModelTest, OpenFolderUsesTheLastComponentUnexamined) {
    WelcomeModel model;
    QSignalSpy opened(&model, &WelcomeModel::openRequested);
    fake::reset();
    // The URL is decoded to a path that keeps its final slash, while the name comes from the last
    // part before it, "Some Folder". The root has no such part and is named "/". The third folder
    // opens although nothing checks that it is a project, hence the empty call list.
    model.openFolder(QStringLiteral("file:///home/u/Some%20Folder/"));
    model.openFolder(QStringLiteral("/"));
    model.openFolder(QStringLiteral("/srv/not-a-project"));
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[0][0].toString(), QStringLiteral("Some Folder"));
    EXPECT_EQ(opened[0][1].toString(), QStringLiteral("/home/u/Some Folder/"));
    EXPECT_EQ(opened[1][0].toString(), QStringLiteral("/"));
    EXPECT_EQ(opened[2][0].toString(), QStringLiteral("not-a-project"));
    EXPECT_TRUE(operationsCalled().empty());
}

// A join the test lets go of when it chooses, on whichever thread the browser runs it.
class HeldJoin {
public:
    HeldJoin() {
        // The callback uses this object's mutex and flags, so the object has to live until the
        // held call has been let go.
        WelcomeModel::setJoinCallForTesting([this](const std::string& code, const std::string& path) {
            {
                std::unique_lock lock(mutex_);
                thread_ = std::this_thread::get_id();
                started_ = true;
                cv_.notify_all();
                // Waiting gives up the mutex, so release() and waitStarted() can take it
                // meanwhile. If release() came first, the condition already holds and the join
                // doesn't stop here.
                cv_.wait(lock, [this] { return released_; });
            }
            return ve_ffi::collab_join(code, path);
        });
    }
    // An ASSERT that ends the test early would otherwise leave the joining thread waiting for
    // good.
    ~HeldJoin() { release(); }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }
    bool waitStarted() {
        std::unique_lock lock(mutex_);
        // The limit turns a join that never starts into a failed test instead of a hang.
        return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return started_; });
    }
    std::thread::id thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool started_ = false;
    bool released_ = false;
    std::thread::id thread_;
};

TEST_F(WelcomeModelTest, JoinRunsOffTheMainThreadAndOpensTheJoinedProject) {
    auto made = project("Joined Session", "/v/Joined Session");
    WelcomeModel model;
    QSignalSpy opened(&model, &WelcomeModel::openRequested);
    fake::reset();
    answer("create_project", made);
    succeed("collab_join");
    HeldJoin held;
    model.showJoin();
    model.setField(QStringLiteral(" ABC "));
    model.runPrimary();
    // Only after this is it certain that the join is under way and that thread() holds the joining
    // thread's id.
    ASSERT_TRUE(held.waitStarted());
    EXPECT_TRUE(model.joining());
    EXPECT_NE(held.thread(), std::this_thread::get_id());
    // Nothing opens while the join runs.
    model.openProject(QStringLiteral("Other"), QStringLiteral("/p/9"));
    EXPECT_EQ(opened.size(), 0);
    held.release();
    ASSERT_TRUE(waitFor([&] { return !model.joining(); }));
    // The project is made first because the join needs its path as the second argument; the code "
    // ABC " arrives trimmed.
    EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"create_project", "collab_join"}));
    EXPECT_EQ(argumentsOf(0), std::vector<std::string>{"Joined Session"});
    EXPECT_EQ(argumentsOf(1), (std::vector<std::string>{"ABC", made.path}));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0][0].toString(), QStringLiteral("Joined Session"));
}

TEST_F(WelcomeModelTest, FailedJoinRemovesItsProjectRefreshesAndExplains) {
    auto made = project("Joined Session", "/v/Joined Session");
    WelcomeModel model;
    fake::reset();
    answer("create_project", made);
    fail("collab_join", FfiError::Io("session timed out"));
    model.showJoin();
    model.setField(QStringLiteral("ABC"));
    model.join();
    ASSERT_TRUE(waitFor([&] { return !model.joining(); }));
    // The order matters: the project made for the join is deleted by its path before the list is
    // read, so the refreshed list can't show it.
    EXPECT_EQ(operationsCalled(),
              (std::vector<std::string>{"create_project", "collab_join", "delete_project", "list_projects"}));
    EXPECT_EQ(argumentsOf(2), std::vector<std::string>{made.path});
    // A timeout gets a text of its own in place of the engine's message; the three escaped bytes
    // are a dash in UTF-8.
    EXPECT_EQ(model.error(), QString::fromUtf8("Joining timed out \xE2\x80\x94 the host may be offline. Try again."));
}

TEST_F(WelcomeModelTest, JoiningTheSameSessionAgainReusesItsProject) {
    const auto first = project("Joined Session", "/v/Rejoined Session");
    // Codes match without regard to case, hyphens and blanks: this one and both spellings used for
    // the rejoins come down to 0R4XKL7Q2ZZ9.
    const std::string code = "0R4X-kL7q-2ZZ9";
    {
        // This model is gone before the cases below make theirs, so the link between a code and
        // its project has to outlive the model.
        WelcomeModel model;
        fake::reset();
        answer("create_project", first);
        succeed("collab_join");
        model.showJoin();
        model.setField(QString::fromStdString(code));
        model.join();
        ASSERT_TRUE(waitFor([&] { return !model.joining(); }));
        EXPECT_EQ(countOf(operationsCalled(), "create_project"), 1);
    }
    struct Case {
        std::string name;
        std::string typed;
        bool joins;               // the join succeeds
        std::string projectPath;  // where the join goes
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"the same code spelled otherwise goes into the same project", " 0r4x kl7q-2zz9\n", true, first.path,
         {"collab_join"}},
        // The session's project was not made for this join: a failure keeps it.
        {"a failed rejoin keeps the project", "0R4XKL7Q2ZZ9", false, first.path, {"collab_join", "list_projects"}},
        {"another session gets a project of its own", "9ZZ2-Q7LK-X4R0", true, "/v/Joined Session 2",
         {"create_project", "collab_join"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripted ahead of the constructor, which reads the list and so finds the first session's
        // project still there.
        answer("list_projects", std::vector<ProjectRef>{first});
        WelcomeModel model;
        QSignalSpy opened(&model, &WelcomeModel::openRequested);
        fake::reset();
        // Scripted for the rejoins too, which must not use it: a needless create would then
        // succeed and show up in the calls and the path.
        answer("create_project", project("Joined Session 2", "/v/Joined Session 2"));
        if (c.joins) {
            succeed("collab_join");
        } else {
            fail("collab_join", FfiError::Io("Connection failed: connection closed by peer: endpoint closed"));
        }
        model.showJoin();
        model.setField(QString::fromStdString(c.typed));
        model.join();
        ASSERT_TRUE(waitFor([&] { return !model.joining(); }));
        EXPECT_EQ(operationsCalled(), c.calls);
        const auto called = operationsCalled();
        // Finds the join's position: 0 for a rejoin, 1 where a create comes first. Without a join
        // the index is past the end, argumentsOf() is empty and at(1) throws.
        const auto at = static_cast<std::size_t>(std::find(called.begin(), called.end(), "collab_join") - called.begin());
        EXPECT_EQ(argumentsOf(at).at(1), c.projectPath);
        EXPECT_EQ(opened.size(), c.joins ? 1 : 0);
    }
}

TEST_F(WelcomeModelTest, JoinThatCannotMakeItsProjectNeverJoins) {
    WelcomeModel model;
    fake::reset();
    fail("create_project", FfiError::Io("not available"));
    model.showJoin();
    model.setField(QStringLiteral("ABC"));
    model.join();
    EXPECT_EQ(model.error(), QStringLiteral("Couldn't prepare to join the session."));
    // No waiting is needed: when the project can't be made, join() gives up before any thread is
    // involved. With nothing made, there is also nothing to delete.
    EXPECT_FALSE(model.joining());
    EXPECT_EQ(operationsCalled(), std::vector<std::string>{"create_project"});
}

TEST_F(WelcomeModelTest, FailedJoinOfAGoneBrowserStillRemovesItsProject) {
    // Declared outside the block so that it outlives the model, which is destroyed while its join
    // is still held.
    HeldJoin held;
    {
        WelcomeModel model;
        fake::reset();
        answer("create_project", project("Joined Session", "/v/J"));
        fail("collab_join", FfiError::Io("not available"));
        model.showJoin();
        model.setField(QStringLiteral("ABC"));
        model.join();
        // Makes sure the join is running before the model goes; otherwise the test might not cover
        // a join left behind.
        ASSERT_TRUE(held.waitStarted());
    }
    held.release();
    ASSERT_TRUE(waitFor([&] { return countOf(operationsCalled(), "delete_project") == 1; }));
    // The cleanup still runs, but with the browser gone there is no list to refresh. The
    // constructor's own read was dropped by the reset.
    EXPECT_EQ(countOf(operationsCalled(), "list_projects"), 0);
}

}  // namespace
}  // namespace kestrova::shell::browser
