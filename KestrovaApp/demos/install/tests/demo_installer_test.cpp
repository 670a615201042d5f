/*
 * Runs the installer against a real editor model in a test session, with scripted file reading and
 * recorded service calls. The fixture builds the installer on first use and logs each service by
 * name, so order and number of calls can be checked. ScriptedProbe stands in for reading files and
 * can hold its answers back, which lets a test undo an install while its probes are still waiting.
 * Tests call settleProbes before they end or look at probed fields, and those that hold the probe
 * must release it first.
 */
#include "demos/install/demo_installer.hpp"
#include "editor_media/media_pool.hpp"
#include "session_test_support.hpp"

#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace kestrova::demos::testing {
namespace {

using editor_model::MediaKind;
using editor_model::ProbeResult;
using editor_model::testing::countCalls;
using editor_model::testing::SessionTest;

// Answers every file with what the test set, each answer held until released when
// the test asks for that.
class ScriptedProbe {
public:
    // Read on pool threads without the lock, so a test sets it before the install that starts the
    // probes.
    ProbeResult answer;
    // Also read without the lock; set it before installing.
    bool hold = false;

    // Called from pool threads, possibly several at once, hence the lock around the list of urls.
    ProbeResult operator()(const QUrl& url) {
        std::shared_future<void> gate;
        {
            std::lock_guard lock(mutex_);
            asked_.push_back(url);
            // Each call waits on its own copy of the shared future, after the lock is given up;
            // waiting under the lock would block asked() and the other probes.
            gate = gate_;
        }
        if (hold) gate.wait();
        return answer;
    }
    // Opens the gate for the waiting probes and for later ones. It may be called once per test,
    // since a promise that is set twice throws.
    void release() { open_.set_value(); }
    std::vector<QUrl> asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::vector<QUrl> asked_;
    std::promise<void> open_;
    // Made from open_, so it has to be declared after it: members are initialized in the order of
    // declaration.
    std::shared_future<void> gate_ = open_.get_future().share();
};

class Installing : public SessionTest {
protected:
    // Later calls return the same installer, so several installs in one test share it, along with
    // its log.
    DemoInstaller& installer() {
        if (!installer_) {
            InstallServices services;
            services.saveNow = [this] {
                log.push_back("saveNow");
                session->saveNow();
            };
            services.scheduleRebuild = [this] {
                log.push_back("scheduleRebuild");
                session->scheduleRebuild();
            };
            services.hideDirector = [this] { log.push_back("hideDirector"); };
            services.postAssistantMessage = [this](const QString& text) {
                log.push_back("postAssistantMessage");
                messages.push_back(text.toStdString());
            };
            services.persistCurrentChat = [this] { log.push_back("persistCurrentChat"); };
            // Captures the shared pointer rather than the fixture, so a probe still running on the
            // pool keeps its script alive.
            services.probe = [probe = probe](const QUrl& url) { return (*probe)(url); };
            installer_ = std::make_unique<DemoInstaller>(model, std::move(services));
        }
        return *installer_;
    }

