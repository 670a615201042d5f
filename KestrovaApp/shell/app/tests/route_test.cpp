/*
 * Drives the real window by clicks and controller calls while a scripted engine stands behind it.
 * Tests script results by operation name with answer and fail, act, let the event loop settle,
 * then check the route, the items on screen and the log of engine calls. The order matters: a
 * result must be scripted before the step that asks for it, and drainSaves must run before saves
 * are counted, since those happen on another thread.
 */
#include "shell/app/kestrova_app.hpp"
#include "shell/browser/welcome_model.hpp"
#include "support/engine_script.hpp"

#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/operations.hpp"

#include "editor_model/session/save_queue.hpp"

#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QFileDialog>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <future>

namespace kestrova::shell {
namespace {

using namespace test;
using ve_ffi::FfiError;

// The ids count from zero, so timelineWithClips(2) holds c0 and c1; fields not set here keep their
// defaults.
ve_ffi::FfiTimeline timelineWithClips(int n) {
    ve_ffi::FfiTimeline t;
    t.name = "Main";
    for (int i = 0; i < n; ++i) {
        ve_ffi::FfiSaveClip clip;
        clip.id = "c" + std::to_string(i);
        clip.kind = "video";
        t.clips.push_back(clip);
    }
    return t;
}

// Runs everything the editors queued for the save thread so far.
void drainSaves() {
    // The marker task goes in behind the saves already queued, so waiting for it waits for them
    // too. It refers to a local, which stays alive because the function blocks until the task has
    // run.
    std::promise<void> reached;
    auto future = reached.get_future();
    editor_model::SaveQueue::shared().submit([&reached] { reached.set_value(); });
    future.wait();
    QCoreApplication::processEvents();
}

// Inside the tests the plain name Route means this fixture, which is why they write shell::Route
// for the route itself.
class Route : public ::testing::Test {
protected:
    // The interface check runs before the reset, so nothing it leaves in the fake carries over
    // into a test.
    void SetUp() override {
        ve_ffi::ensure_interface();
        fake::reset();
    }
    void TearDown() override { fake::reset(); }

    void start() {
        // The fixed screen size has room for the full 1600 by 1000 default, whatever screen the
        // test runs on. The quit hook only records and counts, so the test goes on after a
        // shutdown.
        app_ = std::make_unique<KestrovaApp>(ShellOptions{QSize(1920, 1200), [this] {
                                                               quitAfter_ = operationsCalled();
                                                               ++quits_;
                                                           }});
        ASSERT_NE(app_->window(), nullptr);
        app_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app_->window()));
        settle();
    }
    void settle() {
        // Work handled in one round can post more for the next, hence several rounds. qWait also
        // carries out deferred deletions, which processEvents alone leaves pending here; the
        // controller released by back() needs them.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }
    QQuickWindow& window() { return *app_->window(); }
    QQuickItem* find(const char* name) { return findItem(window(), QString::fromLatin1(name)); }
    // Null while the browser is not shown. Ask again after each route change, because the model
    // belongs to a view that may have been replaced.
    browser::WelcomeModel* browserModel() {
        auto* view = find("welcomeView");
        return view ? view->property("model").value<browser::WelcomeModel*>() : nullptr;
    }

    std::unique_ptr<KestrovaApp> app_;
    // The engine calls logged up to the moment the quit hook last ran.
    std::vector<std::string> quitAfter_;
    int quits_ = 0;
};

TEST_F(Route, OpenShowsTheEditorWithItsTimelineAndHomeComesBackFresh) {
    // Scripted before start, because building the first page already reads the project list.
    answer("list_projects", std::vector<ve_ffi::FfiProjectRef>{project("A", "/p/a"), project("B", "/p/b")});
    start();
    auto* model = browserModel();
    ASSERT_NE(model, nullptr);
    // Search and sort are moved off their defaults, so the checks after going home can tell a
    // fresh model from a kept one. The search still matches project A, whose card is clicked next.
    model->setSearch(QStringLiteral("a"));
    model->setSort(browser::SortBy::name);
    answer("load_timeline", timelineWithClips(2));
    click(window(), find("card:/p/a"));
    settle();
    EXPECT_EQ(app_->root().route(), shell::Route::editor("A", "/p/a"));
    EXPECT_EQ(textOf(find("editorProjectName")), QStringLiteral("A"));
    EXPECT_EQ(textOf(find("clipCount")), QStringLiteral("2 clips"));
    EXPECT_EQ(find("welcomeView"), nullptr);

    ASSERT_NE(app_->root().editor(), nullptr);
    EXPECT_EQ(app_->root().editor()->model().clips().size(), 2);

    // Clears the log, so the counts below cover only the way home; the project list is scripted
    // again for the new browser page.
    fake::reset();
    answer("list_projects", std::vector<ve_ffi::FfiProjectRef>{project("A", "/p/a"), project("B", "/p/b")});
    // A QPointer turns null when its object is deleted, which shows that the controller was really
    // destroyed and not just let go by the root.
    QPointer<timeline::EditorController> left = app_->root().editor();
    click(window(), find("homeButton"));
    settle();
    drainSaves();
    EXPECT_EQ(app_->root().route(), shell::Route::welcome());
    EXPECT_EQ(app_->root().editor(), nullptr);
    EXPECT_TRUE(left.isNull()) << "the editor's controller goes with its view";
    // Home saves, then leaving saves again and ends collaboration; the saves run on
    // the save thread, so only the counts are fixed.
    auto calls = operationsCalled();
    EXPECT_EQ(countOf(calls, "save_timeline"), 2);
    EXPECT_EQ(countOf(calls, "collab_stop"), 1);
    EXPECT_EQ(countOf(calls, "list_projects"), 1);
    model = browserModel();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->search(), QString());
    EXPECT_EQ(model->sort(), browser::SortBy::recent);

