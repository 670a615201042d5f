/*
 * Builds one editor and joins its parts: the session, preview player, exporter, review, versions,
 * collaboration, chat and demos. The constructor creates them in order of dependency and links
 * them with callbacks and signals; shown() then starts the timers and loads the project, and
 * leave() stops both once. While the editor runs, timer ticks move the playhead and poll the
 * collaborators, and user actions from QML go to the model, the session or the UI state objects.
 * Most parts hold plain pointers to one another, so the destructor takes them down in a set order.
 */
#include "timeline/editor/editor_controller.hpp"

#include "assistant/analysis/clip_analysis.hpp"
#include "assistant/chat_history.hpp"
#include "assistant/chat_panel_controller.hpp"
#include "assistant/chat_sender.hpp"
#include "assistant/subtitles/subtitle_job.hpp"
#include "demos/scraper/web_scraper.hpp"
#include "demos/install/demo_installer.hpp"
#include "editor_media/media_analyzer.hpp"
#include "editor_model/session/scheduler.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "render/builder/media_file_probe.hpp"
#include "render/builder/preview_composition_builder.hpp"
#include "render/derived/reverse_renders.hpp"
#include "render/derived/session_derived_media.hpp"
#include "render/export/export_controller.hpp"
#include "render/frames/caption_picture.hpp"
#include "render/player/composition_player.hpp"
#include "shell/defaults/app_defaults.hpp"
#include "timeline/editor/focus_return.hpp"
#include "timeline/editor/resize_rules.hpp"
#include "timeline/editor/track_height.hpp"
#include "ve_core/log.hpp"
#include "versions/review/review_controller.hpp"
#include "versions/review_host.hpp"
#include "versions/collab_controller.hpp"
#include "versions/peer_identity.hpp"
#include "versions/versions_controller.hpp"
#include "timeline/editor/session_hooks_relay.hpp"

#include <QGuiApplication>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrova::timeline {
namespace {

namespace ffi = kestrova::ve_ffi;
using editor_model::EditorTab;


// Matches the exact lower-case names; any other text gives no side, and the drag methods then do
// nothing.
std::optional<PanelSide> panelSideNamed(const QString& name) {
    if (name == QLatin1String("left")) return PanelSide::left;
    if (name == QLatin1String("right")) return PanelSide::right;
    return std::nullopt;
}

}  // namespace

