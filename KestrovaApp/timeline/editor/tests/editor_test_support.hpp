/*
 * Builds an EditorController whose surroundings the test controls, and a real window to show it
 * in. EditorTest owns the fakes and two worker queues, and parts() hands them to the controller
 * that make() or open() creates. Time moves only when a test advances the clock, preview builds
 * finish only when the builder is told to, and engine calls are answered from a script and
 * recorded for later checks. Work on the two queues is waited for with settle(), which also
 * delivers what it posted back. Script answers before making the editor if its construction needs
 * them, and destroy the editor before the queues it points to.
 */
#pragma once
// Shared by the editor's tests: an editor on the manual clock against the stand-in
// engine, with its own save queue, a player whose time the test sets, hooks that
// note their calls, timeline fixtures, and a window showing the editor's view.
#include "editor_model/session/view_state_store.hpp"
#include "fake_preview.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"
#include "kestrova/ve_ffi/neutral_values.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "manual_scheduler.hpp"
#include "shell/uikit/kit_object.hpp"
#include "support/engine_script.hpp"
#include "shell/defaults/app_defaults.hpp"
#include "timeline/editor/editor_controller.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::timeline::testing {

namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
using editor_model::testing::FakeBuilder;
using editor_model::testing::ManualScheduler;
using shell::test::answer;
using shell::test::fail;
using shell::test::operationsCalled;

// A player that holds items and whose time the test sets.
class TestPlayer final : public editor_model::PreviewPlayer {
public:
    std::optional<ItemId> currentItem() const override { return current; }
    // Each composition gets a fresh id, even when the same one is set twice, so a replacement can
    // be told from no change. An empty handle leaves the player without an item.
    void replaceCurrentItem(const editor_model::CompositionHandle& c) override {
        if (c) current = nextId++; else current.reset();
    }
    void applyLook(const editor_model::CompositionHandle&) override {}
    // The seek is finished before this returns, and done runs inside the call, so there is never a
    // seek under way.
    void seekExact(std::int64_t ticks, std::function<void()> done) override {
        time = static_cast<double>(ticks) / timescale;
        if (done) done();
    }
    void play() override { playing = true; }
    void pause() override {
        playing = false;
        // Counts calls, including those made when nothing was playing.
        ++pauses;
    }
    double currentTime() const override { return time; }

    std::optional<ItemId> current;
    ItemId nextId = 1;
    double time = 0;
    bool playing = false;
    int pauses = 0;
};

// Notes the hooks' calls, together with the engine calls made before each.
class TestAssistantHooks final : public assistant::AssistantHooks {
public:
    std::optional<std::string> currentChatSnapshot() override { return snapshot; }
    void refreshPendingConsents() override { ++consentRefreshes; }
    void persistCurrentChat() override {
        ++persists;
        // Notes how many collab_stop calls the engine had seen by now, which lets a test check
        // that stopping came before the chat was written. It stays at -1 if nothing was persisted.
        collabStopsBeforePersist = shell::test::countOf(operationsCalled(), "collab_stop");
        // Runs last, so the callback sees the counts already updated.
        if (onPersist) onPersist();
    }
    void postAssistantMessage(const QString& text) override {
        // The text is stored before the callback runs, so onPost can read it as posted.back().
        posted.push_back(text);
        if (onPost) onPost();
    }

    std::optional<std::string> snapshot;
    int consentRefreshes = 0;
    int persists = 0;
    std::vector<QString> posted;
    std::function<void()> onPost;
    std::function<void()> onPersist;
    long collabStopsBeforePersist = -1;
};

// Keeps the forceNew flag of each request in order and starts no export.
class TestVersionsHooks final : public versions::VersionsHooks {
public:
    void startReviewExport(bool forceNew) override { exports.push_back(forceNew); }
    std::vector<bool> exports;
};

// Counts the installs and drops their contents, so the timeline stays as it was.
class TestDemoHooks final : public demos::DemoHooks {
public:
    void installDemo(const QVariant&, const QVariant&) override { ++demos; }
    void installWebDemo(const QVariant&) override { ++webDemos; }
    int demos = 0;
    int webDemos = 0;
};

