#pragma once

#include "editor_model/editor_model.hpp"
#include "editor_model/editor_tab.hpp"
#include "editor_model/session/composition_keys.hpp"
#include "editor_model/session/preview_builder.hpp"
#include "editor_model/session/preview_player.hpp"
#include "editor_model/session/project_view_state.hpp"
#include "editor_model/session/save_queue.hpp"
#include "editor_model/session/scheduler.hpp"
#include "editor_model/session/session_hooks.hpp"
#include "editor_model/session/timeline_converter.hpp"
#include "kestrova/ve_ffi/call_error.hpp"
#include "kestrova/ve_ffi/records.hpp"
#include "ve_core/expected.hpp"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrova::editor_model {

// What a session works with besides the engine. Whatever is left empty gets the
// application's default: timers, no preview builder, an item-only player, hooks
// that do nothing and the process-wide save queue.
struct SessionParts {
    std::shared_ptr<Scheduler> scheduler;
    std::shared_ptr<PreviewBuilder> builder;
    std::shared_ptr<PreviewPlayer> player;
    std::shared_ptr<SessionHooks> hooks;
    SaveQueue* saveQueue = nullptr;  // must outlive the session's queued work
};

// One open project tied to the engine and to the disk. It fills the editor's model
// from the engine's timeline, saves every change 600 ms after the last one on the
// serial save queue, keeps the timeline's zoom, playhead and panel sizes across
// reopenings, and keeps the preview's player current: a full rebuild 350 ms after
// a change of the composition's structure, a look refresh 120 ms after a change of
// looks or sound only, each keeping the playhead.
//
// Lives on the main thread. A project whose timeline could not be read is never
// saved over; a failed save shows in saveError until a save succeeds.
class EditorSession : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString projectName READ projectName CONSTANT)
    Q_PROPERTY(QString projectPath READ projectPath CONSTANT)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(bool bootstrapped READ bootstrapped NOTIFY bootstrappedChanged)
    Q_PROPERTY(double pxPerSec READ pxPerSec WRITE setPxPerSec NOTIFY pxPerSecChanged)
    Q_PROPERTY(double playhead READ playhead WRITE setPlayhead NOTIFY playheadChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying WRITE setPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double timelineHeight READ timelineHeight WRITE setTimelineHeight NOTIFY timelineHeightChanged)
    Q_PROPERTY(double leftPanelWidth READ leftPanelWidth WRITE setLeftPanelWidth NOTIFY leftPanelWidthChanged)
    Q_PROPERTY(double rightPanelWidth READ rightPanelWidth WRITE setRightPanelWidth NOTIFY rightPanelWidthChanged)
    Q_PROPERTY(int tab READ tabRaw WRITE setTabRaw NOTIFY tabChanged)
    Q_PROPERTY(bool hasComposition READ hasComposition NOTIFY hasCompositionChanged)
    Q_PROPERTY(QString lastStructureKey READ lastStructureKey NOTIFY lastStructureKeyChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadErrorChanged)
    Q_PROPERTY(QString saveError READ saveError NOTIFY saveErrorChanged)

