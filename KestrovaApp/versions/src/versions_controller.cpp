/*
 * Drives the versions tab: runs commits, branch switches, merges and pull request actions through
 * the version-control bindings and fills the list models. Repository work is queued with the
 * session's afterSaves, and actions that depend on the latest edits save first through afterSave.
 * Callbacks hold the controller by QPointer, since it may be gone when they run. refreshVcs reads
 * a Snapshot and writes it into ui_ and session_, whose change signals rebuild the models, so new
 * data reaches the models by way of that shared state.
 */
#include "versions/versions_controller.hpp"

#include "editor_model/session/editor_session.hpp"
#include "kestrova/ve_ffi/operations.hpp"
#include "ve_core/unicode.hpp"
#include "versions/avatar_letter.hpp"
#include "versions/rel_time.hpp"
#include "versions/vc_error_text.hpp"

#include <QPointer>

#include <algorithm>
#include <memory>

namespace kestrova::versions {

namespace {

namespace ffi = kestrova::ve_ffi;

// A commit message loses spaces and tabs at its ends only: line breaks are kept.
QString trimSpacesAndTabs(const QString& text) {
    // Works inwards from both ends and stops at the first other character. " fix \n" becomes "fix
    // \n", because the line break shields the space before it, and a message of line breaks alone
    // does not count as empty.
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

// Branch names and the message of "Commit & switch" lose every space separator at
// their ends, line breaks excepted.
QString trimSpaces(const QString& text) {
    const std::string bytes = text.toStdString();
    return QString::fromStdString(std::string(ve_core::unicode::trim_spaces(bytes)));
}

QString fromStd(const std::string& s) { return QString::fromStdString(s); }

// Decides which pull requests rebuildPrs shows; one with any other status stays in ui_->prs() but
// gets no row.
bool isListedStatus(const std::string& status) { return status == "open" || status == "approved"; }

}  // namespace

// What one refresh reads, carried in one piece so that a single callback can apply it all.
struct VersionsController::Snapshot {
    std::vector<std::string> branches;
    std::string currentBranch;
    std::vector<ffi::FfiCommit> commits;
    std::vector<ffi::FfiChange> changes;
    std::vector<ffi::FfiPullRequest> prs;
};

// The order of the role names sets the column numbers that the cell functions in onChangesChanged
// and the rebuild methods work with. A role added or moved here has to be added or moved there
// too.
VersionsController::VersionsController(Services services, QObject* parent)
    : QObject(parent),
      session_(services.session),
      model_(services.model),
      ui_(services.ui),
      collabState_(std::move(services.collabState)),
      displayName_(std::move(services.displayName)),
      changes_({"text", "kind"}),
      commits_({"hash", "shortHash", "message", "author", "unixTime", "isMerge", "added", "removed", "modified",
                "isLast"}),
      branches_({"name", "current"}),
      prs_({"prId", "title", "author", "source", "target", "status"}) {
    connect(session_, &editor_model::EditorSession::changesChanged, this, &VersionsController::onChangesChanged);
    connect(ui_, &VersionsUiState::commitsChanged, this, &VersionsController::rebuildCommits);
    connect(ui_, &VersionsUiState::branchesChanged, this, &VersionsController::rebuildBranches);
    // Two parts depend on the current branch, hence two connections: the "current" role of the
    // branch rows and the label of the commit button.
    connect(ui_, &VersionsUiState::currentBranchChanged, this, &VersionsController::rebuildBranches);
    connect(ui_, &VersionsUiState::currentBranchChanged, this, &VersionsController::commitStateChanged);
    connect(ui_, &VersionsUiState::prsChanged, this, &VersionsController::rebuildPrs);
    // Any edit of the message removes the last error and has canCommit evaluated again. Clearing
    // the field after a successful commit passes through here as well.
    connect(ui_, &VersionsUiState::commitMessageChanged, this, [this] {
        setVcError({});
        emit commitStateChanged();
    });
    // A menu opened again starts without the last refusal.
    auto menusClosed = [this] {
        // Both menus show the same branchError_, so it is cleared only when neither is open.
        if (!ui_->showBranchMenu() && !ui_->showTimelineBranch()) setBranchError({});
    };
    connect(ui_, &VersionsUiState::showBranchMenuChanged, this, menusClosed);
    connect(ui_, &VersionsUiState::showTimelineBranchChanged, this, menusClosed);
    // Every showing of the tab reads the state afresh.
    connect(session_, &editor_model::EditorSession::tabChanged, this, [this] {
        if (session_->tab() == editor_model::EditorTab::versions) refreshVcs();
    });
    // Fills the models from what session_ and ui_ already hold, for which no signal will come.
    onChangesChanged();
    rebuildCommits();
    rebuildBranches();
    rebuildPrs();
}

std::string VersionsController::path() const { return session_->projectPath().toStdString(); }

// Applies the same two conditions as commitAction, so that what is offered and what is carried out
// agree.
bool VersionsController::canCommit() const {
    return counts_.total > 0 && !trimSpacesAndTabs(ui_->commitMessage()).isEmpty();
}

QString VersionsController::commitLabel() const {
    return counts_.total > 0 ? QStringLiteral("Commit to ") + ui_->currentBranch() : QStringLiteral("Nothing to commit");
}

// Only a guest in an active session can submit; the host cannot. Without a state function, or when
// it returns no state, the answer is no.
bool VersionsController::canSubmitForReview() const {
    const auto state = collabState_ ? collabState_() : std::nullopt;
    return state && state->active && !state->is_host;
}

bool VersionsController::isHost() const {
    const auto state = collabState_ ? collabState_() : std::nullopt;
    return state && state->is_host;
}

void VersionsController::setVcError(QString text) {
    if (vcError_ == text) return;
    vcError_ = std::move(text);
    emit vcErrorChanged();
}

void VersionsController::setBranchError(QString text) {
    if (branchError_ == text) return;
    branchError_ = std::move(text);
    emit branchErrorChanged();
}

void VersionsController::onChangesChanged() {
    const auto& changes = session_->changes();
    counts_ = changeCounts(changes);
    // The function reads session_->changes() whenever a view asks and keeps no copy. That works
    // because changesChanged leads back here, so the row count is reset to match the new list.
    changes_.reset(static_cast<int>(changes.size()), [this](int row, int role) -> QVariant {
        const auto& c = session_->changes()[static_cast<std::size_t>(row)];
        return fromStd(role == 0 ? c.text : c.kind);
    });
    emit changesChanged();
    emit commitStateChanged();
}

void VersionsController::rebuildCommits() {
    const int count = static_cast<int>(ui_->commits().size());
    commits_.reset(count, [this, count](int row, int role) -> QVariant {
        const auto& c = ui_->commits()[static_cast<std::size_t>(row)];
        switch (role) {
        case 0: return fromStd(c.hash);
        case 1: return fromStd(c.short_hash);
        case 2: return fromStd(c.message);
        case 3: return fromStd(c.author);
        case 4: return QVariant::fromValue<qint64>(c.unix_time);
        case 5: return c.is_merge;
        case 6: return QVariant::fromValue<quint32>(c.added);
        case 7: return QVariant::fromValue<quint32>(c.removed);
        case 8: return QVariant::fromValue<quint32>(c.modified);
        // The "isLast" role: with three commits, row 2 gives 2 + 1 == 3 and is the last. The
        // captured count belongs to the same reset as the rows.
        default: return row + 1 == count;
        }
    });
}

void VersionsController::rebuildBranches() {
    branches_.reset(static_cast<int>(ui_->branches().size()), [this](int row, int role) -> QVariant {
        const QString name = fromStd(ui_->branches()[static_cast<std::size_t>(row)]);
        return role == 0 ? QVariant(name) : QVariant(name == ui_->currentBranch());
    });
}

void VersionsController::rebuildPrs() {
    // The model's rows are positions in this filtered copy, not in ui_->prs(). With the statuses
    // open, closed, approved, row 1 is the third request.
    listedPrs_.clear();
    for (const auto& pr : ui_->prs()) {
        if (isListedStatus(pr.status)) listedPrs_.push_back(pr);
    }
    prs_.reset(static_cast<int>(listedPrs_.size()), [this](int row, int role) -> QVariant {
        const auto& pr = listedPrs_[static_cast<std::size_t>(row)];
        // Follows the role order of the constructor. RowListModel passes only columns that have a
        // name, here 0 to 5, so the index stays inside the array.
        const std::string* fields[] = {&pr.id, &pr.title, &pr.author, &pr.source, &pr.target, &pr.status};
        return fromStd(*fields[role]);
    });
}

// Reads everything anew and applies it in one callback. refreshesQueued_ goes up here and down
// when the answer arrives, so above zero it means a full refresh is still to come.
void VersionsController::refreshVcs() {
    ++refreshesQueued_;
    QPointer<VersionsController> self(this);
    // The path is taken now, when the work is queued, and the work holds only this copy. self is
    // left to the second function, which checks it before use.
    session_->afterSaves(
        [path = path()] {
            Snapshot s;
            s.branches = ffi::vc_branches(path);
            s.currentBranch = ffi::vc_current_branch(path);
            s.commits = ffi::vc_history(path);
            s.changes = ffi::vc_status(path);
            s.prs = ffi::vc_pull_requests(path);
            return s;
        },
        [self](Snapshot s) {
            if (!self) return;
            --self->refreshesQueued_;
            self->applySnapshot(std::move(s));
        });
}

void VersionsController::applySnapshot(Snapshot s) {
    // An empty name is the bindings' neutral answer to a fault, never a branch: the
    // last known name stays.
    if (s.currentBranch.empty()) s.currentBranch = ui_->currentBranch().toStdString();
    // A project without a commit has no branch yet but the one it is on.
    if (s.branches.empty()) s.branches.push_back(s.currentBranch);
    // These setters replace the shared state, and the connections made in the constructor rebuild
    // the models from it; nothing here touches a model directly.
    ui_->setBranches(std::move(s.branches));
    ui_->setCurrentBranch(fromStd(s.currentBranch));
    ui_->setCommits(std::move(s.commits));
    session_->setChanges(std::move(s.changes));
    ui_->setPrs(std::move(s.prs));
}

// A full refresh still on its way brings the pull requests along, so a separate read would be
// wasted.
void VersionsController::refreshPrs() {
    if (refreshesQueued_ > 0) return;
    QPointer<VersionsController> self(this);
    session_->afterSaves([path = path()] { return ffi::vc_pull_requests(path); },
                         [self](std::vector<ffi::FfiPullRequest> prs) {
                             if (self) self->ui_->setPrs(std::move(prs));
                         });
}

// Saves, then calls then on success or failed with the save's error, so that no commit or switch
// starts from a project whose save has failed. Neither is called once the controller is gone,
// which is why the then functions use self unchecked. The callbacks they hand on to afterSaves run
// later and have to check again.
void VersionsController::afterSave(std::function<void()> then,
                                   std::function<void(const ffi::CallError&)> failed) {
    QPointer<VersionsController> self(this);
    session_->saveNow([self, then = std::move(then), failed = std::move(failed)](
                          const editor_model::EditorSession::SaveResult& saved) {
        if (!self) return;
        if (saved.has_value()) then();
        else failed(saved.error());
    });
}

void VersionsController::commitAction() {
    const QString message = trimSpacesAndTabs(ui_->commitMessage());
    // Repeats the conditions of canCommit, so the action does nothing without a message or
    // changes, whatever the caller checked.
    if (message.isEmpty() || counts_.total == 0) return;
    setVcError({});
    // The text as typed, not the trimmed message, is kept for the comparison after the commit.
    // With " fix " in the field, "fix" would not match and the field would never be cleared.
    const QString typed = ui_->commitMessage();
    QPointer<VersionsController> self(this);
    auto commitFailed = [self](const ffi::CallError& error) {
        if (!self) return;
        self->setVcError(QStringLiteral("Couldn't commit — ") + vcErrorText(error));
    };
    afterSave(
        [self, message, typed, commitFailed] {
            self->session_->afterSaves(
                [path = self->path(), m = message.toStdString()] { return ffi::vc_commit(path, m); },
                [self, typed, commitFailed](ve_core::expected<void, ffi::CallError> result) {
                    if (!self) return;
                    if (result.has_value()) {
                        // Text typed while the commit ran is not the committed text: it stays.
                        if (self->ui_->commitMessage() == typed) self->ui_->setCommitMessage({});
                    } else {
                        commitFailed(result.error());
                    }
                    // Refreshes after a failed commit too, so that the lists show what the
                    // repository holds now.
                    self->refreshVcs();
                });
        },
        commitFailed);
}

// Saves and then submits the edit under a title and a name. A blank message becomes "Proposed
// changes", and a missing or empty display name becomes "Guest", so neither is sent empty.
void VersionsController::submitForReview() {
    const QString trimmed = trimSpacesAndTabs(ui_->commitMessage());
    const QString title = trimmed.isEmpty() ? QStringLiteral("Proposed changes") : trimmed;
    const QString stored = displayName_ ? displayName_() : QString();
    const QString name = stored.isEmpty() ? QStringLiteral("Guest") : stored;
    const QString typed = ui_->commitMessage();
    setVcError({});
    QPointer<VersionsController> self(this);
    auto submitFailed = [self](const ffi::CallError& error) {
        // Shows the error's own message, while the commit and branch actions go through the fixed
        // phrases of vcErrorText.
        if (self) self->setVcError(QStringLiteral("Couldn't submit — ") + QString::fromStdString(error.message()));
    };
    afterSave(
        [self, title, name, typed, submitFailed] {
            self->session_->afterSaves(
                [path = self->path(), t = title.toStdString(), n = name.toStdString()] {
                    return ffi::collab_submit_edit(path, t, n);
                },
                [self, typed, submitFailed](ve_core::expected<void, ffi::CallError> result) {
                    if (!self) return;
                    if (!result.has_value()) return submitFailed(result.error());
                    if (self->ui_->commitMessage() == typed) self->ui_->setCommitMessage({});
                });
        },
        submitFailed);
}

void VersionsController::closeBranchMenus() {
    ui_->setShowBranchMenu(false);
    ui_->setShowTimelineBranch(false);
}

void VersionsController::switchBranch(const QString& branch) {
    closeBranchMenus();
    attemptSwitch(branch);
}

// Ends in one of two ways. Without changes the checkout follows at once. With changes only the
// pending switch is recorded, and nothing is checked out until commitThenSwitch or
// discardThenSwitch is called; cancelSwitch drops it.
void VersionsController::attemptSwitch(const QString& branch) {
    QPointer<VersionsController> self(this);
    auto switchFailed = [self](const ffi::CallError& error) {
        if (self) self->setVcError(QStringLiteral("Couldn't switch — ") + vcErrorText(error));
    };
    // The decision rests on the changes as they are now, edits of the last moments
    // included, not on the list as last read.
    afterSave(
        [self, branch] {
            self->session_->afterSaves([path = self->path()] { return ffi::vc_status(path); },
                                       [self, branch](std::vector<ffi::FfiChange> fresh) {
                                           if (!self) return;
                                           // Noted before the move below, after which the contents
                                           // of fresh can no longer be relied on.
                                           const bool pending = !fresh.empty();
                                           self->session_->setChanges(std::move(fresh));
                                           if (pending) self->ui_->setPendingSwitch(branch);
                                           else self->checkout(branch);
                                       });
        },
        switchFailed);
}

// Does not look at pending changes itself. Its callers have found none, have just committed them,
// or have been told to discard them, and a new caller has to settle that first.
void VersionsController::checkout(const QString& branch) {
    QPointer<VersionsController> self(this);
    session_->afterSaves([path = path(), b = branch.toStdString()] { return ffi::vc_checkout(path, b); },
                         [self](ve_core::expected<ffi::FfiTimeline, ffi::CallError> result) {
                             if (!self) return;
                             self->adopt(result, "Couldn't switch — ");
                             self->refreshVcs();
                         });
}

// Shared end of checkouts and merges: a success reloads the session with the returned timeline,
// while a failure leaves the session alone and only sets the error. The callers refresh in both
// cases.
void VersionsController::adopt(const ve_core::expected<ffi::FfiTimeline, ffi::CallError>& result,
                               const char* prefix) {
    if (result.has_value()) {
        session_->reload(*result);
    } else {
        // The prefixes contain a long dash, which is outside ASCII, so they are read as UTF-8.
        setVcError(QString::fromUtf8(prefix) + vcErrorText(result.error()));
    }
}

void VersionsController::commitThenSwitch(const QString& branch) {
    const QString trimmed = trimSpaces(ui_->commitMessage());
    const QString message = trimmed.isEmpty() ? QStringLiteral("Work in progress") : trimmed;
    const QString typed = ui_->commitMessage();
    setVcError({});
    QPointer<VersionsController> self(this);
    // A commit that did not happen leaves the work where it is: no switch, the
    // dialog stays with the reason.
    auto commitFailed = [self](const ffi::CallError& error) {
        if (self) self->setVcError(QStringLiteral("Couldn't commit — ") + vcErrorText(error));
    };
    afterSave(
        [self, branch, message, typed, commitFailed] {
            self->session_->afterSaves(
                [path = self->path(), m = message.toStdString()] { return ffi::vc_commit(path, m); },
                [self, branch, typed, commitFailed](ve_core::expected<void, ffi::CallError> result) {
                    if (!self) return;
                    if (!result.has_value()) return commitFailed(result.error());
                    if (self->ui_->commitMessage() == typed) self->ui_->setCommitMessage({});
                    // Cleared only after the commit has succeeded and before the checkout begins.
                    // If the checkout then fails, its error appears with no switch pending any
                    // more.
                    self->ui_->setPendingSwitch(std::nullopt);
                    self->checkout(branch);
                });
        },
        commitFailed);
}

// Goes straight to the checkout with neither a save nor a commit in between, as the changes are to
// be given up.
void VersionsController::discardThenSwitch(const QString& branch) {
    ui_->setPendingSwitch(std::nullopt);
    setVcError({});
    checkout(branch);
}

// Drops only the pending switch and the error; the branch, the changes and the commit message stay
// as they are.
void VersionsController::cancelSwitch() {
    ui_->setPendingSwitch(std::nullopt);
    setVcError({});
}

// The menus are closed at the start, so a refusal goes to vcError_ and not to branchError_, which
// belongs to the menus.
void VersionsController::mergeBranch(const QString& branch) {
    closeBranchMenus();
    setVcError({});
    QPointer<VersionsController> self(this);
    session_->afterSaves([path = path(), b = branch.toStdString()] { return ffi::vc_merge(path, b); },
                         [self](ve_core::expected<ffi::FfiTimeline, ffi::CallError> result) {
                             if (!self) return;
                             self->adopt(result, "Couldn't merge — ");
                             self->refreshVcs();
                         });
}

// Rules out blank names only. A name already in use passes here, and createBranch then gives the
// reason for refusing it.
bool VersionsController::canCreateBranch(const QString& name) const { return !trimSpaces(name).isEmpty(); }

void VersionsController::createBranch(const QString& name, const QString& base) {
    const QString trimmed = trimSpaces(name);
    if (trimmed.isEmpty()) return setBranchError(QStringLiteral("Enter a branch name."));
    const std::string wanted = trimmed.toStdString();
    const auto& known = ui_->branches();
    // An exact comparison with the list as last read: "Main" passes next to "main". A branch made
    // since that read is not noticed here and is left to vc_create_branch.
    if (std::find(known.begin(), known.end(), wanted) != known.end()) {
        return setBranchError(QStringLiteral("A branch named “") + trimmed + QStringLiteral("” already exists."));
    }
    QPointer<VersionsController> self(this);
    auto createFailed = [self](const ffi::CallError& error) {
        if (self) self->setBranchError(QStringLiteral("Couldn't create branch — ") + vcErrorText(error));
    };
    afterSave(
        [self, wanted, base, createFailed] {
            self->session_->afterSaves(
                [path = self->path(), wanted, b = base.toStdString()] { return ffi::vc_create_branch(path, wanted, b); },
                [self, createFailed](ve_core::expected<std::optional<ffi::FfiTimeline>, ffi::CallError> result) {
                    if (!self) return;
                    if (!result.has_value()) return createFailed(result.error());
                    // No timeline: the new branch starts from the editor's own, unsaved work
                    // included. Either way the undo steps were taken on the old branch.
                    if (result->has_value()) {
                        // The first star opens the expected, the second the optional inside it;
                        // both were checked above.
                        self->session_->reload(**result);
                    } else {
                        self->session_->model().clearUndoHistory();
                    }
                    // Reached only on success. After a failure the menus stay open with the error,
                    // and branchCreated is not emitted.
                    self->setBranchError({});
                    self->closeBranchMenus();
                    emit self->branchCreated();
                    self->refreshVcs();
                });
        },
        createFailed);
}

// The result is not looked at, because the refresh shows whatever status the request has
// afterwards. An approved request keeps its row, as isListedStatus accepts it.
void VersionsController::approvePr(const QString& id) {
    QPointer<VersionsController> self(this);
    session_->afterSaves([path = path(), i = id.toStdString()] { return ffi::vc_approve_pr(path, i); },
                         [self](ve_core::expected<void, ffi::CallError>) {
                             if (self) self->refreshVcs();
                         });
}

// Like approvePr, relies on the refresh to show the outcome: the row disappears once the status
// read back is neither "open" nor "approved".
void VersionsController::closePr(const QString& id) {
    QPointer<VersionsController> self(this);
    session_->afterSaves([path = path(), i = id.toStdString()] { return ffi::vc_close_pr(path, i); },
                         [self](ve_core::expected<void, ffi::CallError>) {
                             if (self) self->refreshVcs();
                         });
}

// A merge returns a timeline, so unlike approving or closing it goes through adopt, which reloads
// the session or reports the failure.
void VersionsController::mergePr(const QString& id) {
    setVcError({});
    QPointer<VersionsController> self(this);
    session_->afterSaves([path = path(), i = id.toStdString()] { return ffi::vc_merge_pr(path, i); },
                         [self](ve_core::expected<ffi::FfiTimeline, ffi::CallError> result) {
                             if (!self) return;
                             self->adopt(result, "Couldn't merge — ");
                             self->refreshVcs();
                         });
}

// The namespace prefix is needed, since the bare name would find this method itself. The clock is
// read at each call, so a text on display grows old until it is asked for again.
QString VersionsController::relTime(qint64 unixTime) const { return versions::relTime(unixTime); }

QString VersionsController::avatarLetter(const QString& name) const { return versions::avatarLetter(name); }

}  // namespace kestrova::versions