// A missing scheduler, player, assistant or versions hook is replaced by a default one. The
// default chat history is given scheduler_, and members are initialised in the order of their
// declaration, so scheduler_ has to stay declared before assistant_. The save queue is copied, not
// moved, because the session needs it too.
EditorController::EditorController(EditorArgs args, EditorParts parts, QObject* parent)
    : QObject(parent),
      scheduler_(parts.scheduler ? std::move(parts.scheduler) : std::make_shared<editor_model::TimerScheduler>()),
      player_(parts.player ? std::move(parts.player) : std::make_shared<render::CompositionPlayer>()),
      analysis_(std::move(parts.analysis)),
      assistant_(parts.assistant ? std::move(parts.assistant)
                                 : std::make_shared<assistant::ChatHistory>(
                                       assistant::ChatHistory::Services{scheduler_, parts.saveQueue, nullptr})),
      versions_(parts.versions ? std::move(parts.versions) : std::make_shared<versions::VersionsHooks>()),
      demos_(std::move(parts.demos)) {
    // Start values first; the timers exist from here but run from the first showing.
    timelineUi_ = new TimelineUiState(this);
    // The UI states are QObject children of this controller. They are deleted by the QObject base
    // destructor, after the destructor body and the members are done, so the parts that hold
    // pointers to them go first.
    versionsUi_ = new versions::VersionsUiState(this);
    collabUi_ = new versions::CollabUiState(this);
    reviewUi_ = new versions::ReviewUiState(this);
    exportUi_ = new ExportUiState(this);
    mediaUi_ = new MediaUiState(this);
    assistantUi_ = new assistant::AssistantUiState(this);
    demosUi_ = new DemosUiState(this);

    // The engine's answers, in this order; a failing engine answers signed out and
    // the default settings, and the editor opens all the same.
    const bool signedIn = ffi::auth_status().signed_in;
    ffi::FfiSettings prefs = ffi::settings_get();

    projectName_ = std::move(args.projectName);
    projectPath_ = std::move(args.projectPath);
    back_ = std::move(args.back);
    collabUi_->setDisplayName(AppDefaults::collabDisplayName());

    // With no analysis supplied, a MediaAnalyzer is made whose share callback hands the path of a
    // media file to the collaboration engine.
    if (!analysis_) {
        auto analyzer = std::make_shared<editor_model::MediaAnalyzer>();
        analyzer->setShareMedia([](const QString& path) { ffi::collab_share_media(path.toStdString()); });
        analysis_ = analyzer;
    }
    model_.setMediaAnalysis(analysis_);
    // The preview builds the model's composition, probing media files once per version.
    // Image clips play as stills and reversed clips as rendered copies; the renders
    // belong to the session, which exists only after the builder is made.
    std::shared_ptr<editor_model::PreviewBuilder> builder = std::move(parts.builder);
    std::shared_ptr<render::SessionDerivedMedia> derived;
    if (!builder) {
        // Created without a source for the reversed renders, so that the builder can already hold
        // it; the source is attached below, once the session exists.
        derived = std::make_shared<render::SessionDerivedMedia>(nullptr);
        builder = std::make_shared<render::PreviewCompositionBuilder>(
            model_, render::BuildServices{std::make_shared<render::MediaFileProbe>(), derived, nullptr});
    }
    // The session wants its hooks at construction, yet the versions controller needs the session.
    // The relay breaks this circle: it starts with the assistant alone and gets the controller
    // later.
    auto hooks = std::make_shared<SessionHooksRelay>(assistant_);
    editor_model::SessionParts sessionParts{scheduler_, std::move(builder), player_, hooks, parts.saveQueue};
    session_ = std::make_unique<editor_model::EditorSession>(projectName_, projectPath_, std::move(args.preloaded),
                                                             model_, std::move(sessionParts));
    // When the caller supplied a builder, derived stays null, and the exporter and the review are
    // then given null derived media as well.
    if (derived) derived->attach(render::ReverseRenders::attach(*session_)->state());

    versions::VersionsController::Services versionsServices;
    versionsServices.session = session_.get();
    versionsServices.model = &model_;
    versionsServices.ui = versionsUi_;
    // The callbacks read the collaboration state and the name at the time of the call, so a name
    // changed later is seen without telling the controller.
    versionsServices.collabState = [this] { return collabUi_->collabState(); };
    versionsServices.displayName = [this] { return collabUi_->displayName(); };
    versionsController_ = std::make_unique<versions::VersionsController>(std::move(versionsServices));
    // From here on the relay has a controller to which it can pass a version-control refresh.
    hooks->attachVersions(versionsController_.get());
    connect(collabUi_, &versions::CollabUiState::collabStateChanged, versionsController_.get(),
            &versions::VersionsController::collabStateChanged);

    versions::CollabController::Services collabServices;
    collabServices.session = session_.get();
    collabServices.model = &model_;
    collabServices.ui = collabUi_;
    // A plain pointer, so the versions controller has to be made before the collaboration
    // controller and destroyed after it.
    collabServices.versions = versionsController_.get();
    collabServices.worker = parts.collabQueue;
    collabServices.selectedText = [this] { return selectedText(); };
    collabServices.localCursorTime = [this] { return timelineUi_->localCursorTime(); };
    // Lets the collaboration code change the model without the selection handler switching the
    // tab.
    collabServices.keepTabWhile = [this](const std::function<void()>& change) { keepTabWhile(change); };
    collab_ = std::make_unique<versions::CollabController>(std::move(collabServices));
    versions_->attachCollab(collab_.get());

    // Made after the session, because the exporter's playback control keeps a reference to it.
    exporter_ = makeExporter(derived);
    makeReview(derived);
    assistant_->attachUi(assistantUi_);
    assistant_->setSignedIn(signedIn);
    // Has to come before connectDemos, whose callbacks use demos_ without a null check.
    if (!demos_) demos_ = makeDemoInstaller();

    // The preferences are moved into core_ here, so code below reads them through core_->prefs().
    core_ = new CoreState(*session_, std::move(prefs), signedIn, this);
    layout_ = new LayoutState(*session_, this);
    // Set by hand once, since the prefsChanged connection below reacts only to later changes.
    layout_->setTrackH(trackHeightFor(core_->prefs().track_height));

    connect(&model_, &editor_model::EditorModel::selectedChanged, this, &EditorController::onSelectionChanged);
    connect(&model_, &editor_model::EditorModel::clipsChanged, this, &EditorController::clipCountChanged);
    // Connected before shortcutsBlockedChanged is joined to the same signal, so on closing the
    // settings the sign-in state and preferences are refreshed before the views ask again about
    // shortcuts.
    connect(core_, &CoreState::showSettingsChanged, this, &EditorController::onSettingsShownChanged);
    connect(core_, &CoreState::prefsChanged, this,
            [this] { layout_->setTrackH(trackHeightFor(core_->prefs().track_height)); });
    // Every change of the zoom reaches the project's view state.
    connect(session_.get(), &editor_model::EditorSession::pxPerSecChanged, this,
            [this] { session_->saveViewState(); });
    connect(&versions::ReviewHost::shared(), &versions::ReviewHost::stateChanged, this,
            &EditorController::reviewLiveChanged);
    // These five connections match the five conditions in shortcutsBlocked(). A condition added
    // there needs a connection here, or bindings in QML would keep an old answer.
    connect(core_, &CoreState::showSettingsChanged, this, &EditorController::shortcutsBlockedChanged);
    connect(exportUi_, &ExportUiState::showExportSheetChanged, this, &EditorController::shortcutsBlockedChanged);
    connect(demosUi_, &DemosUiState::showDemoDirectorChanged, this, &EditorController::shortcutsBlockedChanged);
    connect(demosUi_, &DemosUiState::showWebDemoChanged, this, &EditorController::shortcutsBlockedChanged);
    connect(timelineUi_, &TimelineUiState::markerEditingChanged, this, &EditorController::shortcutsBlockedChanged);
    connectDemos();
    // Last, because the chat uses the session, the assistant, the demo state and core_, all made
    // above.
    makeChat();
}

