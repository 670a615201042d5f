// Peers editing at random and exchanging blobs as collaborators do (random subsets,
// duplicated, out of order, some peers replaced by a document loaded from a snapshot)
// end equal: the same value and the same snapshot bytes at the same version, and every
// container stays editable after every reload.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <unordered_set>

#include "peer_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

const std::vector<ContainerID>& roots() {
    static const std::vector<ContainerID> r = {
        ContainerID::root(InternalString("m"), ContainerType::Map),
        ContainerID::root(InternalString("l"), ContainerType::List),
        ContainerID::root(InternalString("ml"), ContainerType::MovableList),
        ContainerID::root(InternalString("t"), ContainerType::Text),
    };
    return r;
}

// Every container reachable from the roots, in a fixed order.
std::vector<ContainerID> containers_of(VeskDoc& doc) {
    std::vector<ContainerID> out;
    std::unordered_set<ContainerID> seen;
    std::vector<ContainerID> stack(roots().rbegin(), roots().rend());
    while (!stack.empty()) {
        ContainerID id = stack.back();
        stack.pop_back();
        if (!seen.insert(id).second) continue;
        out.push_back(id);
        auto h = Handler::new_attached(id, doc.handle());
        if (!h.has_value()) continue;
        auto v = h->get_value();
        if (!v.has_value()) continue;
        std::vector<ContainerID> children;
        if (const VeskListValue* l = v->as_list()) {
            for (const VeskValue& x : *l->data)
                if (const ContainerID* c = x.as_container()) children.push_back(*c);
        } else if (const VeskMapValue* m = v->as_map()) {
            for (const auto& [k, x] : *m->data)
                if (const ContainerID* c = x.as_container()) children.push_back(*c);
        }
        std::sort(children.begin(), children.end(), [](const ContainerID& a, const ContainerID& b) {
            return container_id_to_bytes(a) < container_id_to_bytes(b);
        });
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return out;
}

// A new child: empty a third of the time, else with one entry.
Handler new_child(std::mt19937& rng) {
    const bool empty = rng() % 3 == 0;
    switch (rng() % 4) {
        case 0: {
            ListHandler h = ListHandler::new_detached_state();
            if (!empty) (void)h.insert(0, VeskValue(std::int64_t(rng() % 100)));
            return h.to_handler();
        }
        case 1: {
            MovableListHandler h = MovableListHandler::new_detached_state();
            if (!empty) (void)h.insert(0, VeskValue(std::int64_t(rng() % 100)));
            return h.to_handler();
        }
        case 2: {
            MapHandler h = MapHandler::new_detached_state();
            if (!empty) (void)h.insert("a", VeskValue(std::int64_t(rng() % 100)));
            return h.to_handler();
        }
        default: {
            TextHandler h = TextHandler::new_detached_state();
            if (!empty) (void)h.insert(0, "w");
            return h.to_handler();
        }
    }
}

std::string key(std::mt19937& rng) { return std::string(1, static_cast<char>('a' + rng() % 4)); }

// One random edit of `h`; `must` makes it an insertion, which every live container takes.
Result<void> edit(Handler& h, std::mt19937& rng, bool must) {
    const bool create = !must && rng() % 4 == 0;
    if (MapHandler* m = h.as<MapHandler>()) {
        if (create) return m->insert_container(key(rng), new_child(rng)).has_value() ? Result<void>{} : ve_core::unexpected(VeskError::unknown("map child"));
        if (!must && rng() % 4 == 0) return m->delete_(key(rng));
        // A required edit must not replace a child (which would delete it).
        return m->insert(must ? "r" : key(rng), VeskValue(std::int64_t(rng() % 100)));
    }
    if (ListHandler* l = h.as<ListHandler>()) {
        auto n = l->len();
        if (!n.has_value()) return ve_core::unexpected(n.error());
        if (create) {
            auto r = l->insert_container(rng() % (*n + 1), new_child(rng));
            if (!r.has_value()) return ve_core::unexpected(r.error());
            return {};
        }
        if (!must && *n > 0 && rng() % 3 == 0) return l->delete_(rng() % *n, 1);
        return l->insert(rng() % (*n + 1), VeskValue(std::int64_t(rng() % 100)));
    }
    if (MovableListHandler* ml = h.as<MovableListHandler>()) {
        auto n = ml->len();
        if (!n.has_value()) return ve_core::unexpected(n.error());
        if (create) {
            auto r = ml->insert_container(rng() % (*n + 1), new_child(rng));
            if (!r.has_value()) return ve_core::unexpected(r.error());
            return {};
        }
        if (!must && *n > 1 && rng() % 3 == 0) return ml->mov(rng() % *n, rng() % *n);
        if (!must && *n > 0 && rng() % 3 == 0) return ml->set(rng() % *n, VeskValue(std::int64_t(rng() % 100)));
        if (!must && *n > 0 && rng() % 4 == 0) return ml->delete_(rng() % *n, 1);
        return ml->insert(rng() % (*n + 1), VeskValue(std::int64_t(rng() % 100)));
    }
    if (TextHandler* t = h.as<TextHandler>()) {
        auto s = t->to_string();
        if (!s.has_value()) return ve_core::unexpected(s.error());
        const std::uint64_t n = ve_core::utf8::scalar_count(*s);
        if (!must && n > 1 && rng() % 3 == 0) return t->delete_(rng() % n, 1);
        return t->insert(rng() % (n + 1), rng() % 2 ? "é" : "xy");
    }
    return {};
}

struct Peer {
    std::unique_ptr<HandlerDoc> doc;
    VersionVector sent;
};

// Replaces the peer's document by one loaded from its snapshot, then edits every
// container it holds once.
void reload(Peer& p, std::mt19937& rng, Entropy& entropy, const std::string& where) {
    const ByteVec snapshot = snapshot_bytes(p.doc->doc);
    auto fresh = seeded_doc(entropy);
    ASSERT_TRUE(fresh->doc.import(snapshot).has_value()) << where;
    ASSERT_EQ(deep_roots(fresh->doc, roots()), deep_roots(p.doc->doc, roots())) << where;
    p.doc = std::move(fresh);
    for (const ContainerID& id : containers_of(p.doc->doc)) {
        auto h = Handler::new_attached(id, p.doc->doc.handle());
        ASSERT_TRUE(h.has_value()) << where;
        auto r = edit(*h, rng, true);
        ASSERT_TRUE(r.has_value()) << where << ": " << debug_string(id) << " refused an edit after reload: "
                                   << r.error().display();
    }
    p.doc->doc.commit();
}

void run_peers(int peers, std::uint32_t seed) {
    const std::string where = fmt::format("{} peers, seed {}", peers, seed);
    std::mt19937 rng(seed * 7919u + static_cast<std::uint32_t>(peers));
    SeededEntropy entropy(seed + 1000u * static_cast<std::uint32_t>(peers));
    std::vector<Peer> ps(static_cast<std::size_t>(peers));
    for (Peer& p : ps) p.doc = seeded_doc(entropy);
    std::vector<ByteVec> pool;
    for (int round = 0; round < 4; ++round) {
        for (Peer& p : ps) {
            for (int k = 0; k < 3; ++k) {
                // Found again each time: the edit before may have deleted a child.
                const std::vector<ContainerID> cs = containers_of(p.doc->doc);
                auto h = Handler::new_attached(cs[rng() % cs.size()], p.doc->doc.handle());
                ASSERT_TRUE(h.has_value()) << where;
                auto r = edit(*h, rng, false);
                ASSERT_TRUE(r.has_value()) << where << ": " << r.error().display();
            }
            p.doc->doc.commit();
            pool.push_back(updates_since(p.doc->doc, p.sent));
            p.sent = p.doc->doc.oplog_vv();
        }
        // Each peer takes a random subset of what was sent, in its own order, with
        // duplicates; a blob whose dependencies are missing waits.
        for (Peer& p : ps) {
            std::vector<ByteVec> take;
            for (const ByteVec& b : pool)
                if (rng() % 2) take.push_back(b);
            if (!take.empty()) take.push_back(take[rng() % take.size()]);
            std::shuffle(take.begin(), take.end(), rng);
            for (const ByteVec& b : take) {
                auto r = p.doc->doc.import(b);
                ASSERT_TRUE(r.has_value()) << where << ": " << r.error().display();
            }
        }
        for (Peer& p : ps) {
            if (rng() % 4 == 0) {
                reload(p, rng, entropy, where);
                if (::testing::Test::HasFatalFailure()) return;
                pool.push_back(updates_since(p.doc->doc, p.sent));
                p.sent = p.doc->doc.oplog_vv();
            }
        }
    }
    // Everyone ends with everything.
    for (Peer& p : ps) pool.push_back(updates_since(p.doc->doc));
    for (Peer& p : ps) {
        std::vector<ByteVec> all = pool;
        std::shuffle(all.begin(), all.end(), rng);
        for (const ByteVec& b : all) ASSERT_TRUE(p.doc->doc.import(b).has_value()) << where;
    }
    const std::string value = deep_roots(ps[0].doc->doc, roots());
    const ByteVec snapshot = snapshot_bytes(ps[0].doc->doc);
    for (std::size_t i = 1; i < ps.size(); ++i) {
        ASSERT_EQ(ps[i].doc->doc.oplog_vv(), ps[0].doc->doc.oplog_vv()) << where;
        EXPECT_EQ(deep_roots(ps[i].doc->doc, roots()), value) << where << ", peer " << i;
        // The state tables agree byte for byte; the history sections hold the same
        // changes but may cut them into blocks in the order they arrived.
        EXPECT_EQ(state_table(snapshot_bytes(ps[i].doc->doc)), state_table(snapshot)) << where << ", peer " << i;
    }
    // A blank document given the whole history at once holds the same state (its
    // history may cut the same changes into blocks differently).
    EXPECT_EQ(state_table(replayed_snapshot(ps[0].doc->doc)), state_table(snapshot)) << where;
}

TEST(Convergence, PeersReloadedFromSnapshotsConvergeWithEveryContainerEditable) {
    for (int peers : {3, 4, 5}) {
        for (std::uint32_t seed = 0; seed < 50; ++seed) {
            run_peers(peers, seed);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace vesk
