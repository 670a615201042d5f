// The analysis flows as the editor drives them: a real model, chat history and
// analysis worker over the stand-in engine, the hand-moved clock, and a scripted
// proxy maker and cutter (the media ones are tried at the end with real files).
#include "assistant/analysis/analysis_worker.hpp"
#include "assistant/analysis/clip_analysis.hpp"
#include "assistant/chat_files.hpp"
#include "assistant/chat_history.hpp"
#include "assistant/chat_panel_controller.hpp"
#include "shell/uikit/kit_object.hpp"
#include "media_fixtures.hpp"
#include "mediakit/frame_grabber.hpp"
#include "session_test_support.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrova::assistant {
namespace analysis_flow_tests {

namespace et = editor_model::testing;
namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
using editor_model::MediaItem;
using editor_model::MediaKind;
using editor_model::TimelineClip;

// The expected messages hold curly quotes, dashes and ticks, so the literals have to be read as
// UTF-8; a Latin-1 conversion would garble them and the comparisons would fail.
QString u(const char* text) { return QString::fromUtf8(text); }

// The balance travels as a serialized record, the form the bindings read back; the reply's code is
// left at its default, and just failure() sets one.
fake::Reply credits(std::int64_t balance) {
    ffi::FfiCredits c;
    c.balance = balance;
    fake::Reply r;
    r.result.bytes = et::bytesOf(c);
    return r;
}

// The index id is derived from the video id, so indexed("vid-1") carries "ix-vid-1". The tests
// tell windows apart by the video id.
fake::Reply indexed(const char* videoId, bool cached = false) {
    ffi::FfiTlIndex index;
    index.index_id = std::string("ix-") + videoId;
    index.video_id = videoId;
    index.cached = cached;
    fake::Reply r;
    r.result.bytes = et::bytesOf(index);
    return r;
}

// Unlike credits() and indexed(), the text goes out as its plain bytes, with no record around it.
fake::Reply answer(const char* text) {
    fake::Reply r;
    const std::string s(text);
    r.result.bytes.assign(s.begin(), s.end());
    return r;
}

// Fills the error side of the reply and sets a non-zero code, so the call ends with an Io error.
// The flows print it in their diagnostics, as in Io("boom") for the message "boom".
fake::Reply failure(const char* message) {
    fake::Reply r;
    r.code = 1;
    r.error.bytes = et::bytesOf(ffi::FfiError::Io(message));
    return r;
}

// The clock the ticker reads, moved with the scheduler.
class SchedulerClock final : public ve_core::SteadyClock {
public:
    // Keeps a reference and no share in the ownership, so the scheduler has to outlive this clock.
    explicit SchedulerClock(const et::ManualScheduler& s) : s_(s) {}
    // Scheduler milliseconds count from the epoch of steady_clock. After clock->advance(1000) the
    // difference between two readings is exactly one second, whatever real time has passed, which
    // lets the tests compare elapsed labels to the second.
    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(s_.now()));
    }

private:
    const et::ManualScheduler& s_;
};

// What the scripted proxy maker or cutter was asked for: a range of the source file in seconds, as
// start and length, not start and end.
struct ProxyCall {
    QString source;
    double start = 0;
    double duration = 0;
};

