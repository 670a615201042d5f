/*
 * Keeps one timeline snapshot per project session in a process-wide list guarded by a single
 * mutex. remember_merge_base stores or replaces a session's snapshot, and merge_base_of hands out
 * a shared pointer to it, which stays valid after a later replacement. Sessions are held weakly,
 * so an entry does not keep one alive.
 */
#include "ve_ffi/merge_base.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace ve_ffi {
namespace {

struct MergeBaseEntry {
    std::weak_ptr<ve_project::ProjectSession> session;
    std::shared_ptr<const FfiTimeline> base;
};

// Beside the session registry, whose lock callers may hold; this one is taken last.
struct MergeBases {
    std::mutex mutex;
    std::vector<MergeBaseEntry> entries;
};

MergeBases& merge_bases() {
    static MergeBases bases;
    return bases;
}

bool same_session(const std::weak_ptr<ve_project::ProjectSession>& entry,
                  const std::shared_ptr<ve_project::ProjectSession>& session) {
    // Neither side ordering before the other means both share one control block. This needs no
    // lock() on the weak pointer, and an expired entry cannot match a new session placed at the
    // same address.
    return !entry.owner_before(session) && !session.owner_before(entry);
}

}  // namespace

void remember_merge_base(const std::shared_ptr<ve_project::ProjectSession>& session, FfiTimeline timeline) {
    if (!session) return;
    auto base = std::make_shared<const FfiTimeline>(std::move(timeline));
    MergeBases& bases = merge_bases();
    std::lock_guard lock(bases.mutex);
    std::erase_if(bases.entries, [](const MergeBaseEntry& e) { return e.session.expired(); });
    for (auto& e : bases.entries) {
        if (same_session(e.session, session)) {
            e.base = std::move(base);
            return;
        }
    }
    bases.entries.push_back(MergeBaseEntry{session, std::move(base)});
}

std::shared_ptr<const FfiTimeline> merge_base_of(const std::shared_ptr<ve_project::ProjectSession>& session) {
    if (!session) return nullptr;
    MergeBases& bases = merge_bases();
    std::lock_guard lock(bases.mutex);
    for (const auto& e : bases.entries) {
        if (same_session(e.session, session)) return e.base;
    }
    return nullptr;
}

}  // namespace ve_ffi
