#include "ve_project/version/history.hpp"

#include "ve_project/version/commit.hpp"

namespace ve_project::version {

ve_core::json::Timestamp timestamp_or_epoch(std::int64_t seconds) {
    static const std::int64_t earliest = ve_core::json::Timestamp::from_civil(-262143, 1, 1, 0, 0, 0).seconds;
    static const std::int64_t latest = ve_core::json::Timestamp::from_civil(262142, 12, 31, 23, 59, 59).seconds;
    if (seconds < earliest || seconds > latest) return {};
    return {seconds, 0};
}

ProjectResult<void> walk_first_parents(const Repository& repo, const ObjectHash& tip,
                                       const std::function<bool(const ObjectHash&, CommitRecord&)>& visit) {
    std::optional<ObjectHash> next = tip;
    while (next) {
        auto record = read_commit(repo.objects, *next);
        if (!record.has_value()) return ve_core::unexpected(record.error());
        if (!visit(*next, *record)) break;
        next = record->parent;
    }
    return {};
}

ProjectResult<std::vector<CommitInfo>> history(const Repository& repo) {
    std::vector<CommitInfo> out;
    auto tip = repo.read_branch_tip(repo.current_branch);
    if (!tip.has_value()) return out;
    auto walked = walk_first_parents(repo, *tip, [&](const ObjectHash& hash, CommitRecord& record) {
        CommitInfo info;
        info.hash = hash;
        info.message = std::move(record.message);
        info.author = std::move(record.author);
        info.time = timestamp_or_epoch(record.timestamp);
        info.parent = record.parent;
        info.is_merge = record.merge_parent.has_value();
        out.push_back(std::move(info));
        return true;
    });
    if (!walked.has_value()) return ve_core::unexpected(walked.error());
    return out;
}

}  // namespace ve_project::version