    fail("load_timeline", FfiError::Io("not available"));
    // The log is not cleared here, so the check compares against this count instead of a fixed
    // total.
    const long loadsBefore = countOf(operationsCalled(), "load_timeline");
    click(window(), find("card:/p/b"));
    settle();
    EXPECT_EQ(textOf(find("editorProjectName")), QStringLiteral("B"));
    EXPECT_EQ(textOf(find("clipCount")), QStringLiteral("0 clips"));
    // The timeline read for A must not linger: open clears it when the read for B fails.
    EXPECT_FALSE(app_->root().preloaded().has_value());
    // One read per open: the editor shows why it failed without asking again.
    EXPECT_EQ(countOf(operationsCalled(), "load_timeline"), loadsBefore + 1);
    EXPECT_EQ(textOf(find("loadErrorDetail")), QStringLiteral("not available"));

    fake::reset();
    window().close();
    settle();
    drainSaves();
    EXPECT_EQ(quits_, 1);
    // The closed window has already shut the controller down, so this call returns at its
    // shutDown_ flag and the counts stay at one.
    app_->root().shutdown();
    drainSaves();
    EXPECT_EQ(quits_, 1);
    EXPECT_EQ(countOf(operationsCalled(), "collab_stop"), 1);
    EXPECT_EQ(countOf(operationsCalled(), "save_timeline"), 0) << "a timeline never read is never saved over";
}

TEST_F(Route, TwentyEditorsOpenedAndLeftWithWorkPending) {
    answer("list_projects", std::vector<ve_ffi::FfiProjectRef>{project("A", "/p/a")});
    start();
    for (int i = 0; i < 20; ++i) {
        answer("load_timeline", timelineWithClips(3));
        app_->root().open(QStringLiteral("A"), QStringLiteral("/p/a"));
        settle();
        auto* editor = app_->root().editor();
        ASSERT_NE(editor, nullptr);
        // An edit: a save, a rebuild and the timers are all pending when it is left.
        editor->model().splitAtPlayhead(0);
        editor->core()->setPlaying(true);
        app_->root().back();
        // Settles only when i is 0, 5, 10 or 15. In the other rounds the next open makes a new
        // editor while the one just left still awaits its deletion.
        if (i % 5 == 0) settle();
    }
    settle();
    drainSaves();
    EXPECT_EQ(app_->root().route(), shell::Route::welcome());
    // One for each editor left, so none was skipped or stopped twice.
    EXPECT_EQ(countOf(operationsCalled(), "collab_stop"), 20);
}

