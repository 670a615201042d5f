#pragma once
// The Versions tab of one editor: pending changes and the commit composer, the
// history with pull requests, the branch menu and the guarded switch between
// branches. Every engine call runs on the session's save worker behind the saves
// queued so far; its result comes back to the main thread, and every action ends
// by reading the whole version-control state again.
#include "kestrova/ve_ffi/call_error.hpp"
#include "kestrova/ve_ffi/records.hpp"
#include "versions/change_counts.hpp"
#include "versions/row_list_model.hpp"
#include "versions/versions_ui_state.hpp"
#include "ve_core/expected.hpp"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kestrova::editor_model {
class EditorModel;
class EditorSession;
}  // namespace kestrova::editor_model

namespace kestrova::versions {

class VersionsController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the editor")
    Q_PROPERTY(kestrova::versions::VersionsUiState* ui READ ui CONSTANT)
    // The last failed action in words ("Couldn't commit — please try again."); empty
    // once the next commit starts or the message is edited.
    Q_PROPERTY(QString vcError READ vcError NOTIFY vcErrorChanged)
    // The branch menu's last refusal or failure; empty after a creation succeeds.
    Q_PROPERTY(QString branchError READ branchError NOTIFY branchErrorChanged)
    Q_PROPERTY(QObject* changes READ changesModel CONSTANT)
    Q_PROPERTY(QObject* commits READ commitsModel CONSTANT)
    Q_PROPERTY(QObject* branches READ branchesModel CONSTANT)
    // The requests still to decide: "open" and "approved" ones, in the engine's order.
    Q_PROPERTY(QObject* prs READ prsModel CONSTANT)
    Q_PROPERTY(int changeCount READ changeCount NOTIFY changesChanged)
    Q_PROPERTY(int addedCount READ addedCount NOTIFY changesChanged)
    Q_PROPERTY(int removedCount READ removedCount NOTIFY changesChanged)
    Q_PROPERTY(int modifiedCount READ modifiedCount NOTIFY changesChanged)
    Q_PROPERTY(bool canCommit READ canCommit NOTIFY commitStateChanged)
    Q_PROPERTY(QString commitLabel READ commitLabel NOTIFY commitStateChanged)
    // This copy joined someone else's session: it may submit its timeline for review.
    Q_PROPERTY(bool canSubmitForReview READ canSubmitForReview NOTIFY collabChanged)
    // This copy hosts a session: pull requests offer their actions.
    Q_PROPERTY(bool isHost READ isHost NOTIFY collabChanged)

public:
    struct Services {
        editor_model::EditorSession* session = nullptr;
        editor_model::EditorModel* model = nullptr;
        VersionsUiState* ui = nullptr;
        // The collaboration session as last polled; none outside a session.
        std::function<std::optional<ve_ffi::FfiCollabInfo>()> collabState;
        // The name peers see, as stored.
        std::function<QString()> displayName;
    };

    explicit VersionsController(Services services, QObject* parent = nullptr);

    VersionsUiState* ui() const { return ui_; }
    const QString& vcError() const { return vcError_; }
    const QString& branchError() const { return branchError_; }
    QObject* changesModel() { return &changes_; }
    QObject* commitsModel() { return &commits_; }
    QObject* branchesModel() { return &branches_; }
    QObject* prsModel() { return &prs_; }
    int changeCount() const { return counts_.total; }
    int addedCount() const { return counts_.added; }
    int removedCount() const { return counts_.removed; }
    int modifiedCount() const { return counts_.modified; }
    bool canCommit() const;
    QString commitLabel() const;
    bool canSubmitForReview() const;
    bool isHost() const;
    // Version-control reads still queued or running.
    int refreshesQueued() const { return refreshesQueued_; }

    // Reads branches, the current branch, history, pending changes and pull requests
    // behind the queued saves and shows them together.
    Q_INVOKABLE void refreshVcs();
    // The collaboration poll's pull-request read; skipped while a full read is queued.
    Q_INVOKABLE void refreshPrs();
    Q_INVOKABLE void commitAction();
    Q_INVOKABLE void submitForReview();
    // A branch row was chosen: both menus close, then the guarded switch.
    Q_INVOKABLE void switchBranch(const QString& branch);
    // Saves, reads the pending changes afresh, then switches at once or asks first.
    Q_INVOKABLE void attemptSwitch(const QString& branch);
    Q_INVOKABLE void commitThenSwitch(const QString& branch);
    Q_INVOKABLE void discardThenSwitch(const QString& branch);
    Q_INVOKABLE void cancelSwitch();
    // Merges `branch` into the current one and adopts the merged timeline.
    Q_INVOKABLE void mergeBranch(const QString& branch);
    // Refusals show at once in branchError; the engine's answer comes later.
    Q_INVOKABLE void createBranch(const QString& name, const QString& base);
    // Whether the create button may be pressed for this name.
    Q_INVOKABLE bool canCreateBranch(const QString& name) const;
    Q_INVOKABLE void closeBranchMenus();
    Q_INVOKABLE void approvePr(const QString& id);
    Q_INVOKABLE void closePr(const QString& id);
    Q_INVOKABLE void mergePr(const QString& id);

    Q_INVOKABLE QString relTime(qint64 unixTime) const;
    Q_INVOKABLE QString avatarLetter(const QString& name) const;

public slots:
    // The collaboration state changed: the review button and PR actions follow it.
    void collabStateChanged() { emit collabChanged(); }

signals:
    void vcErrorChanged();
    void branchErrorChanged();
    void changesChanged();
    void commitStateChanged();
    void collabChanged();
    // A branch was created: the menus empty their name fields.
    void branchCreated();

private:
    struct Snapshot;
    using Failure = std::optional<ve_ffi::CallError>;

    void setVcError(QString text);
    void setBranchError(QString text);
    void applySnapshot(Snapshot snapshot);
    void onChangesChanged();
    void rebuildCommits();
    void rebuildBranches();
    void rebuildPrs();
    // The queued saves first; `then` runs on the main thread once they succeeded,
    // `failed` with the save's error otherwise.
    void afterSave(std::function<void()> then, std::function<void(const ve_ffi::CallError&)> failed);
    // Checks out `branch`, adopts its timeline or shows why not, then refreshes.
    void checkout(const QString& branch);
    // Adopts a returned timeline, or shows `prefix` and the failure's words.
    void adopt(const ve_core::expected<ve_ffi::FfiTimeline, ve_ffi::CallError>& result, const char* prefix);
    std::string path() const;

    editor_model::EditorSession* session_;
    editor_model::EditorModel* model_;
    VersionsUiState* ui_;
    std::function<std::optional<ve_ffi::FfiCollabInfo>()> collabState_;
    std::function<QString()> displayName_;

    RowListModel changes_;
    RowListModel commits_;
    RowListModel branches_;
    RowListModel prs_;
    // The requests the list shows, in the engine's order.
    std::vector<ve_ffi::FfiPullRequest> listedPrs_;
    ChangeCounts counts_;
    QString vcError_;
    QString branchError_;
    int refreshesQueued_ = 0;
};

}  // namespace kestrova::versions
