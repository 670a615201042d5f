/*
 * Builds the two settings the timeline's tests run in. TimelineTest opens an editor, drives its
 * loading to the end and then puts a TimelineController on top, for tests that need no window.
 * TimelineWindow loads the panel's QML over the same editor, and its timeline() is the controller
 * held by that panel, not the fixture's. Open the timeline first and create the window second,
 * because the window takes the loaded editor by reference.
 */
#pragma once
// Shared by the timeline's tests: an editor on the stand-in engine whose player
// notes its seeks, timelines of many clips, and the timeline controller on top.
#include "editor_test_support.hpp"
#include "timeline/timeline_controller.hpp"

#include <QUuid>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kestrova::timeline::testing {

inline const char* const audioMedia = "0E984725-C51C-4BF4-9960-E1C80E27ABA1";

// Gives clip n a repeatable id: n = 0 becomes 00000001-1111-4222-8333-000000000000. Upper case
// matches the form of the other ids used here, so view tests lower it before they look up object
// names.
inline std::string uuidText(int n) {
    return QUuid(static_cast<uint>(n + 1), 0x1111, 0x4222, 0x83, 0x33, 0, 0, 0, 0, 0, 0)
        .toString(QUuid::WithoutBraces)
        .toUpper()
        .toStdString();
}

// `count` clips spread over `rows` video rows then `rows` audio rows, each 1-6 s
// long with gaps of 0-1 s, from a fixed seed.
inline ffi::FfiTimeline manyClips(int count, int rows = 8) {
    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> length(1, 6);
    std::uniform_real_distribution<double> gap(0, 1);
    std::vector<ffi::FfiSaveClip> clips;
    // Where the last clip of each row ends. The next one starts there plus a gap, so clips in one
    // row never overlap.
    std::vector<double> ends(static_cast<std::size_t>(rows), 0);
    for (int i = 0; i < count; ++i) {
        const int row = i % rows;
        // The first half of the rows is video and the second half audio, both with tracks from 0.
        // With 8 rows, row 5 is audio track 5 - 4 = 1.
        const bool audio = row >= rows / 2;
        const int track = audio ? row - rows / 2 : row;
        const double start = ends[static_cast<std::size_t>(row)] + gap(random);
        // The gap is drawn before the length. Swapping the two draws would change every generated
        // timeline, although the seed is fixed.
        const double duration = length(random);
        ends[static_cast<std::size_t>(row)] = start + duration;
        auto clip = clipRecord(uuidText(i), start, duration, audio ? "audio" : "video", track);
        // Audio clips refer to the audio item that is added to the media list below.
        if (audio) clip.media_id = audioMedia;
        clips.push_back(std::move(clip));
    }
    auto t = timelineOf(std::move(clips));
    t.media.push_back(ffi::FfiSaveMedia{audioMedia, "/media/song.wav", "song", "audio", 240});
    return t;
}

class TimelineTest : public EditorTest {
protected:
    // Shown and loaded, with a player that notes its seeks and a timeline controller.
    EditorController& openTimeline(std::optional<ffi::FfiTimeline> preloaded = threeClips()) {
        auto p = parts();
        // Has to be in place before the editor is constructed, so that the seeks go to the player
        // the tests inspect.
        p.player = fakePlayer;
        editor = std::make_unique<EditorController>(
            EditorArgs{QStringLiteral("Trip"), QString::fromLatin1(projectPath), std::move(preloaded), [] {}}, p);
        editor->shown();
        // Runs what is due at once. The loop after it completes pending builds from the front
        // until none remain, and settle() handles what they set off, so a test starts from a quiet
        // editor.
        clock->advance(0);
        while (!builder->pending.empty()) builder->complete(0, false);
        settle();
        timeline = std::make_unique<TimelineController>(*editor);
        return *editor;
    }
    void TearDown() override {
        // The controller was built on a reference to the editor, so it goes before the base class
        // takes the rest down.
        timeline.reset();
        EditorTest::TearDown();
    }

