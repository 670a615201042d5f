#include "vesk/history/dag/causal_iter.hpp"

#include <algorithm>
#include <tuple>

namespace vesk {
namespace {

VeskError corruption() { return VeskError::of(VeskError::Kind::DecodeDataCorruptionError); }

bool in_span(const CounterRange& span, Counter c) noexcept { return c >= span.start && c < span.end; }

// A stable sort that takes no buffer for the few elements of a usual walk (the
// library's stable sort asks for one each time).
template <class T, class Less>
void stable_sort_small(std::vector<T>& v, Less less) {
    if (v.size() > 16) {
        std::stable_sort(v.begin(), v.end(), less);
        return;
    }
    for (std::size_t i = 1; i < v.size(); ++i) {
        for (std::size_t j = i; j > 0 && less(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
    }
}

}  // namespace

CausalIter::Waiting* CausalIter::entry(ID id) {
    auto it = std::lower_bound(pending_.begin(), pending_.end(), id,
                               [](const Waiting& w, const ID& x) { return w.id < x; });
    if (it == pending_.end() || it->id != id) return nullptr;
    return &*it;
}

CausalIter::Waiting* CausalIter::waiting(ID id) {
    Waiting* w = entry(id);
    return w != nullptr && !w->released ? w : nullptr;
}

Result<CausalIter> CausalIter::build(HistoryDag& dag, Target target) {
    CausalIter it(dag);
    for (auto i = target.begin(); i != target.end();) {
        if (i->second.start >= i->second.end) {
            i = target.erase(i);
        } else {
            ++i;
        }
    }
    it.target_ = std::move(target);

    // Room for the few runs of a usual walk at once rather than growing one by one.
    it.pending_.reserve(8);
    it.successors_.reserve(8);
    it.stack_.reserve(4);
    std::vector<ID> work;
    work.reserve(it.target_.size());
    for (const auto& [peer, span] : it.target_) work.push_back(ID{peer, span.start});
    while (!work.empty()) {
        const ID id = work.back();
        work.pop_back();
        DagNodeRef node = dag.get_node(id);
        if (!node) return ve_core::unexpected(corruption());
        std::uint64_t count = 0;
        // Only the run's first op has deps of its own; a slice starting inside the
        // node depends on the op before it, which the chain below covers.
        if (id.counter == node->cnt) {
            node->deps.for_each([&](ID dep) {
                auto t = it.target_.find(dep.peer);
                if (t == it.target_.end() || !in_span(t->second, dep.counter)) return;
                ++count;
                it.successors_.push_back(Edge{dep, id});
            });
        }
        it.pending_.push_back(Waiting{id, count, false, node});
        const CounterRange& span = it.target_.at(id.peer);
        if (node->ctr_end() < span.end) {
            work.push_back(ID{id.peer, static_cast<Counter>(node->ctr_end())});
        }
    }
    // Each run is met once (the walk goes forward per peer); should one come twice,
    // its last count holds.
    stable_sort_small(it.pending_, [](const Waiting& a, const Waiting& b) { return a.id < b.id; });
    auto last = std::unique(it.pending_.rbegin(), it.pending_.rend(),
                            [](const Waiting& a, const Waiting& b) { return a.id == b.id; });
    it.pending_.erase(it.pending_.begin(), last.base());

    // A node never comes before an earlier node of its own peer.
    std::vector<Waiting>& ids = it.pending_;
    for (std::size_t i = 1; i < ids.size(); ++i) {
        if (ids[i].id.peer != ids[i - 1].id.peer) continue;
        ++ids[i].count;
        it.successors_.push_back(Edge{ids[i - 1].id, ids[i].id});
    }
    stable_sort_small(it.successors_, [](const Edge& a, const Edge& b) { return a.dep < b.dep; });
    // The first ready ids are taken in ascending (peer, counter) order: the stack's
    // top is its last element, so push them in descending order.
    for (auto i = ids.rbegin(); i != ids.rend(); ++i) {
        if (i->count == 0) {
            i->released = true;
            it.stack_.push_back(i->id);
        }
    }
    return it;
}

Result<std::optional<CausalStep>> CausalIter::next() {
    while (!stack_.empty()) {
        const ID cand = stack_.back();
        stack_.pop_back();
        auto t = target_.find(cand.peer);
        if (t == target_.end()) return ve_core::unexpected(corruption());
        CounterRange& span = t->second;
        if (span.start >= span.end || cand.counter != span.start) continue;  // stale
        // The node met when the walk was built: meanwhile the graph may only have cut
        // it (loading a block lazily), and its whole run is as causal as its parts.
        const Waiting* known = entry(cand);
        DagNodeRef node = known != nullptr && known->node && known->node->contains(cand) ? known->node
                                                                                         : dag_->get_node(cand);
        if (!node) return ve_core::unexpected(corruption());
        const std::int64_t cnt = node->cnt;
        const std::int64_t from = std::max<std::int64_t>(std::int64_t{span.start} - cnt, 0);
        const std::int64_t to = std::min<std::int64_t>(node->ctr_end(), span.end) - cnt;
        if (to <= from) continue;

        span.start = static_cast<Counter>(std::min<std::int64_t>(span.end, cnt + to));
        if (span.start < span.end) {
            const ID rest{cand.peer, span.start};
            if (waiting(rest) == nullptr && std::find(stack_.begin(), stack_.end(), rest) == stack_.end()) {
                stack_.push_back(rest);
            }
        }
        last_visited_ = Frontiers(ID{node->peer, counter_add_saturating(node->cnt, to - 1)});

        // Unlock what waits on any op of the whole node (not only the slice).
        unlocked_scratch_.clear();
        const ID lo{node->peer, node->cnt};
        auto e = std::lower_bound(successors_.begin(), successors_.end(), lo,
                                  [](const Edge& x, const ID& id) { return x.dep < id; });
        for (; e != successors_.end() && e->dep.peer == node->peer && e->dep.counter >= node->cnt &&
               std::int64_t{e->dep.counter} < node->ctr_end();
             ++e) {
            if (e->done) continue;
            e->done = true;
            Waiting* w = waiting(e->run);
            if (w == nullptr) continue;
            if (--w->count == 0) {
                w->released = true;
                unlocked_scratch_.push_back(e->run);
            }
        }
        // Largest first onto the stack, so the smallest ends on top: the node's own
        // peer first, then the other peers by (peer, counter).
        const PeerID own = node->peer;
        std::sort(unlocked_scratch_.begin(), unlocked_scratch_.end(), [own](const ID& a, const ID& b) {
            return std::make_tuple(a.peer != own, a) > std::make_tuple(b.peer != own, b);
        });
        for (const ID& s : unlocked_scratch_) stack_.push_back(s);
        return std::optional<CausalStep>(CausalStep{std::move(node), static_cast<std::uint32_t>(from),
                                                    static_cast<std::uint32_t>(to)});
    }
    return std::optional<CausalStep>();
}

}  // namespace vesk
