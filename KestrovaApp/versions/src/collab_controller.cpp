#include "versions/collab_controller.hpp"

#include "editor_model/editor_model.hpp"
#include "editor_model/session/editor_session.hpp"
#include "editor_model/session/save_queue.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "render/timecode.hpp"
#include "shell/defaults/app_defaults.hpp"
#include "versions/avatar_letter.hpp"
#include "versions/peer_identity.hpp"
#include "versions/versions_controller.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThreadPool>

#include <algorithm>
#include <optional>
#include <utility>

namespace kestrova::versions {

namespace {

namespace ffi = kestrova::ve_ffi;
using editor_model::EditorTab;

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

CollabController::CollabController(Services services, QObject* parent)
    : QObject(parent),
      session_(services.session),
      model_(services.model),
      ui_(services.ui),
      versions_(services.versions),
      worker_(services.worker ? services.worker : &sharedWorker()),
      runStart_(std::move(services.runStart)),
      selectedText_(std::move(services.selectedText)),
      localCursorTime_(std::move(services.localCursorTime)),
      keepTabWhile_(std::move(services.keepTabWhile)),
      storeDisplayName_(std::move(services.storeDisplayName)),
      people_({"peerId", "name", "sub", "online", "color", "initials", "letter"}) {
    if (!runStart_) {
        runStart_ = [](std::function<void()> work) { QThreadPool::globalInstance()->start(std::move(work)); };
    }
    if (!storeDisplayName_) storeDisplayName_ = [](const QString& name) { timeline::AppDefaults::setCollabDisplayName(name); };
    connect(ui_, &CollabUiState::collabStateChanged, this, [this] {
        rebuildPeople();
        emit sessionChanged();
    });
    connect(ui_, &CollabUiState::displayNameChanged, this, &CollabController::selfNameChanged);
    // A reload that waited for a drag goes ahead when it ends.
    connect(model_, &editor_model::EditorModel::gestureEnded, this, &CollabController::reloadWhenQuiet);
    rebuildPeople();
}

CollabController::~CollabController() = default;

editor_model::SaveQueue& CollabController::sharedWorker() {
    static editor_model::SaveQueue worker("kestrova.collab");
    return worker;
}

std::function<void(std::function<void()>)> CollabController::poster() const {
    std::weak_ptr<Life> weak = life_;
    return [weak](std::function<void()> fn) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, fn = std::move(fn)] {
                if (weak.lock()) fn();
            },
            Qt::QueuedConnection);
    };
}

bool CollabController::isHost() const {
    const auto& state = ui_->collabState();
    return state && state->is_host;
}

QString CollabController::inviteCode() const {
    const auto& state = ui_->collabState();
    return state ? fromStd(state->code) : QString();
}

bool CollabController::stateLive() const {
    const auto& state = ui_->collabState();
    return state && state->state == "active";
}

bool CollabController::sessionEnded() const {
    const auto& state = ui_->collabState();
    return state && state->active && state->state == "closed";
}

QString CollabController::selfName() const {
    return ui_->displayName().isEmpty() ? QStringLiteral("You") : ui_->displayName();
}

QString CollabController::selfInitials() const { return avatarLetter(selfName()); }

QString CollabController::peerColor(const QString& peerId) const { return versions::peerColor(peerId); }

QString CollabController::peerInitials(const QString& name) const { return versions::peerInitials(name); }

QString CollabController::avatarLetter(const QString& name) const { return versions::avatarLetter(name); }

void CollabController::rebuildPeople() {
    const auto& state = ui_->collabState();
    auto next = state && state->active ? state->peers : std::vector<ffi::FfiPeer>{};
    // Every poll brings new playheads for the same people: their rows are kept.
    const bool samePeople = std::equal(next.begin(), next.end(), shownPeers_.begin(), shownPeers_.end(),
                                       [](const ffi::FfiPeer& a, const ffi::FfiPeer& b) { return a.id == b.id; });
    shownPeers_ = std::move(next);
    if (samePeople && people_.count() == static_cast<int>(shownPeers_.size())) {
        people_.refreshValues();
        return;
    }
    people_.reset(static_cast<int>(shownPeers_.size()), [this](int row, int role) -> QVariant {
        const auto& peer = shownPeers_[static_cast<std::size_t>(row)];
        const QString name = peer.name.empty() ? QStringLiteral("Collaborator") : fromStd(peer.name);
        switch (role) {
        case 0: return fromStd(peer.id);
        case 1: return name;
        case 2: return QStringLiteral("at ") + fromStd(render::timecode(peer.playhead));
        case 3: return peer.online;
        case 4: return versions::peerColor(fromStd(peer.id));
        case 5: return versions::peerInitials(name);
        default: return versions::avatarLetter(name);
        }
    });
}

// ---- start, leave, the tab ----

void CollabController::startCollab() {
    if (ui_->collabConnecting()) return;
    ui_->setCollabConnecting(true);
    ui_->setCollabError(std::nullopt);
    runStart_([post = poster(), path = session_->projectPath().toStdString(), this] {
        auto started = ffi::collab_start(path);
        std::optional<QString> error;
        // The engine's own words, never the error's debug form.
        if (!started.has_value()) error = QString::fromStdString(started.error().message());
        // The state is read whether or not the start worked.
        auto info = ffi::collab_info();
        post([this, error = std::move(error), info = std::move(info)]() mutable {
            ui_->setCollabConnecting(false);
            ui_->setCollabState(std::move(info));
            if (error) ui_->setCollabError(QStringLiteral("Couldn\u2019t start session: ") + *error);
        });
    });
}