// Demo engine calls that answer only when the test says: a listing at once (with no
// files, so planning starts), a plan when answerPlan is called.
class HeldDemoEngine final : public demos::DemoEngine {
public:
    void demo_list_files(std::string, Answer<std::vector<ffi::FfiRepoFile>> done) override {
        // Answers from the event loop and not inside the call, so the caller has returned before
        // done runs. With holdListing set the callback is dropped, not kept: clearing the flag
        // later does not answer that request.
        if (!holdListing) QTimer::singleShot(0, [done] { done(std::vector<ffi::FfiRepoFile>{}); });
    }
    void demo_plan(std::string, std::vector<std::string>, std::string, std::string, std::vector<std::string>,
                   Answer<ffi::FfiDemoPlan> done) override {
        // Only the latest request is kept; a second one replaces the first unanswered.
        plan = std::move(done);
    }
    // Never answers, so a director that gets as far as its scenes stays there.
    void demo_synthesize_scene(std::string, ffi::FfiDemoScene, std::string, Answer<ffi::FfiDemoMock>) override {}
    void demo_discard(const std::string&) override {}
    void answerPlan() {
        ffi::FfiDemoPlan p;
        p.id = "plan-1";
        // Does nothing when no plan has been asked for.
        if (plan) plan(p);
    }
    bool holdListing = false;
    Answer<ffi::FfiDemoPlan> plan;
};

// A clip that shows its media unchanged: full opacity, scale and speed of 1, no transitions. Zeros
// in those fields would mean something else, so they are set here, and tests change just the
// fields they care about.
inline ffi::FfiSaveClip clipRecord(std::string id, double start, double duration, std::string kind = "video",
                                   int track = 0) {
    ffi::FfiSaveClip c;
    c.id = std::move(id);
    // The id of the one media entry that timelineOf() lists. A text clip has no media, so its test
    // clears this.
    c.media_id = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";
    c.kind = std::move(kind);
    c.track = track;
    c.start = start;
    c.duration = duration;
    c.font_size = 48;
    c.color = "#FFFFFF";
    c.align = "center";
    c.opacity = 1;
    c.scale = 1;
    c.contrast = 1;
    c.saturation = 1;
    c.speed = 1;
    c.trans_in_kind = "none";
    c.trans_out_kind = "none";
    return c;
}

// The media entry is 60 s long and its path is only a name. A test that needs real sound or
// pictures puts its own file and duration into media[0].
inline ffi::FfiTimeline timelineOf(std::vector<ffi::FfiSaveClip> clips, std::vector<ffi::FfiMarker> markers = {}) {
    ffi::FfiTimeline t;
    t.name = "Trip";
    t.frame_rate = 30;
    t.width = 1920;
    t.height = 1080;
    t.media = {ffi::FfiSaveMedia{"0E984725-C51C-4BF4-9960-E1C80E27ABA0", "/media/beach.mp4", "beach", "video", 60}};
    t.clips = std::move(clips);
    t.markers = std::move(markers);
    return t;
}

inline const char* const clipA = "2A2B3C4D-0000-4000-8000-00000000000A";
inline const char* const clipB = "2A2B3C4D-0000-4000-8000-00000000000B";
inline const char* const clipC = "2A2B3C4D-0000-4000-8000-00000000000C";
inline const char* const markerId = "4A2B3C4D-0000-4000-8000-000000000004";

// Three clips one after another on the first track, and one marker.
inline ffi::FfiTimeline threeClips() {
    // They cover 0 to 2, 2 to 4 and 4 to 6 s without gaps, so the timeline ends at 6 s. Other
    // tests count on that end.
    return timelineOf({clipRecord(clipA, 0, 2), clipRecord(clipB, 2, 2), clipRecord(clipC, 4, 2)},
                      {ffi::FfiMarker{markerId, 1.5, "cut", "#22C55E"}});
}