// Wires the real objects to scripted ends. The tests act on the main thread, the engine calls of
// the analysis run on the worker's thread, and the results come back when a helper pumps the main
// thread: settle() when nothing is held, settleChat() or pumpUntil() while an engine call is being
// held.
class Flows : public ::testing::Test {
protected:
    // Builds from the bottom up, since the later objects take raw pointers to the earlier ones:
    // history needs the queue and the engine, and the analysis needs model, ui, history and
    // worker. The engine replies are scripted before anything exists that could ask for them.
    void SetUp() override {
        ASSERT_TRUE(ffi::initialization_result().passed());
        fake::reset();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(tempFolder()));
        // An empty JSON array: the conversation exported by the engine holds no messages.
        fake::script_result("brain_export_conversation", fake::Bytes{'[', ']'});
        // Plenty for the clips used here, so an offer is affordable unless a test scripts another
        // balance.
        fake::script("credits_balance", credits(1000));
        model = std::make_unique<editor_model::EditorModel>();
        queue = std::make_unique<editor_model::SaveQueue>();
        engine = std::make_unique<EngineConversation>();
        ui = std::make_unique<AssistantUiState>();
        history = std::make_unique<ChatHistory>(ChatHistory::Services{clock, queue.get(), engine.get()});
        history->attachUi(ui.get());
        history->setSignedIn(true);
        history->readChats(dir.path());
        // This name is what the thread checks in TearDown() and in the tests compare against, so
        // it must change together with them.
        worker = std::make_unique<AnalysisWorker>("test.analyze");
        makeAnalysis();
    }
    // Sets the flag under the mutex the waiting proxy maker checks it with; otherwise a wake-up
    // could fall between its check and its wait and be lost. Calling it with the gate already open
    // changes nothing, so TearDown() does so after every test.
    void openProxyGate() {
        {
            std::lock_guard lock(proxyMutex);
            proxyGateClosed = false;
        }
        proxyGateChanged.notify_all();
    }
    // Reads the recorded calls first, then frees whatever may still be blocked, and only then
    // takes the objects down. With the gate shut or a call still held, a job on the worker could
    // not come to its end when the worker goes.
    void TearDown() override {
        // No engine call of the analysis ever runs on the main thread.
        for (const auto& call : fake::calls()) {
            if (call.function == "ve_ffi_fn_credits_balance" || call.function == "ve_ffi_fn_tl_index" ||
                call.function == "ve_ffi_fn_tl_analyze") {
                EXPECT_EQ(call.thread, "test.analyze") << call.function;
            }
        }
        openProxyGate();
        fake::reset();  // lets held calls through
        worker.reset();
        // The history was given a raw pointer to the analysis, so it is detached before the
        // analysis is destroyed. The engine is drained afterwards, while the history still exists.
        history->attachAnalysis(nullptr);
        analysis.reset();
        engine->drain();
        history.reset();
        ui.reset();
        engine.reset();
        queue.reset();
        model.reset();
        fake::reset();
    }

    // Called by SetUp() and again by tests that have changed useMediaKit, which is read here and
    // not later. The lambdas capture the fixture, so flags such as failProxy and failCut may still
    // change after the analysis is built.
    void makeAnalysis() {
        AnalysisServices s;
        s.model = model.get();
        s.ui = ui.get();
        s.history = history.get();
        s.saveAiIndexed = [this] { history->saveAiIndexed(); };
        s.projectPath = dir.path();
        s.importFiles = [this](const QList<QUrl>& files) { imports << files; };
        s.worker = worker.get();
        s.scheduler = clock;
        s.clock = &steady;
        s.tempFolder = tempFolder();
        // The scripted proxy maker works in a fixed order: it notes the call, reports half the
        // progress, waits at the gate, then fails or writes a small file. A failing call is
        // therefore still recorded in proxyCalls.
        s.makeProxy = [this](const QString& source, double start, double duration, const QString& folder,
                             const std::function<void(float)>& progress) -> std::optional<QString> {
            {
                std::lock_guard lock(proxyMutex);
                proxyCalls.push_back({source, start, duration});
            }
            // Reported before the gate, so a closed gate freezes the message at "50%" for as long
            // as a test wants to look at it.
            progress(0.5f);
            {
                std::unique_lock lock(proxyMutex);
                // The predicate covers both a gate that was never closed, where the wait returns
                // at once, and spurious wake-ups.
                proxyGateChanged.wait(lock, [this] { return !proxyGateClosed; });
            }
            if (failProxy) return std::nullopt;
            // The counter is raised before use: the first proxy of a test is tlproxy-1.mp4, the
            // name the indexing test expects in the engine call.
            const QString path = QDir(folder).filePath(QStringLiteral("tlproxy-%1.mp4").arg(++proxyNumber));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)) return std::nullopt;
            // The content does not matter, but the file has to exist so that the tests can see it
            // being removed after the call.
            file.write("proxy");
            return path;
        };
        if (useMediaKit) {
            // With the functions left empty the analysis falls back to its own media code. The
            // scripted maker set above is dropped again here.
            s.makeProxy = nullptr;
            s.cut = nullptr;
        } else {
            s.cut = [this](const QString& source, double start, double duration, const QString& output) {
                // Noted before the failure check, so a cut that fails counts in cuts as well.
                cuts << ProxyCall{source, start, duration};
                if (failCut) return false;
                QFile file(output);
                // Succeeds only if the file opened and all three bytes were accepted, so the
                // result tells the flow whether there is a file to import.
                return file.open(QIODevice::WriteOnly) && file.write("cut") == 3;
            };
        }
        s.diagnostic = [this](const QString& line) { diagnostics << line; };
        // On a second call the assignment below destroys the analysis that the history still
        // points to, so it is detached first and the new one attached afterwards.
        history->attachAnalysis(nullptr);
        analysis = std::make_unique<ClipAnalysis>(std::move(s));
        history->attachAnalysis(analysis.get());
    }

    // A folder of its own inside the project folder, so that checks for an empty folder see the
    // proxies and not the saved chats or media.
    QString tempFolder() const { return dir.filePath(QStringLiteral("tmp")); }

    // A video item and its clip on the timeline.
    TimelineClip addVideo(const char* name, double duration, double sourceIn = 0, QString path = {}) {
        MediaItem item;
        item.id = QUuid::createUuid();
        // Without a path the URL names a file that is not created here. The scripted proxy maker
        // and cutter note the source but do not open it; the tests with real media pass a path.
        item.url = QUrl::fromLocalFile(path.isEmpty() ? dir.filePath(u(name) + u(".mp4")) : path);
        item.name = u(name);
        item.kind = MediaKind::video;
        // The media is just long enough for the trimmed clip: addVideo("Intro", 3600, 12) gives an
        // item of 3612 seconds whose clip shows seconds 12 to 3612.
        item.duration = sourceIn + duration;
        TimelineClip clip = TimelineClip::placed(item, 0, 0, duration, std::nullopt);
        // The in point is set after placing, and it decides where the analyzed range starts in the
        // source file.
        clip.edit().sourceIn = sourceIn;
        // Lists are changed on a copy and handed back through the setter. The item goes in before
        // the clip that refers to it.
        auto media = model->media();
        media.push_back(item);
        model->setMedia(media);
        auto clips = model->clips();
        clips.push_back(clip);
        model->setClips(clips);
        return clip;
    }
    // A ten-second sound clip, there to show that a selected clip without a picture is not taken
    // as the target.
    TimelineClip addAudio(const char* name) {
        MediaItem item;
        item.id = QUuid::createUuid();
        item.url = QUrl::fromLocalFile(dir.filePath(u(name) + u(".wav")));
        item.name = u(name);
        item.kind = MediaKind::audio;
        item.duration = 10;
        TimelineClip clip = TimelineClip::placed(item, 0, 0, 10, std::nullopt);
        auto media = model->media();
        media.push_back(item);
        model->setMedia(media);
        auto clips = model->clips();
        clips.push_back(clip);
        model->setClips(clips);
        return clip;
    }
    // Takes the clip off the timeline but leaves its media item in the model, as when a user
    // deletes a clip and keeps the file in the pool.
    void removeClip(const QUuid& id) {
        auto clips = model->clips();
        clips.removeIf([&](const TimelineClip& c) { return c->id == id; });
        model->setClips(clips);
    }

    // Everything queued runs its course, main-thread parts included.
    void settle() {
        // One pass is not enough, because a finished job can post to the main thread, which can
        // start a save or a further job: accepting an offer with a question indexes, stores and
        // then asks. Do not call this while a call is held or the proxy gate is closed, as the
        // worker would have to finish first.
        for (int i = 0; i < 6; ++i) {
            worker->drain();
            et::drain(*queue);
            engine->drain();
            QCoreApplication::processEvents();
        }
    }
    // The chat's saves and the main-thread parts so far, without waiting for the
    // analysis worker (which the engine may be holding).
    void settleChat() {
        // Delivery comes last in a round, so saves and engine work it starts are drained by the
        // next one.
        for (int i = 0; i < 3; ++i) {
            et::drain(*queue);
            engine->drain();
            QCoreApplication::processEvents();
            worker->deliver();
        }
    }
    // Main-thread parts are delivered until `done` holds (work held by the engine
    // keeps the worker busy, so this never waits for the worker to be idle).
    template <class F>
    bool pumpUntil(F done) {
        // Gives up after 2000 rounds of at least 2 ms, some four seconds, and returns false, so a
        // test fails at its assertion instead of hanging. The sleep is in real time since the
        // worker is a real thread that the hand-moved clock does not drive.
        for (int i = 0; i < 2000; ++i) {
            QCoreApplication::processEvents();
            worker->deliver();
            if (done()) return true;
            QThread::msleep(2);
        }
        return false;
    }

    const QList<ChatMsg>& shown() const { return ui->messages()->messages(); }
    // Needs at least one message. The reference points into the live list, so a test that goes on
    // to change the chat keeps the id or text, not the message.
    const ChatMsg& last() const { return shown().last(); }
    // Upper case without braces, the form in which consent and retry records and highlight
    // messages carry their ids.
    QString idText(const QUuid& id) const { return id.toString(QUuid::WithoutBraces).toUpper(); }

    // Posts an offer for `clip` and accepts it.
    void offerAndAccept(const TimelineClip& clip, const QString& question = QString(), bool highlights = false) {
        // The offer has to be settled first, because its message appears only once the balance has
        // arrived. The acceptance is left unsettled so that a test can look at the progress
        // message. A failed assertion here leaves just this helper, not the calling test.
        history->offerAIIndex(idText(clip->id), question, highlights);
        settle();
        ASSERT_TRUE(last().consent.has_value());
        analysis->runChatConsent(last().id.toString());
    }

    // Takes the bare operation name: "tl_index" finds "ve_ffi_fn_tl_index". The calls keep the
    // order in which they were recorded, so index 0 is the first window.
    std::vector<fake::Call> callsOf(const std::string& op) const {
        std::vector<fake::Call> out;
        for (const auto& c : fake::calls()) {
            if (c.function == "ve_ffi_fn_" + op) out.push_back(c);
        }
        return out;
    }
    static std::string text(const fake::Arg& a) { return std::string(a.bytes.begin(), a.bytes.end()); }

    QTemporaryDir dir;
    std::shared_ptr<et::ManualScheduler> clock = std::make_shared<et::ManualScheduler>();
    // Refers to the scheduler made on the line above, so the two declarations must stay in this
    // order; members are destroyed in reverse, which keeps the reference valid to the end.
    SchedulerClock steady{*clock};
    std::unique_ptr<editor_model::EditorModel> model;
    std::unique_ptr<editor_model::SaveQueue> queue;
    std::unique_ptr<EngineConversation> engine;
    std::unique_ptr<AssistantUiState> ui;
    std::unique_ptr<ChatHistory> history;
    std::unique_ptr<AnalysisWorker> worker;
    std::unique_ptr<ClipAnalysis> analysis;
    // Guards proxyGateClosed and proxyCalls, which the scripted maker uses while the test runs on
    // the main thread. The number and the failure flag are atomics because they are used outside
    // the lock.
    std::mutex proxyMutex;
    std::condition_variable proxyGateChanged;
    bool proxyGateClosed = false;  // proxies wait while it is
    std::vector<ProxyCall> proxyCalls;
    std::atomic<int> proxyNumber{0};
    std::atomic<bool> failProxy{false};
    bool failCut = false;
    bool useMediaKit = false;
    QList<ProxyCall> cuts;
    QList<QList<QUrl>> imports;
    QStringList diagnostics;
};

