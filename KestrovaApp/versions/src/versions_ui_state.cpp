/*
 * Keeps the lists the versions views read: each setter moves the new list in before it emits, so
 * slots see the new data, even when nothing differs.
 */
#include "versions/versions_ui_state.hpp"

namespace kestrova::versions {

void VersionsUiState::setCommits(std::vector<ve_ffi::FfiCommit> commits) {
    commits_ = std::move(commits);
    emit commitsChanged();
}

void VersionsUiState::setBranches(std::vector<std::string> branches) {
    branches_ = std::move(branches);
    emit branchesChanged();
}

void VersionsUiState::setPrs(std::vector<ve_ffi::FfiPullRequest> prs) {
    prs_ = std::move(prs);
    emit prsChanged();
}

}  // namespace kestrova::versions