    std::shared_ptr<editor_model::testing::FakePlayer> fakePlayer =
        std::make_shared<editor_model::testing::FakePlayer>();
    std::unique_ptr<TimelineController> timeline;
};

// Makes the item of `qml` (whose root takes the editor as `controller`), sizes it to
// `window` and shows the window; null, with a test failure, when it does not load.
inline std::unique_ptr<QQuickItem> showInWindow(QQmlEngine& engine, QQuickWindow& window, const char* qml,
                                                EditorController& controller) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/timeline-test.qml")));
    if (!component.isReady()) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    // Passing the editor as an initial property sets it before the bindings first run, so they
    // never see a null controller.
    QObject* made = component.createWithInitialProperties(
        {{QStringLiteral("controller"), QVariant::fromValue(static_cast<QObject*>(&controller))}});
    std::unique_ptr<QQuickItem> item(qobject_cast<QQuickItem*>(made));
    if (!item) {
        ADD_FAILURE() << component.errorString().toStdString();
        return nullptr;
    }
    // Sets the visual parent alone. The returned pointer still owns the item, and so must not
    // outlive the window or engine.
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    window.show();
    window.requestActivate();
    if (!QTest::qWaitForWindowExposed(&window)) ADD_FAILURE() << "the window was never exposed";
    return item;
}

// A window showing one editor's timeline panel (toolbar, divider and timeline).
class TimelineWindow {
public:
    explicit TimelineWindow(EditorController& controller, QSize size = {1600, 320}) {
        // Must come before the QML is loaded, or its imports would not be found.
        shell::uikit::addImportPath(engine_);
        window_.resize(size);
        window_.setColor(Qt::black);
        item_ = showInWindow(engine_, window_, "import QtQuick\nimport Kestrova.Timeline\nTimelinePanel {}\n",
                             controller);
        // A failed load is already reported. The item stays null, and panel() and timeline() then
        // return null.
        if (!item_) return;
        if (!QTest::qWaitForWindowActive(&window_)) ADD_FAILURE() << "the window never became active";
        settle();
    }
    // The item goes while its window and engine still exist.
    ~TimelineWindow() { item_.reset(); }

    QQuickWindow& window() { return window_; }
    QQmlEngine& engine() { return engine_; }
    QQuickItem* panel() { return item_.get(); }
    TimelineController* timeline() {
        return item_ ? item_->property("timeline").value<TimelineController*>() : nullptr;
    }
    QQuickItem* scroller() { return find("timelineScroller"); }
    QQuickItem* find(const QString& name) { return shell::test::findItem(window_, name); }
    QQuickItem* find(const char* name) { return find(QString::fromLatin1(name)); }
    std::vector<QQuickItem*> findPrefixed(const char* prefix) {
        const QString p = QString::fromLatin1(prefix);
        return shell::test::findItems(window_, [&](QQuickItem* i) { return i->objectName().startsWith(p); });
    }
    // Scene x of a content x.
    double sceneX(double contentX) {
        // Depends on the current scroll offset, so work it out again after each scroll.
        return scroller()->mapToScene(QPointF(0, 0)).x() + contentX - scroller()->property("originX").toDouble();
    }
    void scrollTo(double origin) {
        // A QML function with untyped parameters takes QVariant, so the argument has to be passed
        // as one.
        QMetaObject::invokeMethod(scroller(), "scrollTo", Q_ARG(QVariant, origin));
        settle();
    }

    void settle() {
        // Several short rounds, since work done in one may queue more for the next. This is
        // separate from the fixture's settle(), and some tests need both.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QTest::qWait(5);
        }
    }
    QImage grab() { return window_.grabWindow(); }
    void save(const char* name) {
        const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "timeline";
        std::filesystem::create_directories(dir);
        grab().save(QString::fromStdString((dir / name).string()));
    }

private:
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> item_;
};

}  // namespace kestrova::timeline::testing