    // Waits for every probe and delivers its result.
    void settleProbes() {
        // The pool must be empty first, because only then have the results been posted; the event
        // rounds after it deliver them on the main thread.
        editor_model::waitForMediaPool();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    static DemoRenderedScene rendered(std::uint32_t id, double seconds) {
        return DemoRenderedScene{id, QUrl::fromLocalFile(QStringLiteral("/demo-media/r/scene-%1.mp4").arg(id)),
                                 seconds};
    }
    static DemoSceneDraft record(std::uint32_t id, QString text) {
        DemoSceneDraft d;
        d.id = id;
        d.kind = QStringLiteral("screen");
        d.text = std::move(text);
        // Differs from most rendered lengths on purpose of the checks: clip lengths must come from
        // the rendered scene, not from the record.
        d.duration = 6;
        return d;
    }
    // Two of the five beats have captions, so an install adds seven clips: five videos and two
    // texts.
    static QList<WebBeat> fiveBeats() {
        QList<WebBeat> beats;
        const double lengths[] = {3, 5, 5, 5, 3};
        const char* captions[] = {"", "A", "", "C", ""};
        for (int i = 0; i < 5; ++i) {
            beats.append(WebBeat{QUrl::fromLocalFile(QStringLiteral("/web-demo/r/beat-%1.mp4").arg(i)), lengths[i],
                                 QString::fromLatin1(captions[i])});
        }
        return beats;
    }

    std::shared_ptr<ScriptedProbe> probe = std::make_shared<ScriptedProbe>();
    std::vector<std::string> log;
    std::vector<std::string> messages;
    // Declared last and therefore destroyed first, while the log, messages and probe its services
    // use still exist.
    std::unique_ptr<DemoInstaller> installer_;
};

ve_ffi::FfiTimeline emptyTimeline() {
    namespace ffi = kestrova::ve_ffi;
    ffi::FfiTimeline t;
    t.name = "Trip";
    t.frame_rate = 30;
    t.width = 1920;
    t.height = 1080;
    return t;
}

// Follows one install through signals, services, saving and undo.
TEST_F(Installing, ARepositoryDemoIsOneUndoStepSavedOnceThenAnnounced) {
    loadedWithItem(emptyTimeline());
    const auto mediaBefore = model.media().size();
    int mediaChanges = 0;
    int clipChanges = 0;
    QList<QUuid> announced;
    QObject::connect(&model, &editor_model::EditorModel::mediaChanged, [&] { ++mediaChanges; });
    // The signal carries the ids of the changed clips, which must be the new ones in timeline
    // order.
    QObject::connect(&model, &editor_model::EditorModel::clipsChanged, [&](const QList<QUuid>& ids) {
        ++clipChanges;
        announced = ids;
    });

    installer().installDemo({rendered(1, 4), rendered(2, 6), rendered(3, 4)},
                            {record(1, "Intro"), record(2, "Board"), record(3, "Try it")});

    EXPECT_EQ(log, (std::vector<std::string>{"saveNow", "scheduleRebuild", "hideDirector", "postAssistantMessage",
                                             "persistCurrentChat"}));
    EXPECT_EQ(mediaChanges, 1);
    EXPECT_EQ(clipChanges, 1);
    ASSERT_EQ(model.clips().size(), 3);
    EXPECT_EQ(announced, (QList<QUuid>{model.clips()[0]->id, model.clips()[1]->id, model.clips()[2]->id}));
    EXPECT_EQ(model.media().size(), mediaBefore + 3);
    EXPECT_EQ(model.selected(), model.clips()[2]->id);
    // The rendered lengths 4 and 6 add up to 10; the records' 6 s each would have given 12.
    EXPECT_EQ(model.clips()[2]->start, 10);
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Created an editable 3-scene product demo and added it to the timeline. Every scene can "
                            "now be trimmed, styled, versioned, or replaced."}));

    settle();
    // Moving the clock on gives a delayed save its chance to run, so a count of one means that
    // none was left over.
    clock->advance(10'000);
    settle();
    EXPECT_EQ(countCalls("save_timeline"), 1) << "the install's save replaces the debounced one";
    EXPECT_EQ(builder->requests, 1) << "one preview rebuild";
    const auto saved = editor_model::testing::savedTimelines();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].clips.size(), 3u);

    // A single undo has to take back both the media items and the clips.
    model.undo();
    EXPECT_TRUE(model.clips().isEmpty());
    EXPECT_EQ(model.media().size(), mediaBefore);
    model.redo();
    EXPECT_EQ(model.clips().size(), 3);
    EXPECT_EQ(model.media().size(), mediaBefore + 3);
    settleProbes();
}

