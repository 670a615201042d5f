#pragma once
// The editor of one open project: its model and session, its state groups, its
// three timers and the reactions, shortcuts and actions of the editor window.
// Made by the window's route when it enters the editor and destroyed after the
// route has left it; everything runs on the main thread.
#include "assistant/assistant_hooks.hpp"
#include "assistant/assistant_ui_state.hpp"
#include "demos/demo_hooks.hpp"
#include "editor_model/editor_model.hpp"
#include "editor_model/media_analysis.hpp"
#include "editor_model/session/editor_session.hpp"
#include "kestrova/ve_ffi/records.hpp"
#include "versions/collab_ui_state.hpp"
#include "timeline/editor/core_state.hpp"
#include "timeline/editor/demos_ui_state.hpp"
#include "timeline/editor/export_ui_state.hpp"
#include "timeline/editor/layout_state.hpp"
#include "timeline/editor/media_ui_state.hpp"
#include "versions/review_ui_state.hpp"
#include "timeline/editor/timeline_ui_state.hpp"
#include "versions/collab_poll_target.hpp"
#include "versions/versions_hooks.hpp"
#include "versions/versions_ui_state.hpp"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

Q_DECLARE_METATYPE(kestrova::ve_ffi::FfiTimeline)

namespace kestrova::versions {
class CollabController;
class ReviewController;
class VersionsController;
}

namespace kestrova::assistant {
class ChatSender;
class ChatPanelController;
class ClipAnalysis;
class SubtitleJob;
}

namespace kestrova::demos {
class WebScraper;
}

namespace kestrova::render {
class ExportController;
class SessionDerivedMedia;
}

