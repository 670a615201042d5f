/*
 * Records the scenes one by one as a chain of short steps on one timer. For each scene a page is
 * loaded, then the settle wait and the opening of the writer run side by side; the later of the
 * two starts the frame loop of nextFrame, capture and appendWhenReady. After the last frame the
 * writer is finished, the clip is listed and the next scene starts. Success, failure and
 * cancelling all end in deliver(), which drops the page and writer before answering.
 */
#include "scene_render_job.hpp"

#include "demos/render/scene_frame_count.hpp"
#include "demos/webpage/offscreen_web_page.hpp"
#include "demos/webpage/video_clip_presets.hpp"
#include "demos/webpage/video_file_writer_queue.hpp"

#include <QDir>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace kestrova::demos {

namespace {

using namespace std::chrono;

constexpr std::uint32_t maxSceneSide = 4096;
constexpr double maxSceneSeconds = 3600;
// Readiness is asked every 2 ms; a writer that stays busy this long has stopped.
constexpr int maxReadySteps = 5000;

QString mediaText(const mediakit::MediaError& error) {
    const auto text = error.text();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// 1280 passes; 0, 1281 and 4098 do not.
bool validSide(std::uint32_t side) { return side > 0 && side % 2 == 0 && side <= maxSceneSide; }

// Computed from the index rather than by adding up steps, so rounding does not build up: frame 1
// is due at 83,333,333 ns and frame 12 at exactly one second.
nanoseconds frameDue(std::int64_t index) { return nanoseconds(index * 1'000'000'000LL / sceneFrameRate); }

// Rounding down could wake the timer before the due time; 83,333,333 ns becomes 84 ms.
milliseconds roundedUp(nanoseconds span) { return ceil<milliseconds>(span); }

}  // namespace

SceneRenderJob::SceneRenderJob(std::vector<ve_ffi::FfiDemoMock> mocks, QString folder,
                               const DemoSceneRendererOptions& options, SceneRendering::Progress progress,
                               SceneRendering::Done done, SceneRendering::StillWanted stillWanted, QObject* parent)
    : QObject(parent),
      mocks_(std::move(mocks)),
      folder_(std::move(folder)),
      options_(options),
      progress_(std::move(progress)),
      done_(std::move(done)),
      stillWanted_(std::move(stillWanted)) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    // Runs a copy, because the step usually replaces or clears pending_ and would otherwise
    // destroy the function being executed.
    connect(&timer_, &QTimer::timeout, this, [this] {
        auto step = pending_;
        if (step) step();
    });
}

// The writer queue goes first: destroyed before finishing, it leaves no file.
SceneRenderJob::~SceneRenderJob() { dropScene(); }

void SceneRenderJob::start() { after(milliseconds(0), &SceneRenderJob::nextScene); }

void SceneRenderJob::nextScene() {
    if (cancelledNow()) return;
    if (scene_ == mocks_.size()) return deliver(std::move(rendered_));
    const auto& mock = mocks_[scene_];
    if (progress_) progress_(static_cast<int>(scene_), static_cast<int>(mocks_.size()));
    // The progress callback may have ended the demo.
    if (cancelledNow()) return;

    // The finite check also stops NaN, which would pass the comparison with the maximum. A length
    // of zero is accepted and gets one frame.
    if (!std::isfinite(mock.duration_secs) || mock.duration_secs > maxSceneSeconds) {
        return fail(DemoRenderError::writer(QStringLiteral("Invalid scene duration")));
    }
    if (!validSide(mock.width) || !validSide(mock.height)) {
        return fail(DemoRenderError::writer(QStringLiteral("Invalid scene size")));
    }

    WebPageOptions pageOptions;
    // The side check above keeps both casts within the range of int.
    pageOptions.size = QSize(static_cast<int>(mock.width), static_cast<int>(mock.height));
    pageOptions.underPageColor = Qt::black;
    pageOptions.requestPolicy = RequestPolicy::localOnly;
    pageOptions.navigationPolicy = NavigationPolicy::stayOnDocument;
    pageOptions.loadTimeout = options_.loadTimeout;
    page_ = std::make_unique<OffscreenWebPage>(pageOptions);
    waiter_ = std::make_unique<NavigationWaiter>(*page_);
    clipPath_ = QDir(folder_).filePath(QStringLiteral("scene-%1.mp4").arg(mock.scene_id));
    loadStarted_ = options_.clock->now();
    // Answers hop through the event loop: the page is never dropped inside its own callback.
    waiter_->load(QByteArray::fromStdString(mock.html), folder_, [this](DemoRenderResult<void> result) {
        QTimer::singleShot(0, this, [this, result = std::move(result)]() mutable { loaded(std::move(result)); });
    });
}

void SceneRenderJob::loaded(DemoRenderResult<void> result) {
    if (cancelledNow()) return;
    if (!result.has_value()) return fail(result.error());
    // The encoder opens while the page settles; frames start when both are done.
    settled_ = false;
    startWriting();
    // The settle wait counts from the load's answer and does not wait for the encoder.
    at(options_.clock->now() + options_.settle, &SceneRenderJob::settled);
}

void SceneRenderJob::settled() {
    settled_ = true;
    beginFramesWhenReady();
}

// Opening the encoder can take a few hundred milliseconds on a busy machine, so it
// happens on a pool thread; the queue then belongs to this thread like the rest.
void SceneRenderJob::startWriting() {
    const auto& mock = mocks_[scene_];
    // The settings are captured by value, so the worker does not read the job's fields.
    const auto settings =
        sceneClip(clipPath_.toStdString(), QSize(static_cast<int>(mock.width), static_cast<int>(mock.height)));
    // Qt lets an object be moved only from the thread it lives in, so the worker itself hands the
    // queue over to this one.
    QThread* home = thread();
    opening_ = new QFutureWatcher<OpenedWriter>(this);
    connect(opening_, &QFutureWatcherBase::finished, this, &SceneRenderJob::writerOpened);
    opening_->setFuture(QtConcurrent::run([settings, home]() -> OpenedWriter {
        auto queue = VideoFileWriterQueue::create(settings);
        if (!queue.has_value()) return ve_core::unexpected(queue.error());
        std::shared_ptr<VideoFileWriterQueue> shared(queue.value().release());
        shared->moveToThread(home);
        return shared;
    }));
}

void SceneRenderJob::writerOpened() {
    // The future hands out a copy of its result, which the shared pointer makes possible. The
    // watcher is released with deleteLater because its own signal is still running.
    OpenedWriter opened = opening_->result();
    opening_->deleteLater();
    opening_ = nullptr;
    if (cancelledNow()) return;
    if (!opened.has_value()) return fail(DemoRenderError::writer(mediaText(opened.error())));
    queue_ = std::move(opened.value());
    beginFramesWhenReady();
}

// Called by both settled() and writerOpened(); the first call finds the other half missing and
// returns. The start time is taken only here, so a slow encoder opening does not make the first
// frames late. A scene of 1.5 s gets 18 frames, indices 0 to 17.
void SceneRenderJob::beginFramesWhenReady() {
    if (!settled_ || !queue_ || cancelledNow()) return;
    const auto& mock = mocks_[scene_];
    frames_ = sceneFrameCount(mock.duration_secs);
    index_ = 0;
    start_ = options_.clock->now();
    nextFrame();
}

void SceneRenderJob::nextFrame() {
    if (cancelledNow()) return;
    if (index_ == frames_) return finishScene();
    // A late frame is captured at once and keeps its own presentation time.
    at(start_ + frameDue(index_), &SceneRenderJob::capture);
}

// Lateness is read after beforeSnapshot and before the snapshot, so it includes the hook's time
// but not the capture's. Frame 3 is due at 250 ms; taken at 300 ms it is reported 50 ms late and
// still written as index 3, while frame 4 stays due at 333 ms.
void SceneRenderJob::capture() {
    if (cancelledNow()) return;
    if (options_.beforeSnapshot) options_.beforeSnapshot();
    const auto due = start_ + frameDue(index_);
    const auto late = options_.clock->now() - due;
    auto shot = page_->snapshot();
    if (!shot.has_value()) return fail(DemoRenderError::snapshot());
    if (index_ == 0 && options_.onSceneStarted) options_.onSceneStarted(loadStarted_, options_.clock->now());
    if (options_.onFrame) options_.onFrame(index_, duration_cast<nanoseconds>(late));
    frame_ = std::move(shot.value());
    readySteps_ = 0;
    appendWhenReady();
}

// Polls without blocking the event loop. The counter moves only while the writer is busy; after
// 5000 tries, at least about ten seconds, append is called anyway, so the polling ends.
void SceneRenderJob::appendWhenReady() {
    if (cancelledNow()) return;
    // A failed writer never becomes ready again; append then reports why.
    if (!queue_->readyForMoreData() && ++readySteps_ < maxReadySteps) {
        return after(milliseconds(2), &SceneRenderJob::appendWhenReady);
    }
    auto appended = queue_->append(frame_, index_);
    // Lets go of the image now instead of holding it through the wait for the next frame.
    frame_ = QImage();
    if (!appended.has_value()) return fail(DemoRenderError::writer(mediaText(appended.error())));
    ++index_;
    nextFrame();
}

void SceneRenderJob::finishScene() {
    queue_->finish([this](mediakit::MediaResult<void> result) {
        // The hop lets the queue's callback return before sceneWritten() or fail() drops the
        // queue.
        QTimer::singleShot(0, this, [this, result] {
            if (!result.has_value()) return fail(DemoRenderError::writer(mediaText(result.error())));
            sceneWritten();
        });
    });
}

void SceneRenderJob::sceneWritten() {
    const auto& mock = mocks_[scene_];
    // Must come before the drop and the increment: `mock` and clipPath_ still describe the scene
    // just finished.
    rendered_.push_back(DemoRenderedScene{mock.scene_id, QUrl::fromLocalFile(clipPath_), mock.duration_secs});
    dropScene();
    ++scene_;
    after(milliseconds(0), &SceneRenderJob::nextScene);
}

void SceneRenderJob::at(TimePoint due, Step next) {
    // The timer only wakes the job; the clock decides. If it has not reached `due` when the timer
    // fires, the same function reports the remaining wait and starts the timer again. A due time
    // already past still goes through a 0 ms timer, so frames that run late do not nest calls.
    pending_ = [this, due, next] {
        const auto left = due - options_.clock->now();
        if (left <= nanoseconds(0)) return (this->*next)();
        if (options_.onWait) options_.onWait(duration_cast<nanoseconds>(left));
        timer_.start(roundedUp(left));
    };
    const auto left = due - options_.clock->now();
    if (left > nanoseconds(0) && options_.onWait) options_.onWait(duration_cast<nanoseconds>(left));
    timer_.start(left > nanoseconds(0) ? roundedUp(left) : milliseconds(0));
}

// Counts in timer time, without the options' clock, and onWait is not told.
void SceneRenderJob::after(milliseconds span, Step next) {
    pending_ = [this, next] { (this->*next)(); };
    timer_.start(span);
}

// True means the job has already answered and may be destroyed, so the caller must return without
// touching a member. Without a stillWanted callback the render is not cancelled.
bool SceneRenderJob::cancelledNow() {
    if (!stillWanted_ || stillWanted_()) return false;
    fail(DemoRenderError::cancelled());
    return true;
}

void SceneRenderJob::fail(DemoRenderError error) { deliver(ve_core::unexpected(std::move(error))); }

// The order matters: the timer and page are gone before the caller hears anything, and
// deleteLater() comes before the answer because the job may not exist afterwards. Emptying done_
// makes a second call answer nothing.
void SceneRenderJob::deliver(SceneRendering::Result result) {
    timer_.stop();
    pending_ = nullptr;
    dropScene();
    auto done = std::move(done_);
    done_ = nullptr;
    deleteLater();
    // The answer may end the renderer and this job with it: nothing is touched after.
    if (done) done(std::move(result));
}

// The waiter holds a reference to the page, so it goes before it. Resetting empty pointers does
// nothing, so deliver() and the destructor can both call this.
void SceneRenderJob::dropScene() {
    queue_.reset();
    waiter_.reset();
    page_.reset();
}

}  // namespace kestrova::demos