// leave() runs first, while every part still exists. After it the users go before what they use:
// the chat panel holds the sender and the clip analysis, and the sender's flows call the analysis
// and the subtitles. Hooks that were given a plain pointer are handed null before its object is
// destroyed, since the hooks are shared and may live longer than this editor.
EditorController::~EditorController() {
    leave();
    chatPanel_.reset();
    chatSender_.reset();
    assistant_->attachAnalysis(nullptr);
    clipAnalysis_.reset();
    subtitles_.reset();
    versions_->attachReview(nullptr);
    versions_->attachCollab(nullptr);
    collab_.reset();
    review_.reset();
    exporter_.reset();
}

// These accessors lend a pointer; the controller remains the owner.
QObject* EditorController::exporter() const { return exporter_.get(); }
QObject* EditorController::chatPanelObject() const { return chatPanel_.get(); }
QObject* EditorController::subtitlesObject() const { return subtitles_.get(); }
QObject* EditorController::reviewObject() const { return review_.get(); }
QObject* EditorController::versionsObject() const { return versionsController_.get(); }
QObject* EditorController::collabObject() const { return collab_.get(); }

void EditorController::makeReview(std::shared_ptr<render::SessionDerivedMedia> derived) {
    versions::ReviewController::Services services;
    services.session = session_.get();
    services.model = &model_;
    services.ui = reviewUi_;
    // The review proxy is built like an export: the same probes and derived media.
    services.build = render::BuildServices{std::make_shared<render::MediaFileProbe>(), std::move(derived), nullptr};
    // Goes through seekTo, so a jump from the review is held within the timeline like any other.
    services.seekTo = [this](double t) { seekTo(t); };
    review_ = std::make_unique<versions::ReviewController>(std::move(services));
    // The hooks get a plain pointer, which the destructor takes back before review_ is destroyed.
    versions_->attachReview(review_.get());
}