// The timelines handed to save_timeline, in order.
inline std::vector<ffi::FfiTimeline> savedTimelines() {
    std::vector<ffi::FfiTimeline> out;
    for (const auto& call : fake::calls()) {
        if (call.function != "ve_ffi_fn_save_timeline" || call.args.size() < 2) continue;
        // The second argument holds the timeline in the interface's byte form. A call whose bytes
        // can't be read back is left out, so compare with countCalls() when the number of saves
        // matters.
        auto timeline = ffi::lift_bytes<ffi::FfiTimeline>(call.args[1].bytes);
        if (timeline.has_value()) out.push_back(*timeline);
    }
    return out;
}

// Takes the bytes of each argument as they are. That suits strings; numbers and records come out
// as raw bytes.
inline std::vector<std::string> textArgs(const fake::Call& call) {
    std::vector<std::string> out;
    for (const auto& a : call.args) out.emplace_back(a.bytes.begin(), a.bytes.end());
    return out;
}

// Takes the operation's plain name, such as "save_timeline", and adds the prefix the recorder
// uses. The result is a copy, so calls made later are not in it.
inline std::vector<fake::Call> callsOf(std::string_view op) {
    std::vector<fake::Call> out;
    const std::string name = "ve_ffi_fn_" + std::string(op);
    for (const auto& call : fake::calls()) {
        if (call.function == name) out.push_back(call);
    }
    return out;
}

inline long countCalls(std::string_view op) { return shell::test::countOf(operationsCalled(), std::string(op)); }

// A fresh set of fakes and queues for each test. The controller gets plain pointers to the two
// queues, so it must be gone before they are; both TearDown and the order of the members see to
// that.
class EditorTest : public ::testing::Test {
protected:
    static constexpr const char* projectPath = "/home/a/Videos/Kestrova/Trip";

    void SetUp() override {
        ffi::ensure_interface();
        fake::reset();
        std::error_code ignored;
        // View states outlive an editor on disk, and the tests share one project path, so a width
        // or zoom stored by one test would otherwise show up in the next. A folder that does not
        // exist yet is no error.
        if (auto dir = editor_model::ViewStateStore::dir()) std::filesystem::remove_all(*dir, ignored);
    }
    void TearDown() override {
        // The editor goes first, as it may still submit work to the queues while it is being
        // destroyed.
        editor.reset();
        queue.reset();  // runs what is left before the engine is reset
        collabQueue.reset();
        fake::reset();
    }

    // Gives a new set of parts that point at the same fakes, so a test can empty or replace one
    // entry before making its editor and still watch the others through the fixture.
    EditorParts parts() {
        EditorParts p;
        p.scheduler = clock;
        p.builder = builder;
        p.player = player;
        p.saveQueue = queue.get();
        p.collabQueue = collabQueue.get();
        p.analysis = std::make_shared<editor_model::NoMediaAnalysis>();
        p.assistant = assistantHooks;
        p.versions = versionsHooks;
        p.demos = demoHooks;
        return p;
    }

    // Makes the editor without showing it: no load and no preview build has been set off by
    // shown() yet. An editor made earlier is destroyed only after the new one is built, so reset
    // it first if the two must not overlap.
    EditorController& make(std::optional<ffi::FfiTimeline> preloaded = std::nullopt) {
        editor = std::make_unique<EditorController>(
            EditorArgs{QStringLiteral("Trip"), QString::fromLatin1(projectPath), std::move(preloaded),
                       [this] { ++backs; }},
            parts());
        return *editor;
    }

    // Shown, loaded and its first preview build answered (with or without a result).
    EditorController& open(std::optional<ffi::FfiTimeline> preloaded = threeClips(), bool withComposition = false) {
        auto& e = make(std::move(preloaded));
        e.shown();
        // Runs what is due now without moving time on. The loop after it goes on until nothing is
        // pending, since answering one build can ask for another.
        clock->advance(0);
        while (!builder->pending.empty()) builder->complete(0, withComposition);
        settle();
        return e;
    }