public:
    static constexpr std::chrono::milliseconds saveDelay{600};
    static constexpr std::chrono::milliseconds rebuildDelay{350};
    static constexpr std::chrono::milliseconds lookDelay{120};

    using SaveResult = ve_core::expected<void, ve_ffi::CallError>;
    using SaveDone = std::function<void(const SaveResult&)>;

    // With a preloaded timeline the model is filled from it at once and the session
    // starts loaded, so loadProject() reads nothing from the engine.
    EditorSession(QString projectName, QString projectPath,
                  std::optional<ve_ffi::FfiTimeline> preloaded, EditorModel& model,
                  SessionParts parts = {}, QObject* parent = nullptr);
    ~EditorSession() override;

    const QString& projectName() const { return projectName_; }
    const QString& projectPath() const { return projectPath_; }
    EditorModel& model() const { return model_; }
    TimelineConverter& converter() { return converter_; }
    PreviewPlayer& player() const { return *player_; }

    bool loaded() const { return loaded_; }
    bool bootstrapped() const { return bootstrapped_; }
    double pxPerSec() const { return view_.pxPerSec; }
    double playhead() const { return view_.playhead; }
    bool isPlaying() const { return isPlaying_; }
    double timelineHeight() const { return view_.timelineHeight; }
    double leftPanelWidth() const { return view_.leftPanelWidth; }
    double rightPanelWidth() const { return view_.rightPanelWidth; }
    EditorTab tab() const { return tab_; }
    const std::vector<ve_ffi::FfiChange>& changes() const { return changes_; }
    bool hasComposition() const { return hasComposition_; }
    QString lastStructureKey() const;
    // The description of the engine's answer when the first load failed; empty otherwise.
    const QString& loadError() const { return loadError_; }
    // The description of the last failed save; empty once a save succeeded.
    const QString& saveError() const { return saveError_; }

    // Non-finite values are refused and the old value kept.
    void setPxPerSec(double value);
    void setPlayhead(double value);
    void setPlaying(bool playing);
    void setTimelineHeight(double value);
    void setLeftPanelWidth(double value);
    void setRightPanelWidth(double value);
    void setTab(EditorTab tab);
    void setChanges(std::vector<ve_ffi::FfiChange> changes);

    // Once per session: reads the timeline unless it was preloaded, restores the view
    // state, starts the chat and versions hooks and builds the first preview.
    // `done` runs when that build has ended (installed and sought, or discarded).
    void loadProject(std::function<void()> done = {});
    // Reads the timeline again after a failed first load; true when it was read.
    bool retryLoad();
    // The read made before the session existed failed with this text: the session
    // shows it and does not read again on its own; Retry does.
    void setPreloadFailure(QString error);

    void scheduleSave();
    // While held, debounced saves wait: edits stay in the model and one save is
    // scheduled when the hold is released, if any was asked for meanwhile. For an
    // assistant turn, whose edits a save of the model from before its reply would
    // take back. saveNow() is not held.
    void holdSaves(bool hold);
    bool savesHeld() const { return savesHeld_; }
    // Forgets the save a hold kept back, so its release schedules nothing.
    void dropHeldSave() { heldSave_ = false; }
    // Snapshots the model now and queues its save. `done` runs on the main thread
    // after the engine answered; before the project is loaded nothing is queued and
    // `done` runs at once with success, there being nothing of the project to save.
    void saveNow(SaveDone done = {});
    // A change not yet in the engine: a debounced save waits (or a hold keeps one
    // back), or a save was queued and the engine has not answered it yet.
    bool saveOutstanding() const { return saveTask_ != nullptr || heldSave_ || savesRunning_ > 0; }
    // Queues a write of the view state; nothing before the project is loaded.
    void saveViewState();
    // What a reload leaves of the undo history. A timeline read from another branch,
    // a merge or a collaborator replaces the one the steps were taken on, and an
    // undo would bring that timeline's clips back: the steps go. The assistant's
    // change is made to this same timeline and recorded as one step of its own.
    enum class History { clear, keep };
    // Replaces the model by a timeline made elsewhere. Never schedules a save, and
    // forgets one a hold kept back: the model now holds what the engine has.
    void reload(const ve_ffi::FfiTimeline& timeline, History history = History::clear);
    // The work of the editor being left: the pending save is replaced by an
    // immediate one, the view state written, the chat stored, collaboration ended.
    void leave();

    // Runs `work` on the save queue after every save queued so far, then `done`
    // with its result on the main thread (dropped if the session is gone by then).
    template <class Work, class Done>
    void afterSaves(Work work, Done done);

    QString compositionKey();
    QString structureKey();
    void scheduleRebuild();
    void scheduleLookRefresh();
    // Builds and installs a new player item, then seeks it to the playhead; a build
    // that a later rebuild overtook is dropped. `done` runs when it has ended.
    void rebuildPreview(std::function<void()> done = {});