namespace {

// Export pauses the preview before it starts.
class SessionPlayback final : public render::PlaybackControl {
public:
    explicit SessionPlayback(editor_model::EditorSession& session) : session_(session) {}
    // Pauses through the session instead of the player, so the playing flag that tickPlayhead
    // tests is cleared too.
    void pause() override { session_.setPlaying(false); }

private:
    editor_model::EditorSession& session_;
};

}  // namespace

// Returns the exporter for the caller to store in exporter_. The callbacks below read exporter_
// and not the local pointer, which is given away on return, so they work only after that
// assignment.
std::unique_ptr<render::ExportController> EditorController::makeExporter(
    std::shared_ptr<render::SessionDerivedMedia> derived) {
    render::ExportController::Seams seams;
    seams.playback = std::make_shared<SessionPlayback>(*session_);
    // Export reads the same probes and derived media (stills, reversed copies) as the
    // preview, and burns captions into the picture, which the preview draws as an overlay.
    seams.services = render::BuildServices{std::make_shared<render::MediaFileProbe>(), std::move(derived),
                                           std::make_shared<render::CaptionPainter>()};
    auto exporter = std::make_unique<render::ExportController>(&model_, std::move(seams));
    exporter->setProjectName(projectName_);
    // The top bar shows the running export through the editor's export state.
    connect(exporter.get(), &render::ExportController::exportingChanged, this,
            [this] { exportUi_->setExporting(exporter_->exporting()); });
    // The controller is the receiver of these connections, so Qt removes them when either the
    // exporter or the controller goes.
    connect(exporter.get(), &render::ExportController::exportProgressChanged, this,
            [this] { exportUi_->setExportProgress(exporter_->exportProgress()); });
    // A failure is said in the sheet, which has closed by the time the export fails.
    connect(exporter.get(), &render::ExportController::exportErrorChanged, this, [this] {
        // The signal also comes when the error is cleared; an empty text must not open the sheet.
        if (!exporter_->exportError().isEmpty()) exportUi_->setShowExportSheet(true);
    });
    return exporter;
}

// The host is shared by the whole application, so it is asked about this project's path only.
bool EditorController::reviewLive() const { return versions::ReviewHost::shared().reviewLive(projectPath_); }

// Reads core_ and the UI states directly, so it may be called only once the constructor has made
// them.
bool EditorController::shortcutsBlocked() const {
    return core_->showSettings() || exportUi_->showExportSheet() || demosUi_->showDemoDirector() ||
           demosUi_->showWebDemo() || timelineUi_->markerEditing().has_value();
}

// ---- life ----

void EditorController::shown() {
    // Only the first showing has an effect, and none has after leave(), so the project is loaded
    // once and the timers are not started twice.
    if (shown_ || left_) return;
    shown_ = true;
    startTimers();
    // The connection is kept so that leave() can cut it. It asks the assistant to refresh pending
    // consents each time the application becomes active again.
    appState_ = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) assistant_->refreshPendingConsents();
    });
    session_->loadProject();
}

void EditorController::leave() {
    // The destructor calls this as well, so an editor that was left earlier must not run the steps
    // a second time.
    if (left_) return;
    left_ = true;
    // The timers stop before the session leaves, so no tick moves the playhead or sends presence
    // in the middle of it.
    stopTimers();
    // Harmless if the editor was never shown: disconnecting an empty connection does nothing.
    disconnect(appState_);
    session_->leave();
    assistant_->finishLeaving();
}

void EditorController::startTimers() {
    // The returned handles are kept as members so that stopTimers() can drop them. The callbacks
    // capture this, which is why the destructor has to reach stopTimers() by way of leave().
    ticker_ = scheduler_->every(tickerPeriod, [this] { tickPlayhead(); });
    collabTicker_ = scheduler_->every(collabPeriod, [this] { pollCollab(); });
    presenceTicker_ = scheduler_->every(presencePeriod, [this] { tickPresence(); });
}

void EditorController::stopTimers() {
    ticker_.reset();
    collabTicker_.reset();
    presenceTicker_.reset();
}

