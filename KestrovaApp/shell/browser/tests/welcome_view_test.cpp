/*
 * Drives the welcome view in a test window with simulated clicks and typing, then checks what is
 * shown, the model's state, the backend operations called and the projects opened. Canned answers
 * to named operations take the backend's place, so a test sets an answer before the step that uses
 * it. `settle()` comes between an action and the checks that depend on its result. Opened projects
 * are recorded as "name|path" strings.
 */
#include "support/browser_window.hpp"

#include "shell/browser/welcome_model.hpp"

#include <QDir>
#include <QKeyEvent>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace kestrova::shell::browser {
namespace {

using namespace test;

class WelcomeViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::reset();
        // The replacement lookup finds nothing for every argument, so no card depends on posters
        // present on the machine.
        PosterPipeline::setLookupForTesting([](const std::string&) { return std::optional<std::string>(); });
    }
    void TearDown() override {
        // Both hooks are static and would outlive the test. An empty function takes the
        // replacement out again, which matters most for the join call, whose lambda refers to
        // locals of its test.
        PosterPipeline::setLookupForTesting({});
        WelcomeModel::setJoinCallForTesting({});
        fake::reset();
    }

    // Chosen so that name matching shows: "dem" is in both "Demo" names, while "Notes" has "demo"
    // only in its path. A search that also read paths would find three projects instead of two.
    // The two "Demo" entries differ only by path.
    static std::vector<ProjectRef> sixProjects() {
        return {project("Demo", "/p/1"), project("apple", "/p/2", 1), project("Banana", "/p/3"),
                project("Demo", "/p/4"), project("Caf\xC3\xA9", "/p/5"), project("Notes", "/tmp/demo/6")};
    }
};

TEST_F(WelcomeViewTest, EmptyListShowsTheInvitationToCreate) {
    BrowserWindow w;
    w.settle();
    // Exactly one call is expected, so a second refresh at start-up would fail here too.
    EXPECT_EQ(operationsCalled(), std::vector<std::string>{"list_projects"});
    EXPECT_TRUE(shown(w.find("emptyState")));
    EXPECT_EQ(textOf(w.find("emptyTitle")), QStringLiteral("No recent projects"));
    EXPECT_EQ(textOf(w.find("emptySubtitle")), QStringLiteral("Create a project to get started."));
    EXPECT_TRUE(shown(w.find("emptyNewButton")));
    EXPECT_EQ(textOf(w.find("projectCount")), QStringLiteral("0"));
    EXPECT_FALSE(shown(w.find("errorText")));
}

TEST_F(WelcomeViewTest, BlankSearchOverNoProjectsFindsNoMatchesAndOffersNoCreate) {
    BrowserWindow w;
    // Two spaces still count as a search: the text is not treated as empty when the message is
    // picked, so "No matches" replaces the invitation to create even though there are no projects
    // at all.
    w.model().setSearch(QStringLiteral("  "));
    w.settle();
    EXPECT_EQ(textOf(w.find("emptyTitle")), QStringLiteral("No matches"));
    EXPECT_EQ(textOf(w.find("emptySubtitle")), QStringLiteral("Try a different search."));
    EXPECT_FALSE(shown(w.find("emptyNewButton")));
}

TEST_F(WelcomeViewTest, TypedSearchAndSortSegmentsDriveTheGrid) {
    answer("list_projects", sixProjects());
    BrowserWindow w;
    w.settle();
    auto* search = w.find("searchField");
    ASSERT_NE(search, nullptr);
    // Key events go to the item with active focus, so the field needs it before the typing starts.
    search->forceActiveFocus();
    typeText(w.window(), "dem");
    w.settle();
    EXPECT_EQ(w.model().search(), QStringLiteral("dem"));
    EXPECT_EQ(w.model().visibleList().size(), 2);
    // The count is of all projects, not of the matches: it stays at 6 while the grid shows 2.
    EXPECT_EQ(textOf(w.find("projectCount")), QStringLiteral("6"));
    click(w.window(), w.find("sort-name"));
    EXPECT_EQ(w.model().sort(), SortBy::name);
}