// ---- target and consent ----

TEST_F(Flows, TargetIsTheSelectedVideoClipElseTheOnlyOne) {
    const TimelineClip audio = addAudio("song");
    const TimelineClip video = addVideo("Intro", 30);
    // A selected sound clip does not block the fallback: there is just one video clip, so that one
    // is the target.
    model->setSelected(audio->id);
    ASSERT_TRUE(analysis->consent().targetVideoClip().has_value());
    EXPECT_EQ((*analysis->consent().targetVideoClip())->id, video->id);

    const TimelineClip other = addVideo("Outro", 30);
    model->setSelected(std::nullopt);
    // With two video clips and no selection neither is picked, and the caller gets no target.
    EXPECT_FALSE(analysis->consent().targetVideoClip().has_value());
    model->setSelected(other->id);
    EXPECT_EQ((*analysis->consent().targetVideoClip())->id, other->id);
}

TEST_F(Flows, AnAffordableOfferNamesTheClipCostAndEstimate) {
    const TimelineClip clip = addVideo("Intro", 30);
    fake::script("credits_balance", credits(3));  // exactly the cost
    history->offerAIIndex(idText(clip->id), QString(), false);
    EXPECT_TRUE(shown().isEmpty());  // nothing before the balance has arrived
    settle();
    ASSERT_EQ(shown().size(), 1);
    EXPECT_EQ(last().text, u("I haven't analyzed “Intro” yet. I can do that so I can answer about what's in it — about "
                             "**3 credits**, ~1 min to process. One time per clip — asking again later is free."));
    ASSERT_TRUE(last().consent.has_value());
    const IndexConsent& c = *last().consent;
    EXPECT_EQ(c.clipId, idText(clip->id));
    EXPECT_EQ(c.cost, 3);
    // This is the length of the clip, 30 / 60 = 0.5, not the processing estimate, which the text
    // gives as "~1 min".
    EXPECT_DOUBLE_EQ(c.minutes, 0.5);
    EXPECT_TRUE(c.affordable);
    // An empty question is stored as no question at all, so accepting the offer has nothing to
    // answer after indexing.
    EXPECT_FALSE(c.question.has_value());
    EXPECT_EQ(c.extractHighlights, false);
    EXPECT_FALSE(c.resolved);
    EXPECT_FALSE(last().pending.has_value());
    // The balance was asked for off the main thread.
    for (const auto& call : callsOf("credits_balance")) EXPECT_EQ(call.thread, "test.analyze");

    // The same clip offered for highlights: the wording and the stored flag differ.
    history->offerAIIndex(idText(clip->id), QString(), true);
    settle();
    EXPECT_TRUE(last().text.contains(u("so I can find the key moments in it —")));
    EXPECT_EQ(last().consent->extractHighlights, true);
}

TEST_F(Flows, OffersTheBalanceDoesNotCoverBecomeReadyOnActivation) {
    const TimelineClip a = addVideo("A", 420);  // 30 credits
    const TimelineClip b = addVideo("B", 570);  // 40 credits
    const TimelineClip cheap = addVideo("C", 30);
    fake::script("credits_balance", credits(10));
    history->offerAIIndex(idText(a->id), QString(), false);
    // Posted before the first balance has been delivered, so two offers are waiting at the same
    // time; both must appear, in the order they were asked for.
    history->offerAIIndex(idText(b->id), QString(), false);
    settle();
    ASSERT_EQ(shown().size(), 2);
    EXPECT_EQ(shown()[0].text, u("“A” needs about **30 credits** to analyze, and your balance is 10. Add credits, then "
                                 "come back — this offer will update."));
    EXPECT_FALSE(shown()[0].consent->affordable);
    EXPECT_FALSE(shown()[1].consent->affordable);

    // A failed request counts as no credits at all.
    fake::script("credits_balance", failure("Sign in to use AI"));
    // This clip is cheap enough for the 10 credits of before, so it is the failed request, read as
    // 0, that makes the offer unaffordable.
    history->offerAIIndex(idText(cheap->id), QString(), false);
    settle();
    EXPECT_FALSE(last().consent->affordable);
    EXPECT_TRUE(last().text.contains(u("your balance is 0.")));
    analysis->resolveConsent(last().id.toString());  // dismissed: stays as it is
    EXPECT_TRUE(last().consent->resolved);

    // Fifty covers 30 and 40 taken singly but not their sum of 70: each open offer is judged by
    // itself against the whole balance.
    fake::script("credits_balance", credits(50));
    history->refreshPendingConsents();  // the application became active
    settle();
    EXPECT_EQ(shown()[0].text, u("Ready to analyze this clip — about **30 credits**, ~1 min to process."));
    EXPECT_EQ(shown()[1].text, u("Ready to analyze this clip — about **40 credits**, ~2 min to process."));
    EXPECT_TRUE(shown()[0].consent->affordable);
    EXPECT_TRUE(shown()[1].consent->affordable);
    EXPECT_FALSE(shown()[2].consent->affordable);  // resolved offers are left alone
}

TEST_F(Flows, AcceptingAfterTheClipWasDeletedDoesNothing) {
    const TimelineClip clip = addVideo("Intro", 30);
    history->offerAIIndex(idText(clip->id), QString(), false);
    settle();
    // The offer still names the id of this clip, which can no longer be found on the timeline.
    removeClip(clip->id);
    analysis->runChatConsent(last().id.toString());
    settle();
    ASSERT_EQ(shown().size(), 1);
    // Accepting in vain leaves the offer open and posts nothing; dismissing it, as below, is what
    // resolves it.
    EXPECT_FALSE(last().consent->resolved);
    EXPECT_TRUE(callsOf("tl_index").empty());

    analysis->resolveConsent(last().id.toString());
    EXPECT_TRUE(last().consent->resolved);
}

// ---- indexing ----

TEST_F(Flows, OneWindowIsIndexedStoredAndConfirmed) {
    // At 3600 seconds the range still goes out as one window, although longer ranges are split
    // into windows of 3300. The in point of 12 shows that times are those of the source file.
    const TimelineClip clip = addVideo("Intro", 3600, 12);
    fake::script("tl_index", indexed("vid-1"));
    offerAndAccept(clip);
    // Looked at without settling: the offer and the progress message are there as soon as the
    // acceptance returns.
    ASSERT_EQ(shown().size(), 2);
    EXPECT_EQ(last().text, u("Analyzing “Intro”… keep editing, I'll post the answer here when it's ready."));
    EXPECT_TRUE(last().isPending());
    ASSERT_TRUE(last().retry.has_value());
    EXPECT_EQ(last().retry->clipId, idText(clip->id));
    EXPECT_EQ(last().retry->mediaId, idText(clip->mediaId));
    EXPECT_TRUE(shown()[0].consent->resolved);
    settle();

    EXPECT_EQ(last().text, u("✓ Analyzed “Intro” — ask me anything about it."));
    EXPECT_EQ(last().role, ChatRole::assistant);
    EXPECT_FALSE(last().isPending());
    EXPECT_FALSE(last().retry.has_value());

    ASSERT_EQ(proxyCalls.size(), 1u);
    EXPECT_DOUBLE_EQ(proxyCalls[0].start, 12);
    EXPECT_DOUBLE_EQ(proxyCalls[0].duration, 3600);
    const auto calls = callsOf("tl_index");
    ASSERT_EQ(calls.size(), 1u);
    const QString path = dir.filePath(u("Intro.mp4"));
    // The key is path, start and length joined by bars, here ending in "|12|3600". A single window
    // gets no window suffix and no part label.
    EXPECT_EQ(text(calls[0].args[0]), (path + u("|12|3600")).toStdString());
    EXPECT_EQ(text(calls[0].args[1]), dir.filePath(u("tmp/tlproxy-1.mp4")).toStdString());
    // The length is passed in minutes: 3600 / 60 = 60.
    EXPECT_DOUBLE_EQ(calls[0].args[2].number, 60);
    EXPECT_EQ(text(calls[0].args[3]), "Intro");
    EXPECT_EQ(calls[0].thread, "test.analyze");
    EXPECT_TRUE(QDir(tempFolder()).isEmpty());  // the proxy is gone

    const auto& stored = ui->aiIndexed().at(clip->mediaId);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0].index.video_id, "vid-1");
    EXPECT_DOUBLE_EQ(stored[0].startSec, 12);
    EXPECT_DOUBLE_EQ(stored[0].durSec, 3600);
    // Read back from the project folder and not from the UI state, which shows that the index was
    // saved and not just kept in memory.
    const auto onDisk = loadAiIndexed(dir.path());
    ASSERT_EQ(onDisk.state, FileState::loaded);
    EXPECT_EQ(onDisk.value.at(clip->mediaId).size(), 1);
}