std::shared_ptr<demos::DemoHooks> EditorController::makeDemoInstaller() {
    // The installer gets its actions as callbacks, so it needs neither the session nor the chat
    // itself. They look up session_ and assistant_ when called.
    demos::InstallServices services;
    services.saveNow = [this] { session_->saveNow(); };
    services.scheduleRebuild = [this] { session_->scheduleRebuild(); };
    services.hideDirector = [this] { demosUi_->setShowDemoDirector(false); };
    services.postAssistantMessage = [this](const QString& text) { assistant_->postAssistantMessage(text); };
    services.persistCurrentChat = [this] { assistant_->persistCurrentChat(); };
    return std::make_shared<demos::DemoInstaller>(model_, std::move(services));
}

void EditorController::connectDemos() {
    // Once per editor: its two makers finish on its own timeline.
    demosUi_->demoDirector()->onComplete = [this](const std::vector<demos::DemoRenderedScene>& rendered,
                                                  const std::vector<demos::DemoSceneDraft>& drafts) {
        // Both lists are copied into variants and installed before discard() clears the director,
        // so the installer does not depend on the director's own data.
        demos_->installDemo(QVariant::fromValue(rendered), QVariant::fromValue(drafts));
        demosUi_->demoDirector()->discard();
    };
    demosUi_->webDemo()->onComplete = [this](const QVariant& beats) {
        demos_->installWebDemo(beats);
        // The sheet is hidden first and reset afterwards, once the beats are installed.
        demosUi_->setShowWebDemo(false);
        demosUi_->webDemo()->reset();
    };
}

void EditorController::makeChat() {
    // The scraper comes first because the sender's services hold a plain pointer to it.
    scraper_ = std::make_unique<demos::WebScraper>();
    assistant::ChatSenderServices services;
    services.session = session_.get();
    services.ui = assistantUi_;
    services.history = assistant_.get();
    services.siteReader = scraper_.get();
    services.prepareScan = [this] { scraper_->prepare(); };
    services.showDemoDirector = [this] { demosUi_->setShowDemoDirector(true); };
    services.beginDemo = [this](const QUrl& repo, const QList<QUrl>& references, const QString& request) {
        auto* director = demosUi_->demoDirector();
        // The request starts with whichever provider the director has at that moment.
        director->begin(repo, references, director->provider(), request);
    };
    // The site's files join the media pool as any import does, shared with
    // collaborators during a session.
    services.importFiles = [this](const QList<QUrl>& files) {
        // Files are imported only when the model's analysis is a MediaAnalyzer. With another
        // analysis supplied through the parts, the call does nothing.
        if (auto* analyzer = dynamic_cast<editor_model::MediaAnalyzer*>(&model_.mediaAnalysis())) {
            analyzer->importFiles(model_, files);
        }
    };
    // Copied before services is moved into the sender, because the clip analysis below needs the
    // same callback and must not read it from a moved-from object.
    auto importFiles = services.importFiles;
    chatSender_ = std::make_unique<assistant::ChatSender>(std::move(services));

    assistant::SubtitleServices subtitles;
    subtitles.session = session_.get();
    // Asked at the time of use, so signing in after the editor has opened is noticed.
    subtitles.signedIn = [this] { return core_->signedIn(); };
    subtitles.openSettings = [this] { openSettings(); };
    subtitles.scheduler = scheduler_;
    subtitles_ = std::make_unique<assistant::SubtitleJob>(std::move(subtitles));
    // Clip analysis: the flows a reply starts, the clip menu's offer and the chips.
    assistant::AnalysisServices analysis;
    analysis.model = &model_;
    analysis.ui = assistantUi_;
    analysis.history = assistant_.get();
    analysis.saveAiIndexed = [this] {
        // The index is saved only when the assistant is a ChatHistory; another implementation is
        // passed over without an error.
        if (auto* history = dynamic_cast<assistant::ChatHistory*>(assistant_.get())) history->saveAiIndexed();
    };
    analysis.projectPath = projectPath_;
    analysis.importFiles = importFiles;
    analysis.scheduler = scheduler_;
    clipAnalysis_ = std::make_unique<assistant::ClipAnalysis>(std::move(analysis));
    // Gives the assistant a plain pointer, which the destructor replaces with null before the
    // analysis goes.
    assistant_->attachAnalysis(clipAnalysis_.get());
    assistant::ReplyFlows flows;
    // The flows reach the analysis and the subtitles through this controller's members, so they
    // must not run after those members are reset. The destructor therefore removes the sender
    // first.
    flows.answerVideoQuestion = [this](const QString& question) { clipAnalysis_->questions().answerVideoQuestion(question); };
    flows.targetVideoClip = [this] { return clipAnalysis_->consent().targetVideoClip(); };
    flows.runHighlightExtraction = [this](const editor_model::TimelineClip& clip) {
        clipAnalysis_->highlights().runHighlightExtraction(clip);
    };
    flows.generateSubtitles = [this](std::function<void(const QString&)> announce) {
        subtitles_->generateSubtitles(std::move(announce));
    };
    // Set after construction, since the sender is made before the analysis and the subtitle job
    // that its flows call.
    chatSender_->setFlows(std::move(flows));

    assistant::ChatPanelServices panel;
    panel.ui = assistantUi_;
    panel.history = assistant_.get();
    panel.sender = chatSender_.get();
    panel.scheduler = scheduler_;
    panel.openSettings = [this] { openSettings(); };
    panel.analysis = clipAnalysis_.get();
    chatPanel_ = std::make_unique<assistant::ChatPanelController>(std::move(panel));
    // Passes on the state as it is now; the connection below covers later changes only.
    chatPanel_->setSignedIn(core_->signedIn());
    // The panel is the context object, so the connection ends when the panel is destroyed and the
    // callback cannot meet a null chatPanel_.
    connect(core_, &CoreState::signedInChanged, chatPanel_.get(), [this] { chatPanel_->setSignedIn(core_->signedIn()); });
}

