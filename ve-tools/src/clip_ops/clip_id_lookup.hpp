#pragma once
// Finding the first clip with each of many ids. One scan per id costs
// clips × ids; with more than a handful of ids one pass over the list answers
// them all, and gives the same clip for every id as the scans would.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ve_tools::clip_ops {

template <class Clip>
class FirstClipById {
public:
    // `ids` are the ids that will be asked for; they and `clips` must outlive
    // the lookup, and `clips` must not change while it is used.
    FirstClipById(std::vector<Clip>& clips, const std::vector<std::string_view>& ids) : clips_(clips) {
        if (ids.size() <= scan_limit) return;
        indexed_ = true;
        first_.reserve(ids.size());
        for (std::string_view id : ids) first_.emplace(id, nullptr);
        for (Clip& c : clips_) {
            auto it = first_.find(c.id);
            if (it != first_.end() && it->second == nullptr) it->second = &c;
        }
    }

    Clip* find(std::string_view id) const {
        if (indexed_) {
            auto it = first_.find(id);
            return it == first_.end() ? nullptr : it->second;
        }
        for (Clip& c : clips_) {
            if (c.id == id) return &c;
        }
        return nullptr;
    }

private:
    static constexpr std::size_t scan_limit = 4;
    std::vector<Clip>& clips_;
    bool indexed_ = false;
    std::unordered_map<std::string_view, Clip*> first_;
};

// Membership of a clip id among many, for removing clips in one pass.
class ClipIdSet {
public:
    // `ids` must outlive the set.
    explicit ClipIdSet(const std::vector<std::string_view>& ids) : ids_(ids) {
        if (ids.size() <= 4) return;
        indexed_ = true;
        set_.insert(ids.begin(), ids.end());
    }

    bool contains(std::string_view id) const {
        if (indexed_) return set_.contains(id);
        for (std::string_view wanted : ids_) {
            if (wanted == id) return true;
        }
        return false;
    }

    bool empty() const { return ids_.empty(); }

private:
    const std::vector<std::string_view>& ids_;
    bool indexed_ = false;
    std::unordered_set<std::string_view> set_;
};

}  // namespace ve_tools::clip_ops
