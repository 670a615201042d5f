/*
 * Finds where a container sits and whether a root still reaches it. get_path() and is_dead() climb
 * the arena's parent links and check each against the parent's state, because a recorded parent
 * may no longer hold the child. reachable_containers() goes the other way, from the roots down
 * through container values. is_dead() stores its answers in two caches that edits elsewhere must
 * correct or clear. These lookups may decode states or load records, so they can change the store
 * even though they only answer questions.
 */
#include "vesk/document/state/paths.hpp"

#include <algorithm>
#include <array>

#include "ve_core/debug_string.hpp"
#include "ve_core/log.hpp"
#include "vesk/document/state/document_state.hpp"

namespace vesk {

namespace {

spdlog::logger& log() {
    static spdlog::logger& l = ve_core::log::logger("vesk::document");
    return l;
}

// The recorded parent, or none (a container without a recorded or resolvable parent).
std::optional<ContainerIdx> parent_of(DocArena& arena, ContainerIdx idx) {
    auto p = arena.get_parent(idx);
    if (!p.has_value()) return std::nullopt;
    return *p;
}

}  // namespace

// Position 3 prints as Position(3); keys are quoted and escaped by the debug helper.
std::string debug_string(const PathIndex& index) {
    switch (index.kind()) {
        case PathIndex::Kind::Key: {
            std::string out = "Key(";
            ve_core::append_debug_quoted(out, std::get<InternalString>(index.v).as_str());
            return out + ")";
        }
        case PathIndex::Kind::Position: return fmt::format("Position({})", std::get<std::uint64_t>(index.v));
        case PathIndex::Kind::TreeNode: break;
    }
    return "TreeNode(" + to_string(std::get<TreeID>(index.v)) + ")";
}

// Lists and movable lists give a position, maps a key. Other kinds of parent, trees among them,
// give none, and so does a parent whose state is absent or cannot be read.
std::optional<PathIndex> DocumentState::child_index_in(ContainerIdx parent, const ContainerID& child) {
    auto state = state_for_read(parent);
    if (!state.has_value() || *state == nullptr) return std::nullopt;
    ContainerState& s = **state;
    if (const auto* list = s.as<ListState>()) {
        if (auto pos = list->child_index(child)) return PathIndex::position(*pos);
        return std::nullopt;
    }
    if (const auto* list = s.as<MovableListState>()) {
        if (auto pos = list->child_index(child)) return PathIndex::position(*pos);
        return std::nullopt;
    }
    if (const auto* map = s.as<MapState>()) {
        // The key counts only while it still holds this child.
        if (!map->contains_child(child)) return std::nullopt;
        for (const auto& [key, entry] : map->entries()) {
            // An entry may exist without a value, and such an entry cannot hold the child.
            if (!entry.value.has_value()) continue;
            const std::optional<ContainerID> held = entry.value->as_container();
            if (held.has_value() && *held == child) return PathIndex::key(key);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// Steps are gathered from the container up and reversed at the root. For a map at position 2 of a
// list under key "items" of root "doc", they are collected as 2, "items", "doc" and returned as
// "doc", "items", 2. The length, 3 here, is the depth flush_recorded_diffs() sorts by. No path is
// returned if any link is broken.
std::optional<Path> DocumentState::get_path(ContainerIdx idx) {
    auto id = arena_->idx_to_id(idx);
    if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value");
    Path steps;
    // A crafted parent chain may loop: no real path is longer than the arena.
    const std::uint64_t limit = std::uint64_t{arena_->container_count()} + 1;
    for (std::uint64_t hop = 0; hop <= limit; ++hop) {
        std::optional<ContainerIdx> parent = parent_of(*arena_, idx);
        if (!parent.has_value()) {
            // Only a root may end the chain. Its step uses its own name as the key, as it has no
            // parent to be found in.
            if (id->is_root()) {
                steps.push_back(PathStep{*id, PathIndex::key(id->name())});
                std::reverse(steps.begin(), steps.end());
                return steps;
            }
            log().info("Missing parent - container is deleted");
            return std::nullopt;
        }
        auto w = store_.inner().get_wrapper_loaded(*parent);
        if (!w.has_value()) {
            log().warn("Missing in parent's children");
            return std::nullopt;
        }
        if (*w == nullptr) return std::nullopt;
        std::optional<PathIndex> index = child_index_in(*parent, *id);
        if (!index.has_value()) {
            log().warn("Missing in parent's children");
            return std::nullopt;
        }
        // The step pairs the id with its place in the parent, so it has to be stored before idx
        // and id move up.
        steps.push_back(PathStep{*id, std::move(*index)});
        idx = *parent;
        id = arena_->idx_to_id(idx);
        if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value");
    }
    return std::nullopt;
}

namespace {

// A list of container indexes that needs no heap memory for the first 16 entries.
class ChainBuffer {
public:
    void push_back(ContainerIdx idx) {
        if (size_ < inline_.size()) {
            inline_[size_++] = idx.raw();
            return;
        }
        // The 17th entry copies the 16 inline ones into the vector, which from then on holds the
        // full list in order. The inline copy is no longer read, as each() picks the vector once
        // it is not empty.
        if (spill_.empty()) spill_.assign(inline_.begin(), inline_.end());
        spill_.push_back(idx.raw());
        ++size_;
    }
    template <class F>
    void each(F&& f) const {
        const std::uint32_t* raw = spill_.empty() ? inline_.data() : spill_.data();
        for (std::size_t i = 0; i < size_; ++i) f(ContainerIdx::from_raw(raw[i]));
    }

private:
    std::array<std::uint32_t, 16> inline_{};
    std::size_t size_ = 0;
    std::vector<std::uint32_t> spill_;
};

}  // namespace

// Dead means no unbroken chain of parents leads to a root. One walk settles every container
// visited: if C lies in B and B in root A, asking about C caches all three as live, and a later
// question about another child of B stops at B. An error caches nothing.
Result<bool> DocumentState::is_dead(ContainerIdx idx) {
    if (!dead_cache_.empty() && dead_cache_.contains(idx)) return true;
    if (live_cache_.contains(idx)) return false;
    // Every op of a transaction asks this of its container; project documents nest a
    // few levels deep, so the chain walked stays in place until it grows long.
    ChainBuffer visited;
    visited.push_back(idx);
    ContainerIdx cur = idx;
    // Dead is the starting answer, so a broken link or a looping chain that uses up the hop limit
    // needs no extra handling; only reaching a root or a known live parent changes it.
    bool dead = true;
    const std::uint64_t limit = std::uint64_t{arena_->container_count()} + 1;
    for (std::uint64_t hop = 0; hop <= limit; ++hop) {
        auto id = arena_->idx_to_id(cur);
        if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value");
        std::optional<ContainerIdx> parent = parent_of(*arena_, cur);
        if (!parent.has_value()) {
            dead = !id->is_root();
            break;
        }
        auto state = state_for_read(*parent);
        if (!state.has_value()) return ve_core::unexpected(state.error());
        // This test must come before the live cache is asked: a live parent says nothing about a
        // child it no longer holds. The parent itself is not in `visited` yet, so it is not marked
        // dead along with the child.
        if (*state == nullptr || !(*state)->contains_child(*id)) break;
        // A parent known reachable ends the walk: the chain above it was walked then.
        if (live_cache_.contains(*parent)) {
            dead = false;
            break;
        }
        visited.push_back(*parent);
        cur = *parent;
    }
    if (dead) {
        visited.each([&](ContainerIdx v) {
            dead_cache_.insert_or_assign(v, true);
            live_cache_.erase(v);
        });
        return true;
    }
    visited.each([&](ContainerIdx v) {
        // The caches must stay disjoint, because the dead one is asked first.
        if (!dead_cache_.empty()) dead_cache_.erase(v);
        live_cache_.insert(v);
    });
    return false;
}

// Answers from memory where it can and reads the key-value store last. A record found there is
// registered in the arena and put in the store, so the next question finds its wrapper.
Result<bool> DocumentState::has_container(const ContainerID& id) {
    if (id.is_root()) return true;
    if (auto idx = arena_->find_idx(id)) {
        if (arena_->get_depth(*idx) != 0) return true;
        if (store_.inner().get_wrapper(*idx) != nullptr) return true;
    }
    // Once everything is loaded, the key-value store has nothing to add.
    if (store_.inner().all_loaded()) return false;
    const ByteVec key = container_id_to_bytes(id);
    Result<std::optional<SharedBytes>> found = std::optional<SharedBytes>();
    {
        // The inner block releases the lock before the record is parsed and inserted.
        auto kv = store_.inner().kv()->lock();
        found = (*kv)->get(key);
    }
    if (!found.has_value()) return ve_core::unexpected(found.error());
    if (!found->has_value()) return false;
    auto w = wrapper_from_record(id, std::move(**found));
    if (!w.has_value()) return ve_core::unexpected(w.error());
    // Registered only after the record parsed, so a bad record leaves no new index behind.
    auto idx = arena_->id_to_idx(id);
    if (!idx.has_value()) return ve_core::unexpected(idx.error());
    store_.inner().insert(*idx, std::move(*w));
    return true;
}

bool DocumentState::is_empty() {
    if (transaction_open) return false;
    if (!arena_->is_empty()) return false;
    if (store_.shallow_root_store() != nullptr) return false;
    // A blank document that wrote a snapshot keeps that snapshot's version and no record:
    // still blank, so the next snapshot it imports is taken whole.
    auto no_records = store_.inner().holds_no_records();
    // A failed check counts as not empty, so the document is not taken for blank when that is
    // uncertain.
    if (!no_records.has_value() || !*no_records) return false;
    for (const auto& [idx, w] : store_.inner().store()) {
        if (const ContainerState* s = w.state()) {
            if (!s->is_state_empty()) return false;
            continue;
        }
        // A wrapper without a decoded state must still have its bytes; having neither breaks the
        // store's own rule. Judging by size avoids decoding: 10 bytes pass as empty, 11 do not.
        if (!w.bytes().has_value()) fatal("called `Option::unwrap()` on a `None` value");
        // Short records are headers with an empty payload.
        if (w.bytes()->size() > 10) return false;
    }
    return true;
}

namespace {

// Pushes the meta map of every node of a tree's value, walking nested children.
template <class Push>
void push_tree_metas(const VeskValue& tree_value, Push& push) {
    // An explicit stack replaces recursion, so deep trees do not use up the call stack. It holds
    // pointers into `tree_value`, which must stay unchanged during the walk.
    std::vector<const VeskValue*> todo{&tree_value};
    while (!todo.empty()) {
        const VeskValue* v = todo.back();
        todo.pop_back();
        const auto* list = v->as_list();
        if (list == nullptr) continue;
        for (const VeskValue& node : *list->data) {
            const auto* m = node.as_map();
            if (m == nullptr) continue;
            if (auto it = m->data->find("meta"); it != m->data->end()) push(it->second);
            if (auto it = m->data->find("children"); it != m->data->end()) todo.push_back(&it->second);
        }
    }
}

}  // namespace

// Walks depth first from the roots, with `result` also serving as the visited set, so a container
// that refers back to an earlier one cannot loop forever.
Result<std::unordered_set<ContainerID>> DocumentState::reachable_containers() {
    auto loaded = store_.inner().load_all();
    if (!loaded.has_value()) return ve_core::unexpected(loaded.error());
    std::vector<ContainerID> stack;
    for (ContainerIdx root : arena_->root_containers()) {
        auto id = arena_->idx_to_id(root);
        if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value");
        stack.push_back(std::move(*id));
    }
    std::unordered_set<ContainerID> result;
    auto push = [&](const VeskValue& v) {
        if (const auto c = v.as_container(); c.has_value() && !result.contains(*c)) stack.push_back(*c);
    };
    while (!stack.empty()) {
        ContainerID id = std::move(stack.back());
        stack.pop_back();
        // push() filters only finished ids, so one held twice by the same parent can be on the
        // stack twice; the second copy is skipped here.
        if (result.contains(id)) continue;
        auto idx = arena_->id_to_idx(id);
        if (!idx.has_value()) return ve_core::unexpected(idx.error());
        if (ContainerWrapper* w = store_.inner().get_wrapper(*idx)) {
            auto value = w->get_value(*idx, store_.context());
            if (!value.has_value()) return ve_core::unexpected(value.error());
            // Decided by type first, because a tree's value is a list as well: the plain list
            // branch would see only node maps and miss the containers inside them.
            if (id.get_type() == ContainerType::Tree) {
                // A tree's value nests node maps: each holds its meta map and its children.
                push_tree_metas(*value, push);
            } else if (const auto* m = value->as_map()) {
                for (const auto& [k, v] : *m->data) push(v);
            } else if (const auto* l = value->as_list()) {
                for (const auto& v : *l->data) push(v);
            }
        }
        // An id without a wrapper is still reachable and belongs in the result; it just has no
        // children to follow.
        result.insert(std::move(id));
    }
    return result;
}

}  // namespace vesk