TEST_F(Flows, TwoWindowsCarryPartLabelsKeysNamesAndAnElapsedTicker) {
    // One second over the single-window limit, so the range is split at 3300: the windows are 0 to
    // 3300 and 3300 to 3601.
    const TimelineClip clip = addVideo("Intro", 3601);
    fake::hold("tl_index");
    offerAndAccept(clip);
    ASSERT_TRUE(pumpUntil([] { return fake::held_calls("tl_index") == 1; }));
    // A held call does not mean that the progress text has reached the main thread yet, hence the
    // second wait.
    ASSERT_TRUE(pumpUntil([this] { return last().text.contains(u("uploading")); }));
    EXPECT_EQ(last().text, u("Analyzing “Intro” — part 1/2 · uploading & indexing… (0:00)"));
    EXPECT_TRUE(last().isPending());
    // Advancing the scheduler runs the ticker on this thread, so the text can be read at once. One
    // second and then sixty more make 61, shown as 1:01.
    clock->advance(1000);
    EXPECT_EQ(last().text, u("Analyzing “Intro” — part 1/2 · uploading & indexing… (0:01)"));
    clock->advance(60'000);
    EXPECT_EQ(last().text, u("Analyzing “Intro” — part 1/2 · uploading & indexing… (1:01)"));
    EXPECT_TRUE(last().retry.has_value());  // progress keeps the retry record

    // Queued before the release, so the call being held takes "p1" and the second window "p2".
    fake::script_next("tl_index", indexed("p1"));
    fake::script_next("tl_index", indexed("p2"));
    fake::release("tl_index");
    settle();
    EXPECT_EQ(last().text, u("✓ Analyzed “Intro” — ask me anything about it."));
    const auto calls = callsOf("tl_index");
    ASSERT_EQ(calls.size(), 2u);
    const std::string path = dir.filePath(u("Intro.mp4")).toStdString();
    // The key counts windows from zero (s0, s1), while the names and the messages count parts from
    // one.
    EXPECT_EQ(text(calls[0].args[0]), path + "|0|3300|s0");
    EXPECT_EQ(text(calls[1].args[0]), path + "|3300|301|s1");
    EXPECT_EQ(text(calls[0].args[3]), "Intro · part 1");
    EXPECT_EQ(text(calls[1].args[3]), "Intro · part 2");
    EXPECT_DOUBLE_EQ(calls[1].args[2].number, 301.0 / 60.0);
    const auto& stored = ui->aiIndexed().at(clip->mediaId);
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[1].index.video_id, "p2");
    EXPECT_DOUBLE_EQ(stored[1].startSec, 3300);
    // The ticker stopped with the call.
    const QString final = last().text;
    // A ticker left running would overwrite the final text during these five seconds.
    clock->advance(5000);
    EXPECT_EQ(last().text, final);
}

TEST_F(Flows, ProxyProgressIsShownAsAPercentage) {
    const TimelineClip clip = addVideo("Intro", 3601);
    {
        // Closed before the offer is accepted; otherwise the proxy could be finished before there
        // is anything to look at.
        std::lock_guard lock(proxyMutex);
        proxyGateClosed = true;
    }
    offerAndAccept(clip);
    ASSERT_TRUE(pumpUntil([this] { return last().text.contains(u("preparing")); }));
    EXPECT_EQ(last().text, u("Analyzing “Intro” — part 1/2 · preparing video… 50%"));
    EXPECT_TRUE(last().isPending());
    openProxyGate();
    settle();
    EXPECT_EQ(last().text, u("✓ Analyzed “Intro” — ask me anything about it."));
}

TEST_F(Flows, AFailingWindowStoresNothingAndShowsTheMappedError) {
    // The windows are 3300, 3300 and 1400 seconds long. The index set below stands for an earlier
    // analysis, which a failed one must not touch, not even with the window that succeeded.
    const TimelineClip clip = addVideo("Intro", 8000);  // three windows
    AiIndexed earlier;
    earlier[clip->mediaId] = {AnalyzedSegment{ffi::FfiTlIndex{"old", "old", true}, 0, 10}};
    ui->setAiIndexed(earlier);
    fake::script_next("tl_index", indexed("p1"));
    // The text would match both the size and the time-out message; the size is the one that has to
    // win.
    fake::script_next("tl_index", failure("HTTP 413 Payload Too Large after the upload timed out"));
    fake::script_next("tl_index", indexed("p3"));
    offerAndAccept(clip);
    settle();
    EXPECT_EQ(last().text, u("“Intro” is too large to analyze. Try a shorter section."));
    EXPECT_EQ(last().role, ChatRole::error);
    EXPECT_FALSE(last().isPending());
    EXPECT_FALSE(last().retry.has_value());
    EXPECT_EQ(callsOf("tl_index").size(), 2u);  // the third window never ran
    EXPECT_EQ(ui->aiIndexed().at(clip->mediaId), earlier.at(clip->mediaId));
    ASSERT_EQ(diagnostics.size(), 1);
    EXPECT_TRUE(diagnostics[0].startsWith(u("[analyze] tlIndex seg 2/3 failed: "))) << diagnostics[0].toStdString();
    EXPECT_TRUE(QDir(tempFolder()).isEmpty());
}

TEST_F(Flows, RangesUpToSixWindowsAreAcceptedLongerOnesRefused) {
    // Six windows of 3300 seconds are 19800, exactly the most that is accepted. Half a second more
    // would need a seventh.
    const TimelineClip six = addVideo("Six", 19800);
    fake::script("tl_index", indexed("v"));
    offerAndAccept(six);
    settle();
    EXPECT_EQ(callsOf("tl_index").size(), 6u);
    EXPECT_EQ(last().text, u("✓ Analyzed “Six” — ask me anything about it."));

    const TimelineClip longer = addVideo("Intro", 19800.5);
    offerAndAccept(longer);
    settle();
    EXPECT_EQ(last().text, u("“Intro” is too long to analyze (over 5 hours). Trim it to a shorter section."));
    EXPECT_EQ(last().role, ChatRole::error);
    // The count is still that of the first clip: the range is refused before any window goes to
    // the engine.
    EXPECT_EQ(callsOf("tl_index").size(), 6u);
}

TEST_F(Flows, AProxyThatCannotBeMadeEndsTheAnalysis) {
    const TimelineClip clip = addVideo("Intro", 30);
    // The proxy maker returns nothing, so the flow ends before an index call and leaves no entry
    // for the media item.
    failProxy = true;
    offerAndAccept(clip);
    settle();
    EXPECT_EQ(last().text, u("Couldn't prepare “Intro” for analysis."));
    EXPECT_EQ(last().role, ChatRole::error);
    EXPECT_TRUE(callsOf("tl_index").empty());
    EXPECT_EQ(ui->aiIndexed().count(clip->mediaId), 0u);
}