// Tries empty lists, empty variants and a variant of the wrong type. The clock is moved on as
// well, so that a delayed save or rebuild would show up.
TEST_F(Installing, NoClipsChangeNothingAtAll) {
    loadedWithItem(emptyTimeline());
    installer().installDemo({}, {record(1, "Intro")});
    installer().installWebDemo(QList<WebBeat>{});
    installer().installDemo(QVariant(), QVariant());
    installer().installWebDemo(QVariant(QStringLiteral("not beats")));
    settle();
    clock->advance(10'000);
    settle();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(model.canUndo());
    EXPECT_EQ(countCalls("save_timeline"), 0);
    EXPECT_EQ(builder->requests, 0);
}

TEST_F(Installing, AWebDemoGoesAfterWhatIsThereWithItsCaptions) {
    loadedWithItem();  // clips end at 6 s; text nowhere
    const auto before = model.clips().size();
    installer().installWebDemo(fiveBeats());
    EXPECT_EQ(log, (std::vector<std::string>{"saveNow", "scheduleRebuild", "postAssistantMessage",
                                             "persistCurrentChat"}))
        << "the web demo's sheet is closed by its caller";
    // Five videos plus the captions of the second and fourth beat.
    ASSERT_EQ(model.clips().size(), before + 7);
    const auto& added = model.clips().mid(before);
    // The existing clips end at 6 s, and the install leaves half a second.
    EXPECT_EQ(added[0]->start, 6.5);
    EXPECT_EQ(added[1]->name, QStringLiteral("A"));
    EXPECT_EQ(added[2]->kind, MediaKind::text);
    EXPECT_EQ(added[2]->track, 1);
    // The first beat lasts 3 s, so the second starts at 9.5 and its caption 0.3 s later.
    EXPECT_DOUBLE_EQ(added[2]->start, 9.8);
    // The added clips run video, video, caption, video, video, caption, video, so index 6 is the
    // last video.
    EXPECT_EQ(model.selected(), added[6]->id);
    settleProbes();
}

TEST_F(Installing, TheProbeFillsPicturesAndSoundButNotTheLength) {
    loadedWithItem(emptyTimeline());
    // Deliberately unlike the scene's 4 s, so that taking over the probed length would be noticed.
    probe->answer.duration = 9.9;
    probe->answer.thumbs = std::vector<QImage>(3, QImage(16, 9, QImage::Format_RGB32));
    probe->answer.hasAudio = true;
    probe->answer.waveform = {0.1f, 0.5f, 0.2f};
    installer().installDemo({rendered(1, 4)}, {record(1, "Intro")});
    settleProbes();
    ASSERT_EQ(probe->asked().size(), 1u);
    EXPECT_EQ(probe->asked()[0], rendered(1, 4).url);
    const auto& item = model.media().back();
    EXPECT_EQ(item.thumbs.size(), 3u);
    EXPECT_TRUE(item.hasAudio);
    EXPECT_EQ(item.waveform.size(), 3u);
    EXPECT_EQ(item.duration, 4);
    EXPECT_EQ(model.clips()[0]->thumbs.size(), 3u);
    EXPECT_EQ(model.clips()[0]->duration, 4);
    // One undo after the fill must remove the clips; if the fill had made its own step, the clips
    // would still be there.
    model.undo();
    EXPECT_TRUE(model.clips().isEmpty()) << "the probe's fill is not an undo step of its own";
}

// The probes are held until the undo has removed their items and clips, so their results find no
// matching id.
TEST_F(Installing, AProbeFinishingAfterAnUndoChangesNothing) {
    loadedWithItem(emptyTimeline());
    probe->hold = true;
    probe->answer.thumbs = std::vector<QImage>(2, QImage(16, 9, QImage::Format_RGB32));
    probe->answer.hasAudio = true;
    installer().installWebDemo(fiveBeats());
    const auto mediaAfterUndo = [&] {
        model.undo();
        return model.media();
    }();
    // Released only after the undo, which fixes the order the test is about.
    probe->release();
    settleProbes();
    EXPECT_EQ(model.media().size(), mediaAfterUndo.size());
    EXPECT_TRUE(model.clips().isEmpty());
    // The redo must bring back all seven clips, even though late results arrived in between.
    model.redo();
    EXPECT_EQ(model.clips().size(), 7);
}

// Scenes of NaN and 0 seconds are dropped before the one good scene, which must still land at the
// start.
TEST_F(Installing, LengthsThatAreNoNumberNeverReachTheModel) {
    loadedWithItem(emptyTimeline());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    installer().installDemo({rendered(1, nan), rendered(2, 0), rendered(3, 5)},
                            {record(1, "A"), record(2, "B"), record(3, "C")});
    ASSERT_EQ(model.clips().size(), 1);
    // The dropped scenes did not move the running time, so the 5 s scene starts at 0.
    EXPECT_EQ(model.clips()[0]->start, 0);
    for (const auto& m : model.media()) EXPECT_TRUE(std::isfinite(m.duration));
    EXPECT_EQ(model.duration(), 5);
    // The message still counts all three records; the first 22 characters end just after the
    // number and its hyphen.
    EXPECT_EQ(messages.back().substr(0, 22), "Created an editable 3-");
    settleProbes();
}

// Web and scene installs take turns while the probes wait, so their results arrive in one burst
// for items that are partly gone.
TEST_F(Installing, ManyInstallsUndosAndLateProbesInARow) {
    loadedWithItem(emptyTimeline());
    probe->hold = true;
    for (int i = 0; i < 20; ++i) {
        if (i % 2 == 0) {
            installer().installWebDemo(fiveBeats());
        } else {
            installer().installDemo({rendered(1, 4), rendered(2, 6)}, {record(1, "A"), record(2, "B")});
        }
        // Undoes the installs at 0, 3, 6, 9, 12, 15 and 18, seven of the twenty, so clips must
        // remain at the end.
        if (i % 3 == 0) model.undo();
    }
    probe->release();
    settleProbes();
    installer_.reset();  // nothing is left to arrive at a gone installer
    settle();
    EXPECT_GT(model.clips().size(), 0);
    for (const auto& c : model.clips()) EXPECT_TRUE(std::isfinite(c->start) && std::isfinite(c->duration));
}

}  // namespace
}  // namespace kestrova::demos::testing