void CollabController::leaveCollab() {
    worker_->submit([post = poster(), this] {
        ffi::collab_stop();
        auto info = ffi::collab_info();
        post([this, info = std::move(info)]() mutable { ui_->setCollabState(std::move(info)); });
    });
}

void CollabController::copyInviteCode() {
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(inviteCode());
}

void CollabController::tabShown() {
    worker_->submit([post = poster(), this] {
        auto info = ffi::collab_info();
        post([this, info = std::move(info)]() mutable { ui_->setCollabState(std::move(info)); });
    });
}

void CollabController::setDisplayName(const QString& name) {
    ui_->setDisplayName(name);
    storeDisplayName_(name);
}

// ---- the poll and the reload ----

void CollabController::pollCollab() {
    // A slow engine leaves one poll outstanding, never a queue of them.
    if (pollOut_) return;
    pollOut_ = true;
    worker_->submit([post = poster(), this] {
        auto info = ffi::collab_info();
        post([this, info = std::move(info)]() mutable { onPolled(std::move(info)); });
    });
}

void CollabController::onPolled(ve_ffi::FfiCollabInfo info) {
    pollOut_ = false;
    // Compared with the revision the last poll saw, not with what the tab, a start or
    // a leave stored since: those read the state too, and a collaborator's edit they
    // happened to see first would otherwise never be adopted.
    const std::uint64_t remembered = std::exchange(polledRevision_, info.revision);
    const bool active = info.active;
    const std::uint64_t revision = info.revision;
    ui_->setCollabState(std::move(info));
    if (!active) return;
    if (versions_ && session_->tab() == EditorTab::versions) versions_->refreshPrs();
    // Before the timeline is loaded the new revision is only recorded.
    if (revision != remembered && session_->loaded()) reloadWanted_ = true;
    // A reload that had to wait (saves held for an assistant turn) is tried again.
    if (reloadWanted_) reloadWhenQuiet();
}

void CollabController::reloadWhenQuiet() {
    if (!reloadWanted_ || reloadStepOut_) return;
    // The drag's end calls again.
    if (model_->inGesture()) return;
    // An assistant turn keeps its saves back; the next poll tries again.
    if (session_->savesHeld()) return;
    if (session_->saveOutstanding()) {
        // The engine merges the local change into the document before it is read.
        reloadStepOut_ = true;
        session_->saveNow([post = poster(), this](const editor_model::EditorSession::SaveResult&) {
            post([this] {
                reloadStepOut_ = false;
                // A save the engine refused stays in the model; its error shows, and the
                // reload waits for the next poll rather than lose the edit.
                if (!session_->saveError().isEmpty()) return;
                reloadWhenQuiet();
            });
        });
        return;
    }
    readTimeline();
}

void CollabController::readTimeline() {
    reloadStepOut_ = true;
    worker_->submit([post = poster(), path = session_->projectPath().toStdString(), this] {
        auto timeline = ffi::current_timeline(path);
        post([this, timeline = std::move(timeline)] {
            reloadStepOut_ = false;
            if (!timeline.has_value()) {
                // Dropped: the revision is stored, so this change is not fetched again.
                reloadWanted_ = false;
                return;
            }
            // An edit made while the read was out is saved, and the timeline read again.
            if (model_->inGesture() || session_->saveOutstanding() || session_->savesHeld() || !session_->loaded()) {
                reloadWhenQuiet();
                return;
            }
            reloadWanted_ = false;
            adopt(*timeline);
        });
    });
}

void CollabController::adopt(const ve_ffi::FfiTimeline& timeline) {
    const std::optional<QUuid> selected = model_->selected();
    const editor_model::OrderedIdSet selectedIds = model_->selectedIDs();
    session_->reload(timeline);
    // The selection survives by clip id, the playhead as it stands.
    auto restore = [&] {
        editor_model::OrderedIdSet kept;
        for (const QUuid& id : selectedIds) {
            if (model_->clipById(id)) kept.insert(id);
        }
        model_->setSelectedIDs(std::move(kept));
        if (selected && model_->clipById(*selected)) model_->setSelected(selected);
    };
    if (keepTabWhile_) keepTabWhile_(restore); else restore();
    ++reloads_;
    emit reloadsChanged();
    if (versions_ && session_->tab() == EditorTab::versions) versions_->refreshVcs();
}

// ---- presence ----

void CollabController::tickPresence() {
    if (!ui_->collabActive()) {
        if (!ui_->collabPeers().empty()) ui_->setCollabPeers({});
        return;
    }
    // At most one exchange with the engine at a time: a slow engine skips ticks.
    if (tickOut_) {
        ++skippedTicks_;
        return;
    }
    tickOut_ = true;
    const QString& shown = ui_->displayName();
    std::string name = shown.isEmpty() ? std::string("Guest") : shown.toStdString();
    std::string selected = selectedText_ ? selectedText_().toStdString() : std::string();
    const double cursor = localCursorTime_ ? localCursorTime_() : -1.0;
    const double playhead = session_->playhead();
    worker_->submit([post = poster(), name = std::move(name), selected = std::move(selected), playhead, cursor, this] {
        ffi::collab_set_presence(name, playhead, selected, cursor);
        auto peers = ffi::collab_presence();
        post([this, peers = std::move(peers)]() mutable {
            tickOut_ = false;
            if (ui_->collabActive()) ui_->setCollabPeers(std::move(peers));
        });
    });
}

}  // namespace kestrova::versions