TEST_F(Flows, ARunningAnalysisWritesOnlyIntoItsOwnChat) {
    const TimelineClip clip = addVideo("Intro", 30);
    fake::hold("tl_index");
    offerAndAccept(clip);
    ASSERT_TRUE(pumpUntil([] { return fake::held_calls("tl_index") == 1; }));
    // Not settle(), which waits for the worker, and the worker is blocked in the held call.
    settleChat();
    // Kept by value, because after the switch last() refers to the new chat.
    const QUuid progressId = last().id;
    const QUuid firstChat = history->conversationId();
    history->startNewChat();
    settleChat();
    ASSERT_NE(history->conversationId(), firstChat);
    clock->advance(3000);  // ticks go to the first chat
    // The progress message is no longer among the shown ones, yet the analysis goes on updating it
    // in the chat it belongs to.
    EXPECT_EQ(ui->messages()->indexOf(progressId), -1);
    fake::release("tl_index");
    settle();
    EXPECT_TRUE(shown().isEmpty());  // the new chat got nothing
    const auto chat = std::find_if(ui->chats().begin(), ui->chats().end(), [&](const Chat& c) { return c.id == firstChat; });
    ASSERT_NE(chat, ui->chats().end());
    EXPECT_EQ(chat->messages.last().id, progressId);
    EXPECT_EQ(chat->messages.last().text, u("✓ Analyzed “Intro” — ask me anything about it."));
    // ... and it is on disk with that chat, once the spacing of writes has passed.
    clock->advance(ChatHistory::writeSpacing.count());
    settle();
    const auto onDisk = readChats(dir.path());
    ASSERT_EQ(onDisk.state, FileState::loaded);
    const auto saved = std::find_if(onDisk.value.begin(), onDisk.value.end(), [&](const Chat& c) { return c.id == firstChat; });
    ASSERT_NE(saved, onDisk.value.end());
    EXPECT_EQ(saved->messages.last().text, u("✓ Analyzed “Intro” — ask me anything about it."));
}

TEST_F(Flows, RetryRunsTheIndexingAgainWithoutHighlights) {
    const TimelineClip clip = addVideo("Intro", 30);
    // Built by hand as an analysis that broke off would leave it: an error message with a retry
    // record and no question.
    ChatMsg interrupted;
    interrupted.id = QUuid::createUuid();
    interrupted.role = ChatRole::error;
    interrupted.text = u("Analysis interrupted");
    interrupted.retry = RetryAnalyze{idText(clip->mediaId), idText(clip->id), std::nullopt};
    ui->messages()->append(interrupted);
    fake::script("tl_index", indexed("v"));
    analysis->retryInterruptedAnalysis(interrupted.id.toString());
    // A retry makes no new offer and adds no message: the interrupted one is turned back into
    // progress under the same id.
    EXPECT_EQ(last().text, u("Analyzing “Intro”…"));
    EXPECT_EQ(last().id, interrupted.id);
    EXPECT_TRUE(last().isPending());
    settle();
    EXPECT_EQ(last().text, u("✓ Analyzed “Intro” — ask me anything about it."));
    // No question was stored, so nothing is asked after indexing.
    EXPECT_TRUE(callsOf("tl_analyze").empty());

    // A retry whose clip id is not a UUID does nothing.
    ChatMsg broken = interrupted;
    broken.id = QUuid::createUuid();
    broken.retry->clipId = u("not-a-uuid");
    ui->messages()->append(broken);
    analysis->retryInterruptedAnalysis(broken.id.toString());
    // The whole message is compared, so the text, role and retry record must all be as they were.
    EXPECT_EQ(last(), broken);
}

// ---- questions ----

AnalyzedSegment segment(const char* videoId, double start, double dur) {
    // The index id is the same for all of them, as the questions send the video id and the tests
    // recognize a window by that.
    AnalyzedSegment s;
    s.index.index_id = "ix";
    s.index.video_id = videoId;
    s.startSec = start;
    s.durSec = dur;
    return s;
}

TEST_F(Flows, AnswersOfSeveralWindowsGetRangeHeadersAndWholeClipTimes) {
    const TimelineClip clip = addVideo("Intro", 8000);
    AiIndexed windows;
    // Set directly, which skips indexing: the question finds the windows and goes straight to the
    // engine, one call for each.
    windows[clip->mediaId] = {segment("a", 0, 3300), segment("b", 3300, 3300), segment("c", 6600, 1400)};
    ui->setAiIndexed(windows);
    fake::script_next("tl_analyze", answer("  The intro at 0:10.\n"));
    fake::script_next("tl_analyze", answer("A turn at 1:05."));
    fake::script_next("tl_analyze", answer("The end at 2:00."));
    analysis->questions().answerVideoQuestion(u(" What happens? "));
    EXPECT_EQ(last().text, u("Reading “Intro”…"));
    EXPECT_TRUE(last().isPending());
    EXPECT_EQ(last().retry->question, u(" What happens? "));
    settle();
    // Headers are in whole minutes: 3300 s is 55, 6600 s is 110 and 8000 s, 133.3 minutes, is cut
    // to 133. Times in an answer are moved by the start of its window: 1:05 in the second is 65 +
    // 3300 = 3365 s, or 56:05. The blanks around the first answer are trimmed.
    const QString want = u("**0–55 min**\nThe intro at 0:10.\n\n**55–110 min**\nA turn at 56:05.\n\n**110–133 min**\n");
    EXPECT_TRUE(last().text.startsWith(want)) << last().text.toStdString();
    EXPECT_EQ(last().role, ChatRole::assistant);
    EXPECT_FALSE(last().isPending());
    const auto calls = callsOf("tl_analyze");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(text(calls[1].args[0]), "b");
    EXPECT_EQ(text(calls[1].args[1]), " What happens? ");  // sent as asked
    EXPECT_DOUBLE_EQ(calls[2].args[2].number, 1400.0 / 60.0);
    for (const auto& c : calls) EXPECT_EQ(c.thread, "test.analyze");
}

TEST_F(Flows, QuestionEdgeCases) {
    const TimelineClip clip = addVideo("Intro", 8000);
    AiIndexed windows;
    windows[clip->mediaId] = {segment("a", 0, 3300), segment("b", 3300, 3300), segment("c", 6600, 1400)};
    ui->setAiIndexed(windows);

    // A failing middle window leaves a note; the others still answer.
    fake::script_next("tl_analyze", answer("One."));
    fake::script_next("tl_analyze", failure("boom"));
    fake::script_next("tl_analyze", answer("Three."));
    // A question of nothing but white space is replaced by the default prompt, both in the retry
    // record and in what is sent.
    analysis->questions().answerVideoQuestion(u("   \n "));
    EXPECT_EQ(last().retry->question, u(QuestionFlow::defaultPrompt));
    settle();
    EXPECT_EQ(last().text, u("**0–55 min**\nOne.\n\n**55–110 min**\n_(couldn't analyze this part)_\n\n**110–133 min**\nThree."));
    EXPECT_EQ(last().role, ChatRole::assistant);
    EXPECT_EQ(text(callsOf("tl_analyze")[0].args[1]), QuestionFlow::defaultPrompt);
    EXPECT_TRUE(diagnostics.contains(u("[analyze] tlAnalyze seg 2/3 failed: Io(\"boom\")")));

    // Every answer empty.
    fake::script("tl_analyze", answer(" \n "));
    analysis->questions().answerVideoQuestion(u("Anything?"));
    settle();
    EXPECT_EQ(last().text, u("Couldn't analyze “Intro” — please try again."));
    EXPECT_EQ(last().role, ChatRole::error);

    // One window failing alone: the mapped error.
    windows[clip->mediaId] = {segment("a", 0, 30)};
    ui->setAiIndexed(windows);
    fake::script("tl_analyze", failure("request timed out"));
    analysis->questions().answerVideoQuestion(u("Anything?"));
    settle();
    EXPECT_EQ(last().text, u("Analyzing “Intro” timed out. Please try again."));
    EXPECT_EQ(last().role, ChatRole::error);
}