signals:
    void loadedChanged();
    void bootstrappedChanged();
    void pxPerSecChanged();
    void playheadChanged();
    void isPlayingChanged();
    void timelineHeightChanged();
    void leftPanelWidthChanged();
    void rightPanelWidthChanged();
    void tabChanged();
    void changesChanged();
    void hasCompositionChanged();
    void lastStructureKeyChanged();
    void loadErrorChanged();
    void saveErrorChanged();

private:
    struct Life {
        EditorSession* session;
    };
    // Work for the save queue that hands a continuation back to the main thread.
    using QueuedWork = std::function<std::function<void()>()>;

    int tabRaw() const { return rawValue(tab_); }
    void setTabRaw(int raw);
    void setLoaded(bool loaded);
    void setHasComposition(bool has);
    // Records the structure key the keys saw last; its text is written out only when
    // read or when the keys are about to move past it.
    void setLastStructureKey(std::uint64_t fingerprint);
    void holdLastStructureText();
    void setLoadError(QString error);
    void setSaveError(QString error);

    // Fills the model without reacting to it, and records its keys as already seen.
    void loadModel(const ve_ffi::FfiTimeline& timeline);
    void restoreViewState();
    void startOpeningHooks();
    enum class Changed { canvas, media, clips };
    void onModelChanged(Changed what, const QList<QUuid>& clipIds = {});
    void cancelLookRefresh();
    void runLookRefresh();
    void submitOrdered(QueuedWork work);
    // `fn`, to run only while the session is alive.
    template <class F>
    auto guarded(F fn) const;

    QString projectName_;
    QString projectPath_;
    std::string projectPathBytes_;
    EditorModel& model_;
    std::shared_ptr<Scheduler> scheduler_;
    std::shared_ptr<PreviewBuilder> builder_;
    std::shared_ptr<PreviewPlayer> player_;
    std::shared_ptr<SessionHooks> hooks_;
    SaveQueue* saveQueue_;
    TimelineConverter converter_;
    CompositionKeys keys_;

    bool loaded_ = false;
    bool bootstrapped_ = false;
    bool preloadFailed_ = false;
    bool reacting_ = true;
    ProjectViewState view_;
    bool isPlaying_ = false;
    EditorTab tab_ = EditorTab::media;
    std::vector<ve_ffi::FfiChange> changes_;
    bool hasComposition_ = false;
    // The recorded structure key: its text, or, while lastStructureLive_, the keys'
    // own structure key (a drag records one at every step and nobody reads it).
    QString lastStructureText_;
    bool lastStructureLive_ = false;
    std::optional<std::uint64_t> lastStructureFingerprint_;
    std::uint64_t lastCompositionFingerprint_ = 0;
    QString loadError_;
    QString saveError_;

    std::unique_ptr<ScheduledWait> saveTask_;
    bool savesHeld_ = false;
    bool heldSave_ = false;  // a save was asked for while held
    int savesRunning_ = 0;   // saves queued whose answer has not come back
    std::unique_ptr<ScheduledWait> rebuildTask_;
    std::unique_ptr<ScheduledWait> lookTask_;
    std::unique_ptr<ScheduledWait> hooksTask_;
    // Rebuilds started so far; a build installs only if none started after it.
    std::uint64_t rebuildGeneration_ = 0;
    // Bumped whenever the look task is cancelled, so a look build in flight is dropped.
    std::uint64_t lookGeneration_ = 0;

    std::shared_ptr<Life> life_;
};

template <class F>
auto EditorSession::guarded(F fn) const {
    std::weak_ptr<Life> weak = life_;
    return [weak, fn = std::move(fn)](auto&&... args) mutable {
        if (weak.lock()) fn(std::forward<decltype(args)>(args)...);
    };
}

template <class Work, class Done>
void EditorSession::afterSaves(Work work, Done done) {
    using R = std::invoke_result_t<Work&>;
    submitOrdered([work = std::move(work), done = std::move(done)]() mutable -> std::function<void()> {
        if constexpr (std::is_void_v<R>) {
            work();
            return [done]() mutable { done(); };
        } else {
            auto result = std::make_shared<R>(work());
            return [done, result]() mutable { done(std::move(*result)); };
        }
    });
}

}  // namespace kestrova::editor_model