namespace kestrova::timeline {

// What the route gives an editor.
struct EditorArgs {
    QString projectName;
    QString projectPath;
    std::optional<ve_ffi::FfiTimeline> preloaded;  // absent when the route's read failed
    std::function<void()> back;                    // returns the window to the browser
};

// What an editor works with; whatever is left empty gets the application's own:
// timers on the event loop, the preview composition builder probing media files
// with the media kit, the composition player, the
// "kestrova.save" queue, the media analyzer, the demo installer, the chat history
// and hooks that do the least.
struct EditorParts {
    std::shared_ptr<editor_model::Scheduler> scheduler;
    std::shared_ptr<editor_model::PreviewBuilder> builder;
    std::shared_ptr<editor_model::PreviewPlayer> player;
    editor_model::SaveQueue* saveQueue = nullptr;
    // The serial worker of the collaboration calls ("kestrova.collab").
    editor_model::SaveQueue* collabQueue = nullptr;
    std::shared_ptr<editor_model::MediaAnalysis> analysis;
    std::shared_ptr<assistant::AssistantHooks> assistant;
    std::shared_ptr<versions::VersionsHooks> versions;
    std::shared_ptr<demos::DemoHooks> demos;
};

class EditorController : public QObject, public versions::CollabPollTarget {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the window's route")
    Q_PROPERTY(QString projectName READ projectName CONSTANT)
    Q_PROPERTY(QString projectPath READ projectPath CONSTANT)
    Q_PROPERTY(kestrova::timeline::CoreState* core READ core CONSTANT)
    Q_PROPERTY(kestrova::timeline::LayoutState* layout READ layout CONSTANT)
    Q_PROPERTY(kestrova::timeline::TimelineUiState* timelineUi READ timelineUi CONSTANT)
    Q_PROPERTY(kestrova::versions::VersionsUiState* versionsUi READ versionsUi CONSTANT)
    // The Versions tab's controller: changes, commits, history, branches and requests.
    Q_PROPERTY(QObject* versions READ versionsObject CONSTANT)
    Q_PROPERTY(kestrova::versions::CollabUiState* collabUi READ collabUi CONSTANT)
    // The Collab tab's controller: start, leave, people, invite code, the poll.
    Q_PROPERTY(QObject* collab READ collabObject CONSTANT)
    Q_PROPERTY(kestrova::versions::ReviewUiState* reviewUi READ reviewUi CONSTANT)
    // The Review tab's controller: the share, its link and the client's comments.
    Q_PROPERTY(QObject* review READ reviewObject CONSTANT)
    Q_PROPERTY(kestrova::timeline::ExportUiState* exportUi READ exportUi CONSTANT)
    // The export sheet's controller: options, estimate, the running export.
    Q_PROPERTY(QObject* exporter READ exporter CONSTANT)
    Q_PROPERTY(kestrova::timeline::MediaUiState* mediaUi READ mediaUi CONSTANT)
    Q_PROPERTY(kestrova::assistant::AssistantUiState* assistantUi READ assistantUi CONSTANT)
    // The chat panel's controller: header, composer, history list and sending.
    Q_PROPERTY(QObject* chatPanel READ chatPanelObject CONSTANT)
    // Captions from speech: generatingSubs and subtitleStatus.
    Q_PROPERTY(QObject* subtitles READ subtitlesObject CONSTANT)
    Q_PROPERTY(kestrova::timeline::DemosUiState* demosUi READ demosUi CONSTANT)
    Q_PROPERTY(bool reviewLive READ reviewLive NOTIFY reviewLiveChanged)
    // A sheet, the settings overlay or the rename dialog is open: no shortcut acts.
    Q_PROPERTY(bool shortcutsBlocked READ shortcutsBlocked NOTIFY shortcutsBlockedChanged)
    Q_PROPERTY(int clipCount READ clipCount NOTIFY clipCountChanged)
    // The editor's model, for views that read and set it through their own controllers.
    Q_PROPERTY(QObject* model READ modelObject CONSTANT)

public:
    static constexpr std::chrono::nanoseconds tickerPeriod{1'000'000'000 / 30};
    static constexpr std::chrono::nanoseconds collabPeriod{1'500'000'000};
    static constexpr std::chrono::nanoseconds presencePeriod{100'000'000};

    // Reads the sign-in state and the preferences, then fills the model from the
    // preloaded timeline. Nothing runs until the view is shown.
    explicit EditorController(EditorArgs args, EditorParts parts = {}, QObject* parent = nullptr);
    // Runs the leave-time work if it has not run yet.
    ~EditorController() override;

    const QString& projectName() const { return projectName_; }
    const QString& projectPath() const { return projectPath_; }
    editor_model::EditorModel& model() { return model_; }
    QObject* modelObject() { return &model_; }
    editor_model::EditorSession& session() { return *session_; }
    CoreState* core() const { return core_; }
    LayoutState* layout() const { return layout_; }
    TimelineUiState* timelineUi() const { return timelineUi_; }
    versions::VersionsUiState* versionsUi() const { return versionsUi_; }
    versions::VersionsController& versionsController() { return *versionsController_; }
    QObject* versionsObject() const;
    versions::CollabUiState* collabUi() const { return collabUi_; }
    versions::CollabController& collab() { return *collab_; }
    QObject* collabObject() const;
    versions::ReviewUiState* reviewUi() const { return reviewUi_; }
    versions::ReviewController& review() { return *review_; }
    QObject* reviewObject() const;
    ExportUiState* exportUi() const { return exportUi_; }
    QObject* exporter() const;
    MediaUiState* mediaUi() const { return mediaUi_; }
    assistant::AssistantUiState* assistantUi() const { return assistantUi_; }
    assistant::ChatSender& chatSender() { return *chatSender_; }
    assistant::ChatPanelController& chatPanel() { return *chatPanel_; }
    assistant::ClipAnalysis& clipAnalysis() { return *clipAnalysis_; }
    QObject* chatPanelObject() const;
    assistant::SubtitleJob& subtitles() { return *subtitles_; }
    QObject* subtitlesObject() const;
    DemosUiState* demosUi() const { return demosUi_; }
    bool reviewLive() const;
    bool shortcutsBlocked() const;
    int clipCount() const { return static_cast<int>(model_.clips().size()); }

    // The view is on screen. The first time: the timers start and the project loads.
    Q_INVOKABLE void shown();
    bool wasShown() const { return shown_; }
    // The leave-time work, exactly once: the timers stop, then the pending save is
    // replaced by an immediate one, the view state and the chat are stored and
    // collaboration ends.
    Q_INVOKABLE void leave();
    bool hasLeft() const { return left_; }

    // Top bar.
    Q_INVOKABLE void goHome();
    Q_INVOKABLE void share();
    Q_INVOKABLE void openExport();
    Q_INVOKABLE void openSettings();
    Q_INVOKABLE void reopenDemoDirector();
    Q_INVOKABLE void retryLoad();
    Q_INVOKABLE void selectTab(const QString& name);

    // Keyboard: "backspace", "delete", "v", "b", "s", "shift+backspace", "ctrl+z" or
    // "ctrl+shift+z". False when the key is not bound or shortcuts are blocked.
    Q_INVOKABLE bool runShortcut(const QString& key);
    // True for a text field of any kind, where keys belong to the text.
    Q_INVOKABLE bool isTextInput(QObject* item) const;

    // Resize handles: "left" or "right", translations in points from the drag's start.
    Q_INVOKABLE void dragSide(const QString& side, double dx);
    Q_INVOKABLE void endSideDrag(const QString& side);
    Q_INVOKABLE void dragTimeline(double dy);
    Q_INVOKABLE void endTimelineDrag();

    // The marker rename dialog.
    Q_INVOKABLE void startRenamingMarker(const QString& markerId);
    Q_INVOKABLE void saveMarkerRename();
    Q_INVOKABLE void cancelMarkerRename();
    void renameMarker(const QUuid& markerId, const QString& name);

    // The one way to move the playhead explicitly: held within the timeline, an exact seek.
    Q_INVOKABLE void seekTo(double seconds);
    // A collaborator's colour and initials, as the timeline shows them.
    Q_INVOKABLE QString peerColor(const QString& peerId) const;
    Q_INVOKABLE QString peerInitials(const QString& name) const;
    // Offers to analyse a clip in the assistant (`question` null: no question).
    Q_INVOKABLE void offerAIIndex(const QString& clipId, const QString& question, bool extractHighlights);

    // Runs `change` without the switch to the Properties tab that a new selection makes.
    void keepTabWhile(const std::function<void()>& change);

    // The timers' work, each one tick.
    void tickPlayhead();
    void pollCollab();
    void tickPresence();
    // The engine's text of the selected clip's id; empty without a selection.
    QString selectedText() const;

    void setCollabState(std::optional<ve_ffi::FfiCollabInfo> state) override;

signals:
    void reviewLiveChanged();
    void shortcutsBlockedChanged();
    void clipCountChanged();

private:
    std::unique_ptr<render::ExportController> makeExporter(std::shared_ptr<render::SessionDerivedMedia> derived);
    void makeReview(std::shared_ptr<render::SessionDerivedMedia> derived);
    void onSelectionChanged();
    void onSettingsShownChanged();
    // Finished demos go on this editor's timeline, saved, rebuilt and announced.
    std::shared_ptr<demos::DemoHooks> makeDemoInstaller();
    void connectDemos();
    // The chat panel's sender and controller, lent this editor's session, demo
    // director, media import and settings.
    void makeChat();
    void startTimers();
    void stopTimers();

    QString projectName_;
    QString projectPath_;
    std::function<void()> back_;
    std::shared_ptr<editor_model::Scheduler> scheduler_;
    std::shared_ptr<editor_model::PreviewPlayer> player_;
    std::shared_ptr<editor_model::MediaAnalysis> analysis_;
    std::shared_ptr<assistant::AssistantHooks> assistant_;
    std::shared_ptr<versions::VersionsHooks> versions_;
    std::shared_ptr<demos::DemoHooks> demos_;

    editor_model::EditorModel model_;
    std::unique_ptr<editor_model::EditorSession> session_;
    // Declared after the session: it stops a running export before the session goes.
    std::unique_ptr<render::ExportController> exporter_;
    std::unique_ptr<versions::ReviewController> review_;
    std::unique_ptr<versions::VersionsController> versionsController_;
    std::unique_ptr<versions::CollabController> collab_;
    CoreState* core_ = nullptr;
    LayoutState* layout_ = nullptr;
    TimelineUiState* timelineUi_ = nullptr;
    versions::VersionsUiState* versionsUi_ = nullptr;
    versions::CollabUiState* collabUi_ = nullptr;
    versions::ReviewUiState* reviewUi_ = nullptr;
    ExportUiState* exportUi_ = nullptr;
    MediaUiState* mediaUi_ = nullptr;
    assistant::AssistantUiState* assistantUi_ = nullptr;
    DemosUiState* demosUi_ = nullptr;
    std::unique_ptr<demos::WebScraper> scraper_;
    std::unique_ptr<assistant::ClipAnalysis> clipAnalysis_;
    std::unique_ptr<assistant::ChatSender> chatSender_;
    std::unique_ptr<assistant::ChatPanelController> chatPanel_;
    std::unique_ptr<assistant::SubtitleJob> subtitles_;

    std::unique_ptr<editor_model::ScheduledWait> ticker_;
    std::unique_ptr<editor_model::ScheduledWait> collabTicker_;
    std::unique_ptr<editor_model::ScheduledWait> presenceTicker_;
    bool shown_ = false;
    bool left_ = false;
    bool keepTab_ = false;
    QMetaObject::Connection appState_;
};

}  // namespace kestrova::timeline