TEST_F(Flows, AQuestionWithoutATargetOrAnIndexAsksFirst) {
    // There is no clip yet, so there is nothing to offer either: the reply is a plain, finished
    // message.
    analysis->questions().answerVideoQuestion(u("What is this?"));
    EXPECT_EQ(last().text, u("I don't see a video clip on the timeline to analyze."));
    EXPECT_FALSE(last().isPending());

    const TimelineClip clip = addVideo("Intro", 30);
    analysis->questions().answerVideoQuestion(u("What is this?"));
    settle();
    ASSERT_TRUE(last().consent.has_value());
    // The question is kept with the offer, which is how it can be answered after the acceptance
    // without being asked again.
    EXPECT_EQ(last().consent->question, u("What is this?"));
    EXPECT_EQ(last().consent->extractHighlights, false);

    // Accepted: indexed, then the question is answered in the same message.
    fake::script("tl_index", indexed("v"));
    fake::script("tl_analyze", answer("A dog runs."));
    analysis->runChatConsent(last().id.toString());
    settle();
    EXPECT_EQ(last().text, u("A dog runs."));
    EXPECT_EQ(last().role, ChatRole::assistant);
    EXPECT_EQ(text(callsOf("tl_analyze").at(0).args[1]), "What is this?");
}

// ---- highlights ----

TEST_F(Flows, HighlightsBecomeCardsOfTheFinalMessage) {
    const TimelineClip clip = addVideo("Intro", 3700);
    AiIndexed windows;
    windows[clip->mediaId] = {segment("a", 0, 3300), segment("b", 3300, 400)};
    ui->setAiIndexed(windows);
    // Of the four lines only one becomes a moment: two do not have the form start, end and title,
    // and the last begins one second after the moment already taken.
    fake::script_next("tl_analyze", answer("Sure!\n1:05 | 1:48 | The pivot to studio software\nnot a moment\n1:06 | 1:40 | Too close"));
    fake::script_next("tl_analyze", answer("0:05 | 0:35 | Second part"));
    analysis->highlights().runHighlightExtraction(clip);
    EXPECT_EQ(last().text, u("Finding the key moments in “Intro”…"));
    EXPECT_FALSE(last().pending.has_value());
    settle();
    EXPECT_EQ(last().text, u("Here are 2 key moments from “Intro” — add any to your media pool:"));
    EXPECT_EQ(last().role, ChatRole::assistant);
    ASSERT_TRUE(last().highlights.has_value());
    EXPECT_EQ(last().highlightMediaId, idText(clip->mediaId));
    const auto& moments = *last().highlights;
    ASSERT_EQ(moments.size(), 2);
    // 1:05 is 65 seconds, and up to 1:48 it is 43 more: a moment holds start and length, and its
    // label the start and end.
    EXPECT_EQ(moments[0], (HighlightMoment{65, 43, u("The pivot to studio software"), u("1:05–1:48")}));
    // Five seconds into the second window is 3300 + 5 = 3305 in the source, shown as 55:05.
    EXPECT_DOUBLE_EQ(moments[1].sourceStart, 3305);
    EXPECT_EQ(moments[1].label, u("55:05–55:35"));
    EXPECT_EQ(text(callsOf("tl_analyze")[0].args[1]), HighlightFlow::highlightPrompt().toStdString());
    // The cards the view draws.
    const QVariantList cards = analysis->highlightCards(last().id.toString());
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0].toMap().value(u("title")).toString(), u("The pivot to studio software"));
}

TEST_F(Flows, HighlightsAtMostEightAndNoneIsAnError) {
    const TimelineClip clip = addVideo("Intro", 3000);
    AiIndexed windows;
    windows[clip->mediaId] = {segment("a", 0, 3000)};
    ui->setAiIndexed(windows);
    QString ten;
    // arg() replaces every %1 of the line, giving 0:00 to 9:00. The moments are a minute apart, so
    // none is dropped for closeness and it is the limit of eight that cuts the ten.
    for (int i = 0; i < 10; ++i) ten += QStringLiteral("%1:00 | %1:30 | Moment %1\n").arg(i);
    const std::string tenLines = ten.toStdString();
    fake::script("tl_analyze", answer(tenLines.c_str()));
    analysis->highlights().runHighlightExtraction(clip);
    settle();
    ASSERT_TRUE(last().highlights.has_value());
    EXPECT_EQ(last().highlights->size(), 8);

    // A failing window counts as one without moments: the user sees the message about no clear
    // moments, and the error goes to the diagnostics.
    fake::script("tl_analyze", failure("boom"));
    analysis->highlights().runHighlightExtraction(clip);
    settle();
    EXPECT_EQ(last().text, u("I couldn't pick out clear standalone moments in “Intro”. Try a clip with more distinct segments."));
    EXPECT_EQ(last().role, ChatRole::error);
    EXPECT_TRUE(diagnostics.contains(u("[highlights] seg 1/1 failed: Io(\"boom\")")));

    // Without an index the offer comes first, for highlights.
    const TimelineClip fresh = addVideo("Fresh", 30);
    analysis->highlights().runHighlightExtraction(fresh);
    settle();
    ASSERT_TRUE(last().consent.has_value());
    EXPECT_EQ(last().consent->extractHighlights, true);
}

TEST_F(Flows, AddingAMomentCutsItIntoTheProjectAndImportsIt) {
    const TimelineClip clip = addVideo("Intro", 60);
    AiIndexed windows;
    windows[clip->mediaId] = {segment("a", 0, 60)};
    ui->setAiIndexed(windows);
    fake::script("tl_analyze", answer("0:10 | 0:30 | Wow: it works!\n0:40 | 0:50 | Second"));
    analysis->highlights().runHighlightExtraction(clip);
    settle();
    const QString messageId = last().id.toString();
    const QString key = HighlightFlow::cardKey(last().id, 0);

    // The card is marked when pressed, before the cut has run, and the mark is taken back if the
    // cut fails.
    failCut = true;
    analysis->addHighlight(messageId, 0);
    EXPECT_TRUE(analysis->addedHighlightList().contains(key));  // "✓ Added" at once
    settle();
    EXPECT_FALSE(analysis->addedHighlightList().contains(key));  // back to "Add"
    EXPECT_TRUE(imports.isEmpty());

    failCut = false;
    analysis->addHighlight(messageId, 0);
    analysis->addHighlight(messageId, 0);  // pressed again while cutting: nothing more
    settle();
    // One cut is the failed one and the other the first press after it. The second press found the
    // card marked and started none.
    ASSERT_EQ(cuts.size(), 2);
    EXPECT_DOUBLE_EQ(cuts[1].start, 10);
    // From 0:10 to 0:30, passed on as a length of 20 seconds.
    EXPECT_DOUBLE_EQ(cuts[1].duration, 20);
    ASSERT_EQ(imports.size(), 1);
    const QFileInfo file(imports[0][0].toLocalFile());
    EXPECT_EQ(file.absolutePath(), QDir(dir.filePath(u("Highlights"))).absolutePath());
    // The colon and the exclamation mark of the title are left out of the file name, and four hex
    // digits are added before the extension.
    EXPECT_TRUE(QRegularExpression(u("^Wow it works [0-9A-F]{4}\\.mp4$")).match(file.fileName()).hasMatch())
        << file.fileName().toStdString();
    EXPECT_TRUE(analysis->addedHighlightList().contains(key));

    // "Add all" takes the rest.
    analysis->addAllHighlights(messageId);
    settle();
    EXPECT_EQ(imports.size(), 2);
    EXPECT_EQ(cuts.size(), 3);

    // A media item that is gone: the card keeps "Add".
    model->setMedia({});
    const QString other = HighlightFlow::cardKey(QUuid::createUuid(), 0);
    // The first 36 characters of a card key are the message id without braces. The mark is checked
    // without settling, since for missing media it must not appear even for a moment.
    analysis->highlights().addHighlightToPool(QUuid(other.left(36)), idText(clip->mediaId), 0, HighlightMoment{1, 4, u("x"), u("")});
    EXPECT_FALSE(analysis->addedHighlightList().contains(other));
}