// ---- reactions ----

void EditorController::keepTabWhile(const std::function<void()>& change) {
    // Remembers the earlier value so that calls can nest. With keepTab_ false at first, an inner
    // call saves true and restores true, and the tab stays held until the outer call restores
    // false.
    const bool outer = keepTab_;
    keepTab_ = true;
    change();
    keepTab_ = outer;
}

void EditorController::onSelectionChanged() {
    // Clearing the selection does not switch the tab, and neither does a change made inside
    // keepTabWhile().
    if (keepTab_ || !model_.selected().has_value()) return;
    const EditorTab tab = session_->tab();
    // Properties and versions stay open when a clip is selected; from another tab, such as media,
    // the editor moves to properties.
    if (tab != EditorTab::properties && tab != EditorTab::versions) session_->setTab(EditorTab::properties);
}

void EditorController::onSettingsShownChanged() {
    // The signal comes on opening and on closing; the refresh belongs to closing, when the user
    // may have signed in or changed a preference.
    if (core_->showSettings()) return;
    // Read before the refresh on the next line overwrites it, as the check below needs the old
    // state.
    const bool wasSignedIn = core_->signedIn();
    core_->setSignedIn(ffi::auth_status().signed_in);
    // setPrefs announces even equal settings, so the row height is worked out again on each
    // closing.
    core_->setPrefs(ffi::settings_get());
    assistant_->setSignedIn(core_->signedIn());
    // Goes on only when the state went from signed out to signed in. Staying signed in, staying
    // signed out and signing out all end here.
    if (wasSignedIn || !core_->signedIn()) return;
    assistant_->signedInAgain();
}

// ---- timers ----

void EditorController::tickPlayhead() {
    if (!session_->isPlaying()) return;
    const double end = model_.duration();
    // With a composition the player's clock leads and the playhead follows it; without one the
    // playhead is advanced by hand below.
    if (session_->hasComposition()) {
        session_->setPlayhead(player_->currentTime());
        // Stops up to 0.02 seconds early, because the player's time may settle just short of the
        // end. On a 10 second timeline playback ends once the playhead is at about 9.98.
        if (session_->playhead() >= end - 0.02) {
            session_->setPlaying(false);
            player_->pause();
        }
        return;
    }
    // Adds a thirtieth of a second per tick and stops at the end: from 9.98 on a 10 second
    // timeline the sum would be 10.013, so the playhead is set to 10 and playback ends. The step
    // is fixed, so the speed follows tickerPeriod.
    session_->setPlayhead(std::min(session_->playhead() + 1.0 / 30.0, end));
    if (session_->playhead() >= end) session_->setPlaying(false);
}