TEST_F(Route, CreatedProjectOpensAtOnce) {
    start();
    auto made = project("Trip", "/home/u/Videos/Kestrova/Trip");
    auto* model = browserModel();
    ASSERT_NE(model, nullptr);
    // Drops the calls made during start-up, so the list compared below begins with create_project.
    fake::reset();
    answer("create_project", made);
    answer("load_timeline", timelineWithClips(0));
    model->showNew();
    model->setField(QStringLiteral(" Trip "));
    model->runPrimary();
    settle();
    // The editor then reads the sign-in state and the preferences.
    const auto calls = operationsCalled();
    // Guards the begin() + 5 below. Only the first five calls are fixed; later ones may vary.
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 5),
              (std::vector<std::string>{"create_project", "list_projects", "load_timeline", "auth_status", "settings_get"}));
    // Index 2 is load_timeline in the list above, counting from zero.
    EXPECT_EQ(argumentsOf(2), std::vector<std::string>{made.path});
    EXPECT_EQ(app_->root().route(), shell::Route::editor("Trip", made.path));
    EXPECT_EQ(textOf(find("clipCount")), QStringLiteral("0 clips"));
    EXPECT_EQ(app_->root().editor()->projectPath().toStdString(), made.path);
}

TEST_F(Route, UnavailableCreateStaysInTheBrowser) {
    start();
    auto* model = browserModel();
    ASSERT_NE(model, nullptr);
    fail("create_project", FfiError::Io("not available"));
    model->showNew();
    model->setField(QStringLiteral("Trip"));
    model->runPrimary();
    settle();
    EXPECT_EQ(app_->root().route(), shell::Route::welcome());
    // The text after the prefix is the scripted error's own message.
    EXPECT_EQ(textOf(find("errorText")), QStringLiteral("create failed: not available"));
    EXPECT_TRUE(shown(find("errorText")));
}

TEST_F(Route, TheImportPanelTakesSeveralFilesAtOnce) {
    answer("list_projects", std::vector<ve_ffi::FfiProjectRef>{project("A", "/p/a")});
    start();
    answer("load_timeline", timelineWithClips(0));
    app_->root().open(QStringLiteral("A"), QStringLiteral("/p/a"));
    settle();
    ASSERT_NE(app_->root().editor(), nullptr);
    QTemporaryDir media;
    // Three files are made but only two picked, so a dialog that took just one, or the whole
    // folder, would fail the last check.
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::darkCyan);
        ASSERT_TRUE(picture.save(media.filePath(QString::fromLatin1(name)), "PNG"));
    }

    click(window(), find("importButton"));
    settle();
    // The dialog must open without blocking, or settle would not return and the test could not
    // drive it.
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr) << "the Import button opens the file dialog";
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFiles);
    dialog->setDirectory(media.path());
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    // The file dialog lists a folder in the background, so the rows have to be waited for before
    // any is clicked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->model()->rowCount(list->rootIndex()) == 3; }, 30000));
    // A click on one name, then Ctrl and a click on another.
    auto pointOf = [&](const QString& name) {
        for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
            // visualRect is in viewport coordinates, so the clicks below go to the viewport and
            // not to the list itself.
            const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
            if (index.data().toString() == name) return list->visualRect(index).center();
        }
        ADD_FAILURE() << name.toStdString() << " is not listed";
        return QPoint();
    };
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, pointOf(QStringLiteral("a.png")));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, pointOf(QStringLiteral("c.png")));
    EXPECT_EQ(dialog->selectedFiles().size(), 2);
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    QTest::mouseClick(buttons->button(QDialogButtonBox::Open), Qt::LeftButton);
    settle();

    // Media names come without the extension: a.png is listed as a.
    QStringList names;
    for (const auto& item : app_->root().editor()->model().media()) names.append(item.name);
    EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
}

TEST_F(Route, ClosingTheBrowserEndsTheLoopWithoutEditorWork) {
    start();
    // Leaves only calls made from the closing on. With no editor open, shutdown has nothing to
    // save or stop, so the log is still empty when the quit hook copies it.
    fake::reset();
    window().close();
    settle();
    EXPECT_EQ(quits_, 1);
    EXPECT_TRUE(quitAfter_.empty());
}

}  // namespace
}  // namespace kestrova::shell