// ---- with real media ----

TEST_F(Flows, TheProxyOfRealMediaIsIndexedAndDeletedAfterTheCall) {
    // SetUp() has already built an analysis with the scripted functions, so the flag works only
    // with the rebuild that follows it.
    useMediaKit = true;
    makeAnalysis();
    const QString source = dir.filePath(u("real.mp4"));
    mediakit::fixtures::Video video;
    video.seconds = 3;
    video.sound = mediakit::fixtures::Tone{};
    ASSERT_EQ(mediakit::fixtures::write_video(source.toStdString(), video), "");
    // Two of the three seconds, from 0.5 on, so the length of the proxy tells whether the range or
    // the whole file was taken.
    const TimelineClip clip = addVideo("Real", 2, 0.5, source);

    // The proxy is there only until its call returns; holding the call keeps it on disk to be
    // examined.
    fake::hold("tl_index");
    offerAndAccept(clip);
    ASSERT_TRUE(pumpUntil([] { return fake::held_calls("tl_index") == 1; }));
    const QStringList during = QDir(tempFolder()).entryList(QDir::Files);
    ASSERT_EQ(during.size(), 1);
    EXPECT_TRUE(QRegularExpression(u("^tlproxy-[0-9A-F-]{36}\\.mp4$")).match(during[0]).hasMatch());
    const auto probe = mediakit::fixtures::probe(QDir(tempFolder()).filePath(during[0]).toStdString());
    EXPECT_NEAR(probe.duration, 2.0, 0.25);
    EXPECT_EQ(probe.audio_streams, 1);
    // The released call fails, so this also shows that the proxy is removed after a failure and
    // not just after a success.
    fake::script("tl_index", failure("boom"));
    fake::release("tl_index");
    settle();
    EXPECT_TRUE(QDir(tempFolder()).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(last().text, u("Couldn't analyze “Real”. Please try again."));

    // A source that does not decode: no proxy, nothing left behind.
    QFile junk(dir.filePath(u("junk.mp4")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(2048, 'x'));
    junk.close();
    const TimelineClip bad = addVideo("Junk", 2, 0, junk.fileName());
    offerAndAccept(bad);
    settle();
    EXPECT_EQ(last().text, u("Couldn't prepare “Junk” for analysis."));
    // Hidden files are listed too, so a partly written file under a hidden name would be noticed.
    EXPECT_TRUE(QDir(tempFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(Flows, AnAddedMomentIsAFileOfItsOwnLengthStartingAtItsPicture) {
    useMediaKit = true;
    makeAnalysis();
    const QString source = dir.filePath(u("sixty.mp4"));
    mediakit::fixtures::Video video;
    video.seconds = 60;
    video.fps = 5;
    // A key frame every 25 pictures at 5 a second is one every 5 seconds. The moment starts at 13
    // s, picture 65, between the key frames at 50 and 75, so a cut that began at the nearest
    // earlier key frame would be three seconds too early.
    video.key_frame_every = 25;
    video.sound = mediakit::fixtures::Tone{};
    ASSERT_EQ(mediakit::fixtures::write_video(source.toStdString(), video), "");
    const TimelineClip clip = addVideo("Sixty", 60, 0, source);
    // The card is put into the chat by hand; adding it needs no engine call, just the message, its
    // moment and the media id.
    ChatMsg cards = ChatMsg::assistantText(u("Here are 1 key moments"));
    cards.highlights = QList<HighlightMoment>{HighlightMoment{13, 20, u("Twenty seconds"), u("0:13–0:33")}};
    cards.highlightMediaId = idText(clip->mediaId);
    ui->messages()->append(cards);
    analysis->addHighlight(cards.id.toString(), 0);
    settle();
    ASSERT_EQ(imports.size(), 1);
    const std::string file = imports[0][0].toLocalFile().toStdString();
    const auto probe = mediakit::fixtures::probe(file);
    // Much tighter than one picture, which lasts 0.2 seconds here.
    EXPECT_NEAR(probe.duration, 20.0, 0.05);
    EXPECT_EQ(probe.width, 320);
    auto grabber = mediakit::FrameGrabber::open(file);
    ASSERT_TRUE(grabber.has_value());
    auto first = grabber->grab(0, QSize(320, 180), mediakit::Tolerance::unlimited());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(mediakit::fixtures::frame_number(*first), 65);  // 13 s at 5 pictures a second
    EXPECT_EQ(probe.video_codec, "h264");
    EXPECT_TRUE(analysis->addedHighlightList().contains(HighlightFlow::cardKey(cards.id, 0)));
}

TEST_F(Flows, WhatAnMpeg4FileCannotHoldIsReencodedAndWhatCannotBeReadLeavesNothing) {
    useMediaKit = true;
    makeAnalysis();
    const QString source = dir.filePath(u("lossless.mkv"));
    mediakit::fixtures::Video video;
    video.seconds = 6;
    video.fps = 5;
    video.container = "matroska";
    video.codec = "ffv1";  // no MPEG-4 form: the stream copy fails
    ASSERT_EQ(mediakit::fixtures::write_video(source.toStdString(), video), "");
    const TimelineClip clip = addVideo("Lossless", 6, 0, source);
    QFile junk(dir.filePath(u("junk.mp4")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    const TimelineClip broken = addVideo("Broken", 6, 0, junk.fileName());

    ChatMsg cards = ChatMsg::assistantText(u("Here are 1 key moments"));
    cards.highlights = QList<HighlightMoment>{HighlightMoment{2, 4, u("Middle"), u("0:02–0:06")}};
    cards.highlightMediaId = idText(clip->mediaId);
    ChatMsg bad = cards;
    // A copied message keeps its id, and cards are looked up by message id, so the second one
    // needs its own.
    bad.id = QUuid::createUuid();
    bad.highlightMediaId = idText(broken->mediaId);
    ui->messages()->append(cards);
    ui->messages()->append(bad);

    // The unreadable source goes first, while the Highlights folder is still empty, so any file
    // found there afterwards would be a leftover of this attempt.
    analysis->addHighlight(bad.id.toString(), 0);
    settle();
    EXPECT_TRUE(imports.isEmpty());
    EXPECT_FALSE(analysis->addedHighlightList().contains(HighlightFlow::cardKey(bad.id, 0)));  // "Add" again
    EXPECT_TRUE(QDir(dir.filePath(u("Highlights"))).entryList(QDir::Files | QDir::Hidden).isEmpty());

    analysis->addHighlight(cards.id.toString(), 0);
    settle();
    ASSERT_EQ(imports.size(), 1);
    const std::string file = imports[0][0].toLocalFile().toStdString();
    const auto probe = mediakit::fixtures::probe(file);
    EXPECT_EQ(probe.video_codec, "h264");
    // Wider than in the test before, a little more than the 0.2 seconds of one picture.
    EXPECT_NEAR(probe.duration, 4.0, 0.25);
    auto grabber = mediakit::FrameGrabber::open(file);
    ASSERT_TRUE(grabber.has_value());
    auto first = grabber->grab(0, QSize(320, 180), mediakit::Tolerance::unlimited());
    ASSERT_TRUE(first.has_value());
    // The moment starts at 2 seconds, and at 5 pictures a second that is picture 10.
    EXPECT_EQ(mediakit::fixtures::frame_number(*first), 10);
    // Just the finished file: neither a remainder of the failed stream copy nor one of the broken
    // source.
    EXPECT_EQ(QDir(dir.filePath(u("Highlights"))).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// ---- as the user sees it ----

// The chat panel over the flows' state, drawn offscreen.
class PanelPicture {
public:
    // Takes references, so the state must outlive the picture. Problems in the QML are kept in
    // error() and leave the panel undrawn, as a constructor cannot report them through a test
    // assertion.
    PanelPicture(AssistantUiState& ui, AssistantHooks& history, ClipAnalysis& analysis) {
        ChatPanelServices services;
        services.ui = &ui;
        services.history = &history;
        services.analysis = &analysis;
        panel_ = std::make_unique<ChatPanelController>(std::move(services));
        panel_->setSignedIn(true);
        shell::uikit::addImportPath(engine_);
        QQmlComponent component(&engine_);
        component.setData("import QtQuick\nimport Kestrova.UiKit\nimport Kestrova.Assistant\n"
                          "Rectangle { width: 380; height: 620; color: Ink.bgPanel\n"
                          "  property alias panel: chat.panel\n"
                          "  ChatPanel { id: chat; objectName: \"chat\"; anchors.fill: parent } }",
                          QUrl(QStringLiteral("qrc:/analysis-picture.qml")));
        if (!component.isReady()) {
            error_ = component.errorString();
            return;
        }
        // The controller is handed over during creation, so the bindings of the panel see it from
        // the start and not a null value first.
        root_.reset(qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{QStringLiteral("panel"), QVariant::fromValue<QObject*>(panel_.get())}})));
        if (!root_) {
            error_ = component.errorString();
            return;
        }
        window_.resize(380, 620);
        // This sets the visual parent only; the item is still owned by root_.
        root_->setParentItem(window_.contentItem());
        window_.show();
    }
    // The item goes first, while the window it is shown in, its engine and the controller it is
    // bound to still exist.
    ~PanelPicture() { root_.reset(); }

    const QString& error() const { return error_; }
    QQuickItem* root() const { return root_.get(); }
    // The visible items of that name in the drawn tree (list rows included).
    QList<QQuickItem*> visibleNamed(const char* name) const {
        QList<QQuickItem*> out;
        collect(root_.get(), QString::fromLatin1(name), out);
        return out;
    }
    // Lays out, scrolls the list to its end and grabs the window into the artifacts.
    QImage save(const char* name) {
        // Several rounds, since laying out and filling the list can queue further events.
        for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
        const QImage image = window_.grabWindow();
        const QString folder = QString::fromUtf8(KESTROVA_TEST_ARTIFACTS_DIR) + QStringLiteral("/assistant");
        QDir().mkpath(folder);
        image.save(folder + QLatin1Char('/') + QString::fromLatin1(name));
        return image;
    }

private:
    static void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>& out) {
        // An item that is not visible ends the search there, children included, so the counts in
        // the tests are of what can be seen.
        if (item == nullptr || !item->isVisible()) return;
        if (item->objectName() == name) out << item;
        for (QQuickItem* child : item->childItems()) collect(child, name, out);
    }

    // Declared first and so destroyed last: the QML side holds just a plain pointer to it.
    std::unique_ptr<ChatPanelController> panel_;
    QQmlEngine engine_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> root_;
    QString error_;
};

// How many pixels differ from the top-left one: something was drawn.
int inked(const QImage& image) {
    // Looks at every second pixel in both directions, so the count is about a quarter of the real
    // one. A picture of 380 by 620 gives 190 x 310 = 58900 samples. The image must not be empty,
    // as the corner pixel serves as the background.
    int n = 0;
    const QRgb background = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 2) {
        for (int x = 0; x < image.width(); x += 2) n += image.pixel(x, y) != background ? 1 : 0;
    }
    return n;
}

TEST_F(Flows, PicturesOfConsentProgressAnswerAndCards) {
    const TimelineClip clip = addVideo("Intro", 30);
    // An offer with its chips.
    history->offerAIIndex(idText(clip->id), QString(), false);
    settle();
    {
        PanelPicture picture(*ui, *history, *analysis);
        ASSERT_TRUE(picture.error().isEmpty()) << picture.error().toStdString();
        const QImage image = picture.save("analysis-consent.png");
        EXPECT_GT(inked(image), 500);
        EXPECT_EQ(picture.visibleNamed("consentChips").size(), 1);
    }

    // A running analysis with its ticker.
    ui->messages()->setMessages({});
    const TimelineClip longer = addVideo("Interview", 3601);
    fake::hold("tl_index");
    offerAndAccept(longer);
    ASSERT_TRUE(pumpUntil([] { return fake::held_calls("tl_index") == 1; }));
    ASSERT_TRUE(pumpUntil([this] { return last().text.contains(u("uploading")); }));
    // Seven seconds of scheduler time, so the picture shows the same label, (0:07), on each run.
    clock->advance(7000);
    {
        PanelPicture picture(*ui, *history, *analysis);
        picture.save("analysis-progress.png");
        EXPECT_TRUE(last().text.endsWith(u("(0:07)")));
    }
    // One reply for both windows of the 3601-second clip: the held call and the one that follows
    // it.
    fake::script("tl_index", indexed("v"));
    fake::release("tl_index");
    settle();

    // An answer across three windows.
    ui->messages()->setMessages({});
    // Starts from a copy of what is there, so the entry of the clip indexed just before is kept
    // when the map is set again.
    AiIndexed windows = ui->aiIndexed();
    windows[clip->mediaId] = {segment("a", 0, 3300), segment("b", 3300, 3300), segment("c", 6600, 1400)};
    ui->setAiIndexed(windows);
    // Two video clips are on the timeline by now, so without a selection the question would have
    // no target.
    model->setSelected(clip->id);
    fake::script_next("tl_analyze", answer("It opens on a beach at 0:12, then the host walks in at 4:30."));
    fake::script_next("tl_analyze", answer("The interview starts at 1:05 and a demo follows at 12:40."));
    fake::script_next("tl_analyze", answer("Credits roll at 21:10."));
    analysis->questions().answerVideoQuestion(u("What happens?"));
    settle();
    {
        PanelPicture picture(*ui, *history, *analysis);
        picture.save("analysis-answer.png");
    }

    // Highlight cards, one of them added.
    ui->messages()->setMessages({});
    windows[clip->mediaId] = {segment("a", 0, 300)};
    ui->setAiIndexed(windows);
    fake::script("tl_analyze", answer("0:05 | 0:40 | Sunrise over the bay\n1:10 | 1:55 | The host's big reveal\n"
                                      "3:00 | 3:45 | Crowd cheers at the finish"));
    analysis->highlights().runHighlightExtraction(clip);
    settle();
    // The index is zero-based, so this adds the second of the three cards. The counts below follow
    // from it: one mark, and two chips still to press.
    analysis->addHighlight(last().id.toString(), 1);
    settle();
    {
        PanelPicture picture(*ui, *history, *analysis);
        picture.save("analysis-highlights.png");
        EXPECT_EQ(picture.visibleNamed("highlightCard").size(), 3);
        EXPECT_EQ(picture.visibleNamed("addedMark").size(), 1);
        EXPECT_EQ(picture.visibleNamed("addChip").size(), 2);
        EXPECT_EQ(picture.visibleNamed("addAllChip").size(), 1);
    }
}

}  // namespace analysis_flow_tests
}  // namespace kestrova::assistant