void EditorController::pollCollab() { versions_->pollCollab(*this); }

void EditorController::setCollabState(std::optional<ffi::FfiCollabInfo> state) {
    // The UI state's change signal is connected to the versions controller, so this one write
    // informs both the views and that controller.
    collabUi_->setCollabState(std::move(state));
}

QString EditorController::selectedText() const {
    const auto& selected = model_.selected();
    // No selection is given as an empty string.
    if (!selected) return {};
    // Written by the session's converter, so the text has the form the session uses for
    // identifiers and not one made up here.
    return QString::fromStdString(session_->converter().identifiers().write(*selected));
}

void EditorController::tickPresence() { collab_->tickPresence(); }

// ---- top bar ----

void EditorController::goHome() {
    // Saved before the callback, which may close this editor; for the same reason nothing follows
    // the callback. It is optional and is skipped when empty.
    session_->saveNow();
    if (back_) back_();
}

void EditorController::share() {
    // A review that is already live can be shown even when there is no composition to export.
    if (!session_->hasComposition() && !reviewLive()) return;
    session_->setTab(EditorTab::review);
    // A new export starts only from the idle state. Pressing share while the host is busy or live
    // just opens the review tab.
    if (versions::ReviewHost::shared().state() == versions::ReviewHost::State::idle) {
        versions_->startReviewExport(false);
    }
}

void EditorController::openExport() {
    // With no composition there is nothing to export, so the sheet stays closed.
    if (!session_->hasComposition()) return;
    exportUi_->setShowExportSheet(true);
}

void EditorController::openSettings() { core_->setShowSettings(true); }

void EditorController::reopenDemoDirector() { demosUi_->setShowDemoDirector(true); }

void EditorController::retryLoad() { session_->retryLoad(); }

void EditorController::selectTab(const QString& name) { core_->setTabName(name); }

// ---- keys ----

bool EditorController::runShortcut(const QString& key) {
    // False tells the caller that the key was not used. A shortcut is refused while a sheet or a
    // rename is open, and after the editor has been left.
    if (shortcutsBlocked() || left_) return false;
    // Lower case makes "Ctrl+Z" and "ctrl+z" the same. The whole text is compared, so modifiers
    // have to come in the order written below, and "shift+backspace" is not taken for "backspace".
    const QString k = key.toLower();
    if (k == QLatin1String("backspace") || k == QLatin1String("delete")) {
        model_.deleteSelected();
    } else if (k == QLatin1String("v")) {
        timelineUi_->setToolMode(QStringLiteral("select"));
    } else if (k == QLatin1String("b")) {
        timelineUi_->setToolMode(QStringLiteral("razor"));
    } else if (k == QLatin1String("s")) {
        // Splits at the session's playhead, not at the pointer; the pointer matters to the razor
        // tool.
        model_.splitAtPlayhead(session_->playhead());
    } else if (k == QLatin1String("shift+backspace")) {
        model_.rippleDelete();
    } else if (k == QLatin1String("ctrl+z")) {
        model_.undo();
    } else if (k == QLatin1String("ctrl+shift+z")) {
        model_.redo();
    } else {
        return false;
    }
    // A known key counts as used even when the model had nothing to change.
    return true;
}

bool EditorController::isTextInput(QObject* item) const { return FocusReturn::isTextInput(item); }

// ---- resize handles ----

void EditorController::dragSide(const QString& sideName, double dx) {
    // dx is the distance from the start of the drag, not from the last step, which is why the
    // starting width is kept.
    const auto side = panelSideNamed(sideName);
    if (!side) return;
    if (*side == PanelSide::left) {
        // Taken on the first step only. From 300, steps with dx 40 and then 60 give 340 and 360;
        // with a fresh base each time the second would give 400.
        if (!layout_->leftResizeBase()) layout_->setLeftResizeBase(layout_->leftPanelWidth());
        layout_->setLeftPanelWidth(sideWidthAfterDrag(*layout_->leftResizeBase(), dx, PanelSide::left));
    } else {
        if (!layout_->rightResizeBase()) layout_->setRightResizeBase(layout_->rightPanelWidth());
        // The right panel grows against the drag: from 300, a dx of 40 gives 260.
        layout_->setRightPanelWidth(sideWidthAfterDrag(*layout_->rightResizeBase(), dx, PanelSide::right));
    }
}

