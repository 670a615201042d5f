/*
 * Combines two kinds of state: small values that QML reads and writes as properties, and the
 * commit, branch and pull request lists, which are reachable from C++ only. The versions
 * controller holds a pointer to this object and offers its own list models to the views. The
 * setters written out here compare first, store second and emit last, so handlers see the new
 * value and an equal assignment stays silent.
 */
#pragma once
// The version-control state the editor shows. The pending changes live in the
// session, which refreshes them after saves.
#include "kestrova/ve_ffi/records.hpp"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::versions {

class VersionsUiState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("part of an editor")
    Q_PROPERTY(QString currentBranch READ currentBranch WRITE setCurrentBranch NOTIFY currentBranchChanged)
    Q_PROPERTY(QString commitMessage READ commitMessage WRITE setCommitMessage NOTIFY commitMessageChanged)
    Q_PROPERTY(bool showBranchMenu READ showBranchMenu WRITE setShowBranchMenu NOTIFY showBranchMenuChanged)
    Q_PROPERTY(bool showTimelineBranch READ showTimelineBranch WRITE setShowTimelineBranch NOTIFY showTimelineBranchChanged)
    Q_PROPERTY(QVariant pendingSwitch READ pendingSwitchValue WRITE setPendingSwitchValue NOTIFY pendingSwitchChanged)
    // "changes" or "history"
    Q_PROPERTY(QString versionsView READ versionsView WRITE setVersionsView NOTIFY versionsViewChanged)

public:
    explicit VersionsUiState(QObject* parent = nullptr) : QObject(parent) {}

    const QString& currentBranch() const { return currentBranch_; }
    void setCurrentBranch(const QString& v) {
        if (currentBranch_ == v) return;
        currentBranch_ = v;
        emit currentBranchChanged();
    }
    const QString& commitMessage() const { return commitMessage_; }
    void setCommitMessage(const QString& v) {
        if (commitMessage_ == v) return;
        commitMessage_ = v;
        emit commitMessageChanged();
    }
    bool showBranchMenu() const { return showBranchMenu_; }
    void setShowBranchMenu(bool v) {
        if (showBranchMenu_ == v) return;
        showBranchMenu_ = v;
        emit showBranchMenuChanged();
    }
    bool showTimelineBranch() const { return showTimelineBranch_; }
    // Separate from showBranchMenu: opening one menu does not close the other here, so code that
    // wants both closed must clear both flags.
    void setShowTimelineBranch(bool v) {
        if (showTimelineBranch_ == v) return;
        showTimelineBranch_ = v;
        emit showTimelineBranchChanged();
    }
    const std::optional<QString>& pendingSwitch() const { return pendingSwitch_; }
    // The comparison has to come before the move, which leaves the argument's content unspecified.
    // Replacing one waiting branch name with another emits, as does clearing it; clearing it twice
    // emits once.
    void setPendingSwitch(std::optional<QString> v) {
        if (pendingSwitch_ == v) return;
        pendingSwitch_ = std::move(v);
        emit pendingSwitchChanged();
    }
    // An absent branch becomes an invalid QVariant, which QML sees as undefined, so a view can
    // tell it from an empty name.
    QVariant pendingSwitchValue() const { return pendingSwitch_ ? QVariant(*pendingSwitch_) : QVariant(); }
    // Undefined or null from QML clears the pending switch; anything else is converted to text and
    // handed to setPendingSwitch, which does the comparing and signalling.
    void setPendingSwitchValue(const QVariant& v) { setPendingSwitch(v.isValid() && !v.isNull() ? std::optional<QString>(v.toString()) : std::nullopt); }
    const QString& versionsView() const { return versionsView_; }
    // The string is stored without checking, so callers must keep to the two values the property
    // names.
    void setVersionsView(const QString& v) {
        if (versionsView_ == v) return;
        versionsView_ = v;
        emit versionsViewChanged();
    }

    // These lists have no Q_PROPERTY, so QML cannot bind to them on this object. The getters
    // return references to the members: copy a list if it must outlast the next set call.
    const std::vector<ve_ffi::FfiCommit>& commits() const { return commits_; }
    void setCommits(std::vector<ve_ffi::FfiCommit> commits);
    const std::vector<std::string>& branches() const { return branches_; }
    void setBranches(std::vector<std::string> branches);
    const std::vector<ve_ffi::FfiPullRequest>& prs() const { return prs_; }
    void setPrs(std::vector<ve_ffi::FfiPullRequest> prs);

signals:
    void currentBranchChanged();
    void commitMessageChanged();
    void showBranchMenuChanged();
    void showTimelineBranchChanged();
    void pendingSwitchChanged();
    void versionsViewChanged();
    void commitsChanged();
    void branchesChanged();
    void prsChanged();

private:
    // Starts as a real name, not empty. Setting "main" on a fresh object therefore equals the
    // stored value and emits nothing, so listeners must read the initial value themselves instead
    // of waiting for a signal.
    QString currentBranch_ = QStringLiteral("main");
    QString commitMessage_{};
    bool showBranchMenu_ = false;
    bool showTimelineBranch_ = false;
    std::optional<QString> pendingSwitch_;
    QString versionsView_ = QStringLiteral("changes");
    std::vector<ve_ffi::FfiCommit> commits_;
    std::vector<std::string> branches_;
    std::vector<ve_ffi::FfiPullRequest> prs_;
};

}  // namespace kestrova::versions
