/*
 * Walks commits from a tip back along first parents; merge parents are noted but not followed. One
 * walk hands each record to a callback, the other collects commit details and reports where
 * reading stopped. The strict listing is built on that second walk and turns an unreadable commit
 * into an error.
 */
#include "ve_project/version/history.hpp"

#include "ve_project/version/commit.hpp"
#include "ve_project/version/object_store.hpp"

namespace ve_project::version {

ve_core::json::Timestamp timestamp_or_epoch(std::int64_t seconds) {
    static const std::int64_t earliest = ve_core::json::Timestamp::from_civil(-262143, 1, 1, 0, 0, 0).seconds;
    static const std::int64_t latest = ve_core::json::Timestamp::from_civil(262142, 12, 31, 23, 59, 59).seconds;
    // Both bounds are inclusive; a time outside them becomes the default Timestamp instead of an
    // error.
    if (seconds < earliest || seconds > latest) return {};
    return {seconds, 0};
}

ProjectResult<void> walk_first_parents(const Repository& repo, const ObjectHash& tip,
                                       const std::function<bool(const ObjectHash&, CommitRecord&)>& visit) {
    std::optional<ObjectHash> next = tip;
    while (next) {
        auto record = read_commit(repo.objects, *next);
        if (!record.has_value()) return ve_core::unexpected(record.error());
        // Returning false ends the walk with success. The parent is read after this call, so a
        // visitor that changes it in the record redirects the walk.
        if (!visit(*next, *record)) break;
        next = record->parent;
    }
    return {};
}

ReadableHistory readable_history(const Repository& repo) {
    ReadableHistory out;
    auto tip = repo.read_branch_tip(repo.current_branch);
    if (!tip.has_value()) {
        // A branch without commits gives an empty result and no gap.
        if (tip.error().kind() != ProjectError::Kind::CommitNotFound) {
            out.gap = HistoryGap{std::nullopt, repo.reference_path(repo.current_branch), tip.error()};
        }
        return out;
    }
    std::optional<ObjectHash> next = *tip;
    while (next) {
        auto record = read_commit(repo.objects, *next);
        if (!record.has_value()) {
            // Commits gathered so far are kept: if C is readable and its parent B is not, the
            // result holds C and a gap naming B.
            out.gap = HistoryGap{*next, object_path(repo.objects, *next), record.error()};
            break;
        }
        CommitInfo info;
        info.hash = *next;
        info.message = std::move(record->message);
        info.author = std::move(record->author);
        info.time = timestamp_or_epoch(record->timestamp);
        info.parent = record->parent;
        info.is_merge = record->merge_parent.has_value();
        out.commits.push_back(std::move(info));
        next = record->parent;
    }
    return out;
}

ProjectResult<std::vector<CommitInfo>> history(const Repository& repo) {
    auto read = readable_history(repo);
    // A reference that cannot be read has no history to fail.
    if (read.gap && read.gap->commit) return ve_core::unexpected(std::move(read.gap->error));
    return std::move(read.commits);
}

}  // namespace ve_project::version