void EditorController::endSideDrag(const QString& sideName) {
    const auto side = panelSideNamed(sideName);
    // Comparing an empty optional with a side is false, so an unknown name clears neither base.
    if (side == PanelSide::left) layout_->setLeftResizeBase(std::nullopt);
    if (side == PanelSide::right) layout_->setRightResizeBase(std::nullopt);
}

void EditorController::dragTimeline(double dy) {
    // Works like the side panels, with up as the growing direction: from a height of 300, a dy of
    // -50 gives 350.
    if (!layout_->resizeBase()) layout_->setResizeBase(layout_->timelineHeight());
    layout_->setTimelineHeight(timelineHeightAfterDrag(*layout_->resizeBase(), dy));
}

// Without this the next drag would start from the old height and the timeline would jump.
void EditorController::endTimelineDrag() { layout_->setResizeBase(std::nullopt); }

// ---- markers ----

void EditorController::startRenamingMarker(const QString& markerId) {
    // The text is turned into a QUuid so that ids are compared by value. If no marker has this id,
    // the rename state stays untouched.
    const QUuid id(markerId);
    for (const auto& marker : model_.markers()) {
        if (marker.id == id) {
            // The name is filled in before the rename is announced, so a field that opens on that
            // signal already shows the present name.
            timelineUi_->setRenameMarkerField(marker.name);
            timelineUi_->setMarkerEditing(markerId);
            return;
        }
    }
}

void EditorController::saveMarkerRename() {
    if (const auto& editing = timelineUi_->markerEditing()) {
        // Must come before the clearing below, because editing refers to the optional that is
        // cleared there.
        renameMarker(QUuid(*editing), timelineUi_->renameMarkerField());
    }
    timelineUi_->setMarkerEditing(std::nullopt);
}

// The typed text stays in the field's state, which does no harm, as the next rename overwrites it.
void EditorController::cancelMarkerRename() { timelineUi_->setMarkerEditing(std::nullopt); }

void EditorController::renameMarker(const QUuid& markerId, const QString& name) {
    // Taken before the edit, so that undo leads back to the old name.
    model_.snapshotForUndo();
    // A copy is edited and handed back as a whole, so the change goes through the model's own
    // setter.
    auto markers = model_.markers();
    auto it = std::find_if(markers.begin(), markers.end(), [&](const auto& m) { return m.id == markerId; });
    if (it != markers.end()) {
        it->name = name;
        model_.setMarkers(std::move(markers));
    }
    session_->saveNow();
}

// ---- services for the views ----

void EditorController::seekTo(double seconds) {
    // Held within the timeline's length; a value that is not a number lands on 0.
    const double end = std::max(model_.duration(), 0.0);
    // The test for NaN has to stand apart: comparisons with NaN are false, so min and max would
    // pass it through to the rounding. With an end of 12, 15 gives 12 and -3 gives 0.
    const double target = std::isnan(seconds) ? 0.0 : std::max(std::min(seconds, end), 0.0);
    // The playhead is set before the player is asked, so the views show the target at once, even
    // if the picture comes later.
    session_->setPlayhead(target);
    // Issued whether or not the player holds an item, and not waited for.
    const auto ticks = static_cast<std::int64_t>(
        std::llround(target * static_cast<double>(editor_model::PreviewPlayer::timescale)));
    // The ticks are rounded to the nearest one, because cutting off the fraction could land a tick
    // early when the product falls just below a whole number.
    player_->seekExact(ticks, {});
}

QString EditorController::peerColor(const QString& peerId) const { return versions::peerColor(peerId); }

QString EditorController::peerInitials(const QString& name) const { return versions::peerInitials(name); }

void EditorController::offerAIIndex(const QString& clipId, const QString& question, bool extractHighlights) {
    // The offer goes to whichever assistant this editor was given, the default chat history or a
    // supplied one.
    assistant_->offerAIIndex(clipId, question, extractHighlights);
}

}  // namespace kestrova::timeline