    // Runs everything queued on the save queue and the collaboration worker, then
    // what they posted back.
    void settle() {
        for (auto* q : {queue.get(), collabQueue.get()}) {
            std::promise<void> reached;
            auto future = reached.get_future();
            // A marker job: the queue works in order, so once it is reached the jobs submitted
            // earlier are done. This thread is blocked meanwhile, so a job must not wait for the
            // main thread.
            q->submit([&reached] { reached.set_value(); });
            future.wait();
        }
        // Several rounds, because handling one posted event can post the next.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    QUuid idOf(const char* text) { return QUuid(QString::fromLatin1(text)); }

    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeBuilder> builder = std::make_shared<FakeBuilder>();
    std::shared_ptr<TestPlayer> player = std::make_shared<TestPlayer>();
    std::shared_ptr<TestAssistantHooks> assistantHooks = std::make_shared<TestAssistantHooks>();
    std::shared_ptr<TestVersionsHooks> versionsHooks = std::make_shared<TestVersionsHooks>();
    std::shared_ptr<TestDemoHooks> demoHooks = std::make_shared<TestDemoHooks>();
    std::unique_ptr<editor_model::SaveQueue> queue = std::make_unique<editor_model::SaveQueue>();
    std::unique_ptr<editor_model::SaveQueue> collabQueue = std::make_unique<editor_model::SaveQueue>("kestrova.collab");
    // Declared after the queues, so it is also destroyed before them if TearDown did not do it.
    std::unique_ptr<EditorController> editor;
    // How often the editor asked to go back, counted by the callback that make() passes in.
    int backs = 0;
};

// A window of 1600 by 1000 showing one editor's view.
class EditorWindow {
public:
    // Loads the view from a small piece of QML and waits until the window is on screen and active.
    // The controller is only referred to, so it must outlive the window. A constructor can't end
    // the test, so on a failure it reports and returns, and view() is then null.
    explicit EditorWindow(EditorController& controller, QSize size = {1600, 1000}) {
        shell::uikit::addImportPath(engine_);
        window_.resize(size);
        window_.setColor(Qt::black);
        QQmlComponent component(&engine_);
        component.setData("import QtQuick\nimport Kestrova.Editor\nEditorView {}\n",
                          QUrl(QStringLiteral("qrc:/editor-test.qml")));
        if (!component.isReady()) {
            std::fprintf(stderr, "the editor's view does not compile: %s\n", qPrintable(component.errorString()));
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // The controller is set as part of creation, so the view's bindings find it when they are
        // first evaluated.
        QObject* made = component.createWithInitialProperties(
            {{QStringLiteral("controller"), QVariant::fromValue(static_cast<QObject*>(&controller))}});
        item_.reset(qobject_cast<QQuickItem*>(made));
        if (!item_) {
            std::fprintf(stderr, "the editor's view was not made: %s\n", qPrintable(component.errorString()));
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // Visual parent only: it puts the view into the window, while item_ remains the owner.
        item_->setParentItem(window_.contentItem());
        item_->setSize(window_.size());
        window_.show();
        window_.requestActivate();
        if (!QTest::qWaitForWindowExposed(&window_)) ADD_FAILURE() << "the window was never exposed";
        // Key presses go to the active window, so tests that type need this as well as being
        // exposed.
        if (!QTest::qWaitForWindowActive(&window_)) ADD_FAILURE() << "the window never became active";
        settle();
    }
    // The view goes before the window it is drawn in and the engine that made it.
    ~EditorWindow() { item_.reset(); }

    QQuickWindow& window() { return window_; }
    QQuickItem* view() { return item_.get(); }
    QQuickItem* find(const QString& name) { return shell::test::findItem(window_, name); }
    QQuickItem* find(const char* name) { return find(QString::fromLatin1(name)); }

    // Handles events and short timers of the view. It does not wait for the worker queues; that is
    // what the fixture's settle() is for.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }
    // Overlays open and close with a 0.32 s animation; a modal one holds the keys
    // until it has finished closing.
    void waitForOverlays() {
        // 400 ms leaves some room beyond the 320 ms of the animation, which runs on real time and
        // not on the manual clock.
        QTest::qWait(400);
        settle();
    }
    QImage grab() { return window_.grabWindow(); }
    // Writes the picture for a person to look at.
    void save(const char* name) {
        const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "editor";
        std::filesystem::create_directories(dir);
        grab().save(QString::fromStdString((dir / name).string()));
    }

private:
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> item_;
};

}  // namespace kestrova::timeline::testing
