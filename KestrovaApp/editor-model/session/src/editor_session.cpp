#include "editor_model/session/editor_session.hpp"

#include "editor_model/session/view_state_store.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "ve_core/log.hpp"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cmath>

namespace kestrova::editor_model {
namespace {

namespace ffi = kestrova::ve_ffi;

spdlog::logger& sessionLog() { return ve_core::log::logger("kestrova::editor_model::session"); }

void postToMainThread(std::function<void()> fn) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr) return;  // the application has ended: nobody is left to tell
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace

EditorSession::EditorSession(QString projectName, QString projectPath,
                             std::optional<ffi::FfiTimeline> preloaded, EditorModel& model,
                             SessionParts parts, QObject* parent)
    : QObject(parent),
      projectName_(std::move(projectName)),
      projectPath_(std::move(projectPath)),
      projectPathBytes_(projectPath_.toStdString()),
      model_(model),
      scheduler_(parts.scheduler ? std::move(parts.scheduler) : std::make_shared<TimerScheduler>()),
      builder_(parts.builder ? std::move(parts.builder) : std::make_shared<NoPreviewBuilder>()),
      player_(parts.player ? std::move(parts.player) : std::make_shared<ItemOnlyPlayer>()),
      hooks_(parts.hooks ? std::move(parts.hooks) : std::make_shared<SessionHooks>()),
      saveQueue_(parts.saveQueue ? parts.saveQueue : &SaveQueue::shared()),
      life_(std::make_shared<Life>(Life{this})) {
    // The reaction runs right after each model notification, so every edit is seen
    // before the next one.
    connect(&model_, &EditorModel::mediaChanged, this, [this] { onModelChanged(Changed::media); });
    connect(&model_, &EditorModel::clipsChanged, this,
            [this](const QList<QUuid>& ids) { onModelChanged(Changed::clips, ids); });
    connect(&model_, &EditorModel::projWidthChanged, this, [this] { onModelChanged(Changed::canvas); });
    connect(&model_, &EditorModel::projHeightChanged, this, [this] { onModelChanged(Changed::canvas); });
    connect(&model_, &EditorModel::frameRateChanged, this, [this] { onModelChanged(Changed::canvas); });
    connect(&model_, &EditorModel::bgColorChanged, this, [this] { onModelChanged(Changed::canvas); });
    lastCompositionFingerprint_ = keys_.refresh(model_).composition;

    if (preloaded) {
        loadModel(*preloaded);
        loaded_ = true;
    }
}

EditorSession::~EditorSession() {
    // Work still queued or building reports to nobody from here on.
    life_.reset();
}

// ---- state ----

void EditorSession::setLoaded(bool loaded) {
    if (loaded_ == loaded) return;
    loaded_ = loaded;
    emit loadedChanged();
}

#define KESTROVA_SESSION_SETTER(name, field, signal)          \
    void EditorSession::name(double value) {                 \
        if (!std::isfinite(value) || value == field) return; \
        field = value;                                       \
        emit signal();                                       \
    }
KESTROVA_SESSION_SETTER(setPxPerSec, view_.pxPerSec, pxPerSecChanged)
KESTROVA_SESSION_SETTER(setPlayhead, view_.playhead, playheadChanged)
KESTROVA_SESSION_SETTER(setTimelineHeight, view_.timelineHeight, timelineHeightChanged)
KESTROVA_SESSION_SETTER(setLeftPanelWidth, view_.leftPanelWidth, leftPanelWidthChanged)
KESTROVA_SESSION_SETTER(setRightPanelWidth, view_.rightPanelWidth, rightPanelWidthChanged)
#undef KESTROVA_SESSION_SETTER

void EditorSession::setPlaying(bool playing) {
    if (isPlaying_ == playing) return;
    isPlaying_ = playing;
    emit isPlayingChanged();
}

void EditorSession::setTab(EditorTab tab) {
    if (tab_ == tab) return;
    tab_ = tab;
    emit tabChanged();
}

void EditorSession::setTabRaw(int raw) {
    if (auto tab = editorTabFromRaw(raw)) setTab(*tab);
}

void EditorSession::setChanges(std::vector<ffi::FfiChange> changes) {
    changes_ = std::move(changes);
    emit changesChanged();
}

void EditorSession::setHasComposition(bool has) {
    if (hasComposition_ == has) return;
    hasComposition_ = has;
    emit hasCompositionChanged();
}

void EditorSession::setLastStructureKey(std::uint64_t fingerprint) {
    // Equal texts have equal fingerprints, and a key text is never empty.
    const bool changed = lastStructureFingerprint_ != fingerprint;
    lastStructureFingerprint_ = fingerprint;
    lastStructureLive_ = true;
    lastStructureText_.clear();
    if (changed) emit lastStructureKeyChanged();
}

void EditorSession::holdLastStructureText() {
    if (!lastStructureLive_) return;
    lastStructureText_ = keys_.structureKeyOfLastRefresh();
    lastStructureLive_ = false;
}

QString EditorSession::lastStructureKey() const {
    return lastStructureLive_ ? keys_.structureKeyOfLastRefresh() : lastStructureText_;
}

void EditorSession::setLoadError(QString error) {
    if (loadError_ == error) return;
    loadError_ = std::move(error);
    emit loadErrorChanged();
}

void EditorSession::setSaveError(QString error) {
    if (saveError_ == error) return;
    saveError_ = std::move(error);
    emit saveErrorChanged();
}

// ---- loading ----

void EditorSession::loadModel(const ffi::FfiTimeline& timeline) {
    // A timeline that came from the engine is not news to save back: the model is
    // filled without reacting, and its key is recorded as seen.
    reacting_ = false;
    converter_.load(model_, timeline);
    reacting_ = true;
    // The recorded structure key stays the old one until the next rebuild.
    holdLastStructureText();
    lastCompositionFingerprint_ = keys_.refresh(model_).composition;
}

void EditorSession::loadProject(std::function<void()> done) {
    if (bootstrapped_) {
        if (done) done();
        return;
    }
    bootstrapped_ = true;
    emit bootstrappedChanged();

    if (!loaded_ && !preloadFailed_) {
        auto timeline = ffi::load_timeline(projectPathBytes_);
        if (timeline.has_value()) {
            loadModel(*timeline);
            setLoadError({});
            setLoaded(true);
        } else {
            // Left unloaded, so that nothing ever saves the empty model over the project.
            sessionLog().warn("load_timeline failed for {}: {}", projectPathBytes_, timeline.error().description());
            setLoadError(QString::fromStdString(timeline.error().message()));
        }
    }
    restoreViewState();
    startOpeningHooks();
    rebuildPreview(std::move(done));
}

void EditorSession::setPreloadFailure(QString error) {
    if (loaded_ || bootstrapped_) return;
    preloadFailed_ = true;
    setLoadError(std::move(error));
}

bool EditorSession::retryLoad() {
    if (loaded_) return true;
    auto timeline = ffi::load_timeline(projectPathBytes_);
    if (!timeline.has_value()) {
        sessionLog().warn("load_timeline failed for {}: {}", projectPathBytes_, timeline.error().description());
        setLoadError(QString::fromStdString(timeline.error().message()));
        return false;
    }
    loadModel(*timeline);
    setLoadError({});
    setLoaded(true);
    scheduleRebuild();
    return true;
}

void EditorSession::restoreViewState() {
    auto stored = ViewStateStore::read(projectPathBytes_);
    if (!stored) return;
    setPxPerSec(std::clamp(stored->pxPerSec, 2.0, 600.0));
    setTimelineHeight(std::clamp(stored->timelineHeight, 180.0, 560.0));
    setLeftPanelWidth(std::max(stored->leftPanelWidth, 200.0));
    setRightPanelWidth(std::max(stored->rightPanelWidth, 200.0));
    setPlayhead(stored->playhead >= 0 ? stored->playhead : 0.0);
}

void EditorSession::startOpeningHooks() {
    // Not awaited: runs when the main thread is next free, alongside the first build.
    hooksTask_ = scheduler_->after(std::chrono::milliseconds(0), [this] {
        hooksTask_.reset();
        hooks_->readChats(projectPath_);
        hooks_->loadAiIndexed();
        hooks_->restoreLatestChat();
        hooks_->refreshVcs();
    });
}

void EditorSession::reload(const ffi::FfiTimeline& timeline, History history) {
    heldSave_ = false;
    setLoaded(false);
    if (history == History::clear) model_.clearUndoHistory();
    loadModel(timeline);
    setLoadError({});
    setLoaded(true);
    scheduleRebuild();
}

// ---- saving ----

void EditorSession::submitOrdered(QueuedWork work) {
    std::weak_ptr<Life> weak = life_;
    saveQueue_->submit([work = std::move(work), weak]() mutable {
        std::function<void()> then = work();
        if (!then) return;
        postToMainThread([weak, then = std::move(then)] {
            if (weak.lock()) then();
        });
    });
}

namespace {

// The versions tab's pending changes, read again behind the saves queued so far, so
// they describe the saved timeline.
void refreshChangesAfterSave(EditorSession& session) {
    if (session.tab() != EditorTab::versions) return;
    session.afterSaves([path = session.projectPath().toStdString()] { return ffi::vc_status(path); },
                       [&session](std::vector<ffi::FfiChange> changes) { session.setChanges(std::move(changes)); });
}

}  // namespace

void EditorSession::holdSaves(bool hold) {
    savesHeld_ = hold;
    if (hold) {
        if (saveTask_) {
            saveTask_.reset();
            heldSave_ = true;
        }
        return;
    }
    if (!heldSave_) return;
    heldSave_ = false;
    scheduleSave();
}

void EditorSession::scheduleSave() {
    if (savesHeld_) {
        heldSave_ = true;
        return;
    }
    saveTask_ = scheduler_->after(saveDelay, [this] {
        saveTask_.reset();
        saveNow();
        refreshChangesAfterSave(*this);
    });
}

void EditorSession::saveNow(SaveDone done) {
    if (!loaded_) {
        if (done) done(SaveResult{});
        return;
    }
    // This save holds every change a pending debounced one would write: the same
    // timeline is not written twice, and its refresh of the changes still follows.
    const bool replacesPending = saveTask_ != nullptr;
    saveTask_.reset();
    heldSave_ = false;  // this snapshot holds every edit made so far
    auto snapshot = std::make_shared<const ffi::FfiTimeline>(
        converter_.snapshot(model_, projectName_.toStdString()));
    ++savesRunning_;
    submitOrdered([this, snapshot, path = projectPathBytes_, done]() -> std::function<void()> {
        // Save-queue thread: only the snapshot and the path are touched here.
        auto result = ffi::save_timeline(path, *snapshot);
        SaveResult outcome;
        if (!result.has_value()) {
            sessionLog().error("save_timeline failed for {}: {}", path, result.error().description());
            outcome = ve_core::unexpected(result.error());
        }
        return [this, outcome, done] {
            --savesRunning_;
            setSaveError(outcome.has_value() ? QString()
                                             : QString::fromStdString(outcome.error().description()));
            if (done) done(outcome);
        };
    });
    if (replacesPending) refreshChangesAfterSave(*this);
}

void EditorSession::saveViewState() {
    if (!loaded_) return;
    saveQueue_->submit([state = view_, path = projectPathBytes_] {
        if (!ViewStateStore::write(path, state)) {
            sessionLog().debug("view state of {} not written", path);
        }
    });
}

void EditorSession::leave() {
    saveTask_.reset();
    saveNow();
    saveViewState();
    hooks_->persistCurrentChat();
    // Behind the save, so collaborators still receive the last edit.
    saveQueue_->submit([] { ffi::collab_stop(); });
    // The preview is gone with the editor.
    rebuildTask_.reset();
    cancelLookRefresh();
}

// ---- preview ----

QString EditorSession::compositionKey() {
    holdLastStructureText();
    return keys_.compositionKey(model_);
}

QString EditorSession::structureKey() {
    holdLastStructureText();
    return keys_.structureKey(model_);
}

void EditorSession::onModelChanged(Changed what, const QList<QUuid>& clipIds) {
    if (!reacting_) return;
    // Unless loaded, no reaction records the new structure key, so the old text is
    // kept before the keys move on.
    if (!loaded_) holdLastStructureText();
    // Only a clip notification says which clips changed; anything else is rare and
    // compares the whole clip list by payload.
    const CompositionKeys::Fingerprints fp = what == Changed::clips ? keys_.refreshClips(model_, clipIds)
                                                                   : keys_.refresh(model_, what == Changed::media);
    if (fp.composition == lastCompositionFingerprint_) return;
    lastCompositionFingerprint_ = fp.composition;
    if (!loaded_) return;
    scheduleSave();
    if (lastStructureFingerprint_ != fp.structure) {
        // Recorded now, so later look-only edits before the rebuild runs stay look-only.
        setLastStructureKey(fp.structure);
        scheduleRebuild();
    } else {
        scheduleLookRefresh();
    }
}

void EditorSession::cancelLookRefresh() {
    lookTask_.reset();
    ++lookGeneration_;
}

void EditorSession::scheduleRebuild() {
    cancelLookRefresh();
    rebuildTask_ = scheduler_->after(rebuildDelay, [this] {
        rebuildTask_.reset();
        rebuildPreview();
    });
}

void EditorSession::scheduleLookRefresh() {
    cancelLookRefresh();
    lookTask_ = scheduler_->after(lookDelay, [this] {
        lookTask_.reset();
        runLookRefresh();
    });
}

void EditorSession::runLookRefresh() {
    const auto item = player_->currentItem();
    if (!item) {
        rebuildPreview();
        return;
    }
    const std::uint64_t rebuilds = rebuildGeneration_;
    const std::uint64_t looks = lookGeneration_;
    builder_->build(guarded([this, item, rebuilds, looks](CompositionHandle look) {
        // A look belongs to the item it was built for, and only while nothing newer came.
        if (!look || looks != lookGeneration_ || rebuilds != rebuildGeneration_) return;
        if (player_->currentItem() != item) return;
        player_->applyLook(look);
    }));
}

void EditorSession::rebuildPreview(std::function<void()> done) {
    const std::uint64_t generation = ++rebuildGeneration_;
    builder_->build(guarded([this, generation, done](CompositionHandle composition) {
        if (generation != rebuildGeneration_) {
            // A later rebuild started meanwhile; its item is the one to keep.
            if (done) done();
            return;
        }
        if (!composition) {
            player_->replaceCurrentItem(nullptr);
            setHasComposition(false);
            if (done) done();
            return;
        }
        player_->replaceCurrentItem(composition);
        setHasComposition(true);
        setLastStructureKey(keys_.refresh(model_).structure);
        const auto ticks = static_cast<std::int64_t>(
            std::llround(view_.playhead * static_cast<double>(PreviewPlayer::timescale)));
        player_->seekExact(ticks, guarded([done] {
                               if (done) done();
                           }));
    }));
}

}  // namespace kestrova::editor_model