TEST_F(WelcomeViewTest, HeaderButtonsOpenTheirDialogsWithAnEmptyField) {
    BrowserWindow w;
    // Text is left in the field on purpose; without it the check for an empty field would pass
    // even if opening the dialog cleared nothing.
    w.model().setField(QStringLiteral("left over"));
    click(w.window(), w.find("newButton"));
    EXPECT_EQ(w.model().modalName(), QStringLiteral("new"));
    EXPECT_TRUE(shown(w.find("dialogLayer")));
    EXPECT_EQ(textOf(w.find("dialogTitle")), QStringLiteral("New Project"));
    EXPECT_EQ(w.model().field(), QString());
    click(w.window(), w.find("cancelButton"));
    EXPECT_FALSE(shown(w.find("dialogLayer")));
    w.model().setField(QStringLiteral("left over"));
    click(w.window(), w.find("joinButton"));
    EXPECT_EQ(w.model().modalName(), QStringLiteral("join"));
    EXPECT_EQ(w.model().field(), QString());
}

TEST_F(WelcomeViewTest, ReturnRunsTheDialogButCancelAndTheBackdropDoNot) {
    BrowserWindow w;
    click(w.window(), w.find("newButton"));
    w.settle();
    // Forgets the list call made when the window opened, so the checks below see only operations
    // caused by the backdrop or the Cancel button.
    fake::reset();
    // The backdrop, far from the centred card.
    clickAt(w.window(), QPoint(10, 10));
    EXPECT_FALSE(shown(w.find("dialogLayer")));
    EXPECT_TRUE(operationsCalled().empty());

    click(w.window(), w.find("newButton"));
    w.settle();
    typeText(w.window(), "Trip");
    EXPECT_EQ(w.model().field(), QStringLiteral("Trip"));
    click(w.window(), w.find("cancelButton"));
    EXPECT_TRUE(operationsCalled().empty());

    answer("create_project", project("Trip", "/v/Trip"));
    click(w.window(), w.find("newButton"));
    w.settle();
    typeText(w.window(), "Trip");
    QTest::keyClick(&w.window(), Qt::Key_Return);
    w.settle();
    // Return creates the project first and then reads the list again, in that order. The project
    // opened is the one in the backend's answer, with its path.
    EXPECT_EQ(operationsCalled(), (std::vector<std::string>{"create_project", "list_projects"}));
    EXPECT_EQ(w.opened(), QStringList{QStringLiteral("Trip|/v/Trip")});
}

TEST_F(WelcomeViewTest, CreateWithABlankNameShowsItsMessageInTheDialog) {
    BrowserWindow w;
    click(w.window(), w.find("newButton"));
    w.settle();
    EXPECT_FALSE(shown(w.find("dialogMessage")));
    // Three spaces make a blank name. The dialog must stay open with its message and must not
    // reach the backend.
    typeText(w.window(), "   ");
    fake::reset();
    click(w.window(), w.find("primaryButton"));
    w.settle();
    EXPECT_TRUE(operationsCalled().empty());
    EXPECT_TRUE(shown(w.find("dialogLayer")));
    EXPECT_TRUE(shown(w.find("dialogMessage")));
    EXPECT_EQ(textOf(w.find("dialogMessage")), QStringLiteral("Enter a project name."));
    // Editing the name takes the message away without another press of the button.
    typeText(w.window(), "Trip");
    w.settle();
    EXPECT_FALSE(shown(w.find("dialogMessage")));
}

TEST_F(WelcomeViewTest, CardsOpenAndTheirMenuOffersOpenRenameDelete) {
    answer("list_projects", std::vector<ProjectRef>{project("Trip", "/p/trip")});
    BrowserWindow w;
    w.settle();
    // Cards are looked up by project path, because names may repeat.
    auto* card = w.find("card:/p/trip");
    ASSERT_NE(card, nullptr);
    // Only one project is listed, so the first "cardEdited" item in the window belongs to this
    // card.
    EXPECT_EQ(textOf(findItems(w.window(), [&](QQuickItem* i) {
                  return i->objectName() == "cardEdited";
              }).front()),
              QStringLiteral("edited just now"));

    click(w.window(), card);
    EXPECT_EQ(w.opened(), QStringList{QStringLiteral("Trip|/p/trip")});

    auto* menuButton = card->property("menuButton").value<QQuickItem*>();
    ASSERT_NE(menuButton, nullptr);
    click(w.window(), menuButton);
    EXPECT_TRUE(card->property("showMenu").toBool());
    w.settle();
    // A second click on the button closes the menu. The opened count staying at 1 shows that
    // neither click reached the card below the button, which would have opened the project.
    click(w.window(), menuButton);
    EXPECT_FALSE(card->property("showMenu").toBool());
    EXPECT_EQ(w.opened().size(), 1);

    click(w.window(), menuButton);
    w.settle();
    click(w.window(), w.find("menuOpen"));
    EXPECT_FALSE(card->property("showMenu").toBool());
    EXPECT_EQ(w.opened().size(), 2);

    click(w.window(), menuButton);
    w.settle();
    click(w.window(), w.find("menuRename"));
    EXPECT_EQ(w.model().modalName(), QStringLiteral("rename"));
    // Rename starts from the current name, unlike the new and join dialogs, which start empty.
    EXPECT_EQ(w.model().field(), QStringLiteral("Trip"));
    // Closes the dialog first, since its backdrop would otherwise take the next click on the
    // card's menu button.
    w.model().closeModal();
    w.settle();

    click(w.window(), menuButton);
    w.settle();
    click(w.window(), w.find("menuDelete"));
    EXPECT_EQ(w.model().modalName(), QStringLiteral("delete"));
    EXPECT_EQ(textOf(w.find("dialogSubtitle")),
              QString::fromUtf8("\xE2\x80\x9CTrip\xE2\x80\x9D will be permanently removed from disk. This can\xE2\x80\x99t be undone."));
    // Still 2, one from the card and one from the Open entry: Rename and Delete open nothing.
    EXPECT_EQ(w.opened().size(), 2);
}

TEST_F(WelcomeViewTest, JoiningOverlayCoversTheWindowAndSwallowsClicks) {
    answer("list_projects", std::vector<ProjectRef>{project("Trip", "/p/trip")});
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    // Holds the join in progress until `released` is set, then fails it. The call has to run away
    // from the test's thread, which goes on to make checks and set the flag. The mutex, condition
    // and flag are captured by reference and declared before the window, so they outlive it.
    // Checks made before the release use EXPECT, because an ASSERT would return early and leave
    // the call waiting.
    WelcomeModel::setJoinCallForTesting([&](const std::string&, const std::string&) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return released; });
        return ve_core::expected<void, ve_ffi::CallError>(ve_core::unexpected(ve_ffi::CallError(ve_ffi::FfiError::Io("not available"))));
    });
    BrowserWindow w;
    w.settle();
    answer("create_project", project("Joined Session", "/v/J"));
    w.model().showJoin();
    w.model().setField(QStringLiteral("ABC"));
    w.model().join();
    w.settle();
    EXPECT_TRUE(shown(w.find("joiningLayer")));
    EXPECT_EQ(textOf(w.find("joiningText")), QString::fromUtf8("Joining session\xE2\x80\xA6"));
    // The click lands where the card is and Return follows it; with the overlay up, neither may
    // open a project.
    click(w.window(), w.find("card:/p/trip"));
    QTest::keyClick(&w.window(), Qt::Key_Return);
    EXPECT_TRUE(w.opened().isEmpty());
    {
        // Setting the flag under the mutex keeps the waiting call from missing the change between
        // testing the flag and going to sleep.
        std::lock_guard lock(mutex);
        released = true;
    }
    cv.notify_all();
    // The result arrives from the other call some time after the release, so the test waits for
    // the model to leave the joining state before reading the error. The user sees a general
    // message, not the "not available" text of the failure.
    ASSERT_TRUE(waitFor([&] { return !w.model().joining(); }));
    EXPECT_FALSE(shown(w.find("joiningLayer")));
    EXPECT_EQ(w.model().error(), QString::fromUtf8("Couldn't join the session \xE2\x80\x94 check the code and try again."));
}

TEST_F(WelcomeViewTest, OpenProjectUsesTheInjectedChooser) {
    BrowserWindow w;
    // The folder is given as a file URL. It must come out as the plain path "/srv/footage", with
    // the last part, "footage", as the project's name.
    w.view()->setProperty("chosen", QStringLiteral("file:///srv/footage"));
    click(w.window(), w.find("openButton"));
    EXPECT_EQ(w.opened(), QStringList{QStringLiteral("footage|/srv/footage")});
}

}  // namespace
}  // namespace kestrova::shell::browser
