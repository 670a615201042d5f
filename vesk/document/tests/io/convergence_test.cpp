// Peers editing every kind at random and exchanging blobs as collaborators do (random
// subsets delivered one to three times, out of order, a third held back until later,
// some peers replaced by a document loaded from a snapshot, now and then two peers
// looking at an older version) end equal: the same value and version, the same
// snapshot bytes (also after a peer's state is rebuilt from its history), every export
// mode of every peer loads to the same value, and every container stays editable
// after every reload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <unordered_set>

#include "entries/document/reachable_containers.hpp"
#include "peer_fixture.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

const std::vector<ContainerID>& roots() { return fuzz::every_kind_roots(); }

// Every container reachable from the roots, in a fixed order.
std::vector<ContainerID> containers_of(VeskDoc& doc) { return fuzz::reachable_containers(doc); }

// A new child: empty a third of the time, else with one entry.
Handler new_child(std::mt19937& rng) {
    const bool empty = rng() % 3 == 0;
    switch (rng() % 6) {
        case 4: {
            CounterHandler h = CounterHandler::new_detached_state();
            if (!empty) (void)h.increment(1.25);
            return h.to_handler();
        }
        case 5: {
            TreeHandler h = TreeHandler::new_detached_state();
            if (!empty) {
                auto n = h.create(TreeParent::root(), 0);
                if (n.has_value()) (void)h.node_meta(*n)->insert("a", VeskValue(std::int64_t(rng() % 100)));
            }
            return h.to_handler();
        }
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

// The UTF-16 offset of the scalar at `pos` in `s`.
std::uint64_t utf16_offset(const std::string& s, std::uint64_t pos) {
    std::uint64_t scalars = 0, units = 0;
    for (std::size_t i = 0; i < s.size() && scalars < pos;) {
        const auto b = static_cast<unsigned char>(s[i]);
        const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        units += len == 4 ? 2 : 1;
        ++scalars;
        i += len;
    }
    return units;
}

// Every node of a tree, alive or deleted, in a fixed order.
std::vector<TreeID> tree_nodes(const TreeHandler& t) {
    std::vector<TreeID> out;
    std::vector<TreeParent> todo{TreeParent::root(), TreeParent::deleted()};
    while (!todo.empty()) {
        const TreeParent p = todo.back();
        todo.pop_back();
        auto kids = t.children(p);
        if (!kids.has_value()) continue;
        for (TreeID id : *kids) {
            out.push_back(id);
            todo.push_back(TreeParent::node(id));
        }
    }
    return out;
}

bool is_tree_refusal(const VeskError& e) { return e.kind() == VeskError::Kind::TreeError; }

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
        if (!must && n > 1 && rng() % 3 == 0) {
            const std::uint64_t a = rng() % n;
            const std::uint64_t b = a + 1 + rng() % (n - a);
            static const char* const kStyles[] = {"bold", "link", "comment"};
            const VeskValue v = rng() % 4 == 0 ? VeskValue() : VeskValue(std::int64_t(rng() % 3));
            return t->mark(a, b, kStyles[rng() % 3], v);
        }
        const std::uint64_t at = rng() % (n + 1);
        static const char* const kWords[] = {"é", "xy", "😀", "中"};
        const char* word = kWords[rng() % 4];
        // Half the inserts count in UTF-16 units, as the editor's text fields do.
        if (rng() % 2) return t->insert(utf16_offset(*s, at), word, PositionKind::Utf16);
        return t->insert(at, word);
    }
    if (CounterHandler* c = h.as<CounterHandler>()) {
        // Whole numbers and quarters, both ways.
        const double d = rng() % 2 ? double(int(rng() % 7) - 3) : (int(rng() % 9) - 4) * 0.25;
        return c->increment(must && d == 0 ? 1.0 : d);
    }
    if (TreeHandler* t = h.as<TreeHandler>()) {
        const std::vector<TreeID> all = tree_nodes(*t);
        std::vector<TreeID> alive;
        for (TreeID id : all)
            if (t->is_deleted(id) == Result<bool>(false)) alive.push_back(id);
        const auto place = [&]() -> std::pair<TreeParent, std::size_t> {
            const TreeParent p = alive.empty() || rng() % 3 == 0 ? TreeParent::root() : TreeParent::node(alive[rng() % alive.size()]);
            auto kids = t->children(p);
            const std::size_t n = kids.has_value() ? kids->size() : 0;
            return {p, rng() % (n + 1)};
        };
        const unsigned pick = must || alive.empty() ? 0 : rng() % 8;
        if (pick <= 1) {
            auto [p, at] = place();
            auto r = t->create(p, at);
            if (!r.has_value()) return ve_core::unexpected(r.error());
            return {};
        }
        const TreeID target = alive[rng() % alive.size()];
        if (pick <= 4) {
            // Moves under any node, cycle-closing ones included: refused here, but the
            // same move made concurrently elsewhere must resolve alike on every peer.
            auto [p, at] = place();
            auto kids = t->children(p);
            const std::size_t n = kids.has_value() ? kids->size() : 0;
            const bool there = kids.has_value() && std::find(kids->begin(), kids->end(), target) != kids->end();
            auto r = t->mov(target, p, std::min(at, there ? n - 1 : n));
            if (!r.has_value() && is_tree_refusal(r.error())) return {};
            return r;
        }
        if (pick == 5) return t->delete_node(target);
        auto meta = t->node_meta(target);
        if (!meta.has_value()) return ve_core::unexpected(meta.error());
        return meta->insert(key(rng), VeskValue(std::int64_t(rng() % 100)));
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

// Whether the document's history holds every op up to `f`.
bool holds(VeskDoc& doc, const Frontiers& f) {
    const VersionVector vv = doc.oplog_vv();
    for (const ID& id : f.ids())
        if (!vv.includes(id)) return false;
    return true;
}

// Two peers that both hold an older version look at it: they show the same value
// there, and both come back to their latest version unchanged.
void compare_at_older_version(std::vector<Peer>& ps, const std::vector<Frontiers>& seen, std::mt19937& rng,
                              const std::string& where) {
    if (seen.empty()) return;
    const Frontiers& f = seen[rng() % seen.size()];
    std::vector<std::size_t> holders;
    for (std::size_t i = 0; i < ps.size(); ++i)
        if (holds(ps[i].doc->doc, f)) holders.push_back(i);
    if (holders.size() < 2) return;
    std::shuffle(holders.begin(), holders.end(), rng);
    std::string shown_there;
    for (std::size_t k = 0; k < 2; ++k) {
        VeskDoc& d = ps[holders[k]].doc->doc;
        const std::string latest = deep_roots(d, roots());
        auto r = d.checkout(f);
        ASSERT_TRUE(r.has_value()) << where << ": " << r.error().display();
        const std::string there = deep_roots(d, roots());
        if (k == 0) shown_there = there;
        else EXPECT_EQ(there, shown_there) << where << ": peers differ at an older version";
        ASSERT_TRUE(d.attach().has_value()) << where;
        EXPECT_EQ(deep_roots(d, roots()), latest) << where << ": back from an older version";
    }
}

// Whether two snapshots hold the same bytes in their state and start-state sections.
bool same_state_sections(const ByteVec& a, const ByteVec& b) {
    auto sa = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(a).subspan(kExportHeaderLen)));
    auto sb = read_snapshot_sections(SharedBytes::copy_of(ByteSpan(b).subspan(kExportHeaderLen)));
    if (!sa.has_value() || !sb.has_value()) return false;
    return sa->state_bytes == sb->state_bytes && sa->shallow_root_state_bytes == sb->shallow_root_state_bytes;
}

void run_peers(int peers, std::uint32_t seed) {
    const std::string where = fmt::format("{} peers, seed {}", peers, seed);
    std::mt19937 rng(seed * 7919u + static_cast<std::uint32_t>(peers));
    SeededEntropy entropy(seed + 1000u * static_cast<std::uint32_t>(peers));
    std::vector<Peer> ps(static_cast<std::size_t>(peers));
    for (Peer& p : ps) p.doc = seeded_doc(entropy);
    std::vector<ByteVec> pool;
    // Blobs a peer was sent but has not been given yet.
    std::vector<std::vector<ByteVec>> held(ps.size());
    std::vector<Frontiers> seen;
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<ByteVec> fresh;
        for (Peer& p : ps) {
            const int edits = 1 + static_cast<int>(rng() % 8);
            for (int k = 0; k < edits; ++k) {
                // Found again each time: the edit before may have deleted a child.
                const std::vector<ContainerID> cs = containers_of(p.doc->doc);
                auto h = Handler::new_attached(cs[rng() % cs.size()], p.doc->doc.handle());
                ASSERT_TRUE(h.has_value()) << where;
                auto r = edit(*h, rng, false);
                ASSERT_TRUE(r.has_value()) << where << ": " << r.error().display();
            }
            p.doc->doc.commit();
            seen.push_back(p.doc->doc.oplog_frontiers());
            fresh.push_back(updates_since(p.doc->doc, p.sent));
            p.sent = p.doc->doc.oplog_vv();
        }
        // Each peer is sent every new blob: a third are held back to a later round, the
        // rest arrive one to three times in its own order; blobs whose dependencies are
        // missing wait inside the document.
        for (std::size_t i = 0; i < ps.size(); ++i) {
            std::vector<ByteVec> take;
            std::vector<ByteVec> later;
            for (ByteVec& b : held[i]) (rng() % 2 ? take : later).push_back(std::move(b));
            for (const ByteVec& b : fresh) {
                if (rng() % 3 == 0) {
                    later.push_back(b);
                    continue;
                }
                const int times = 1 + static_cast<int>(rng() % 3);
                for (int t = 0; t < times; ++t) take.push_back(b);
            }
            held[i] = std::move(later);
            std::shuffle(take.begin(), take.end(), rng);
            for (const ByteVec& b : take) {
                auto r = ps[i].doc->doc.import(b);
                ASSERT_TRUE(r.has_value()) << where << ": " << r.error().display();
            }
        }
        pool.insert(pool.end(), fresh.begin(), fresh.end());
        // Now and then a peer is replaced by a late joiner loaded from its snapshot.
        for (Peer& p : ps) {
            if (rng() % 6 == 0) {
                reload(p, rng, entropy, where);
                if (::testing::Test::HasFatalFailure()) return;
                pool.push_back(updates_since(p.doc->doc, p.sent));
                p.sent = p.doc->doc.oplog_vv();
            }
        }
        if ((round + 1) % 10 == 0) {
            compare_at_older_version(ps, seen, rng, where);
            if (::testing::Test::HasFatalFailure()) return;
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
        EXPECT_EQ(ps[i].doc->doc.oplog_frontiers(), ps[0].doc->doc.oplog_frontiers()) << where;
        EXPECT_EQ(deep_roots(ps[i].doc->doc, roots()), value) << where << ", peer " << i;
        // The snapshots agree byte for byte: every stored entry of the history is
        // written alike (a change received in parts is written as its author wrote it),
        // and the sorted tables group their entries into compressed blocks by the
        // entries alone, whatever each document's own saves and reloads were. The
        // section checks come first to say where two snapshots part.
        const ByteVec other = snapshot_bytes(ps[i].doc->doc);
        EXPECT_EQ(state_table(other), state_table(snapshot)) << where << ", peer " << i;
        EXPECT_TRUE(same_state_sections(other, snapshot)) << where << ", peer " << i;
        EXPECT_EQ(history_entries(other), history_entries(snapshot)) << where << ", peer " << i;
        EXPECT_TRUE(other == snapshot) << where << ", peer " << i << ": snapshots differ";
    }
    // Every peer's snapshot, updates and shallow snapshot load to the same value.
    for (std::size_t i = 0; i < ps.size(); ++i) {
        VeskDoc& d = ps[i].doc->doc;
        for (const ExportMode& mode :
             {ExportMode::snapshot(), ExportMode::all_updates(), ExportMode::shallow_snapshot(d.oplog_frontiers())}) {
            HandlerDoc blank;
            auto r = blank.doc.import(export_or_fail(d, mode));
            ASSERT_TRUE(r.has_value()) << where << ", peer " << i << ", mode " << static_cast<int>(mode.kind) << ": "
                                       << r.error().display();
            EXPECT_EQ(deep_roots(blank.doc, roots()), value) << where << ", peer " << i << ", mode "
                                                             << static_cast<int>(mode.kind);
        }
    }
    // A blank document given the whole history at once holds the same state (its
    // history may cut the same changes into blocks differently).
    EXPECT_EQ(state_table(replayed_snapshot(ps[0].doc->doc)), state_table(snapshot)) << where;
    // A state rebuilt from the history, as after an engine stop, writes the same bytes.
    for (std::size_t i = 0; i < ps.size(); ++i) {
        rebuild_where_it_is(ps[i].doc->doc);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_TRUE(snapshot_bytes(ps[i].doc->doc) == snapshot) << where << ", peer " << i << ": differs after a rebuild";
    }
}

// Containers whose content is nothing (an empty counter, tree, list or map child, a
// counter back at zero, a root counter only looked at), alive or deleted: the author,
// a receiver and a blank replay of the history save the same state table.
TEST(Convergence, EmptyContainersSaveAlikeWhereverTheyWereMade) {
    HandlerDoc author;
    MapHandler m = author.map("m");
    auto counter = m.insert_container("c", CounterHandler::new_detached_state().to_handler());
    auto tree = m.insert_container("t", TreeHandler::new_detached_state().to_handler());
    auto zero = m.insert_container("z", CounterHandler::new_detached_state().to_handler());
    ASSERT_TRUE(counter.has_value() && tree.has_value() && zero.has_value());
    ASSERT_TRUE(m.insert_container("l", ListHandler::new_detached_state().to_handler()).has_value());
    ASSERT_TRUE(zero->as<CounterHandler>()->increment(1.25).has_value());
    ASSERT_TRUE(zero->as<CounterHandler>()->increment(-1.25).has_value());
    ASSERT_TRUE(root_handler<CounterHandler>(author.doc, "c", ContainerType::Counter).get_value().has_value());
    author.doc.commit();
    for (const bool deleted : {false, true}) {
        if (deleted) {
            for (const char* k : {"c", "t", "z"}) ASSERT_TRUE(m.delete_(k).has_value());
            author.doc.commit();
        }
        HandlerDoc receiver;
        ASSERT_TRUE(receiver.doc.import(updates_since(author.doc)).has_value());
        const std::string table = state_table(snapshot_bytes(author.doc));
        EXPECT_EQ(state_table(snapshot_bytes(receiver.doc)), table) << "deleted " << deleted;
        EXPECT_EQ(state_table(replayed_snapshot(author.doc)), table) << "deleted " << deleted;
        // Loaded without those records, each reads and edits as before.
        HandlerDoc loaded;
        ASSERT_TRUE(loaded.doc.import(snapshot_bytes(author.doc)).has_value());
        EXPECT_EQ(deep_roots(loaded.doc, roots()), deep_roots(author.doc, roots()));
        if (!deleted) {
            auto id = loaded.map("m").get_raw("z");
            ASSERT_TRUE(id.has_value() && id->has_value() && (*id)->is_container());
            auto c = Handler::new_attached(*(*id)->as_container(), loaded.doc.handle());
            ASSERT_TRUE(c.has_value());
            ASSERT_TRUE(c->as<CounterHandler>()->increment(2).has_value());
            EXPECT_EQ(c->get_value(), Result<VeskValue>(VeskValue(2.0)));
        }
    }
}

// A movable list's element set to the value it already has: the author and a peer
// that received the set (alone or with the insert) save the same record.
TEST(Convergence, SettingTheSameValueSavesAlikeWhereverItArrives) {
    HandlerDoc author;
    MovableListHandler ml = author.movable("ml");
    ASSERT_TRUE(ml.insert(0, VeskValue(std::int64_t{5})).has_value());
    author.doc.commit();
    HandlerDoc early;
    ASSERT_TRUE(early.doc.import(updates_since(author.doc)).has_value());
    const VersionVector before = author.doc.oplog_vv();
    ASSERT_TRUE(ml.set(0, VeskValue(std::int64_t{5})).has_value());
    author.doc.commit();
    ASSERT_TRUE(early.doc.import(updates_since(author.doc, before)).has_value());
    HandlerDoc late;
    ASSERT_TRUE(late.doc.import(updates_since(author.doc)).has_value());
    const std::string table = state_table(snapshot_bytes(author.doc));
    EXPECT_EQ(state_table(snapshot_bytes(early.doc)), table);
    EXPECT_EQ(state_table(snapshot_bytes(late.doc)), table);
}

// The normal run takes 50 seeds per peer count; KESTROVA_SOAK_SEEDS asks for more,
// and KESTROVA_SOAK_FIRST_SEED starts them further on, so a soak can be split.
std::uint32_t seed_setting(const char* name, std::uint32_t fallback) {
    if (const char* v = std::getenv(name)) {
        const long n = std::strtol(v, nullptr, 10);
        if (n >= 0 && n <= 0xFFFFFFFFL) return static_cast<std::uint32_t>(n);
    }
    return fallback;
}

TEST(Convergence, PeersEditingEveryKindConvergeWithEveryContainerEditable) {
    const std::uint32_t first = seed_setting("KESTROVA_SOAK_FIRST_SEED", 0);
    const std::uint32_t seeds = std::max<std::uint32_t>(seed_setting("KESTROVA_SOAK_SEEDS", 50), 1);
    for (int peers : {3, 4, 5}) {
        for (std::uint32_t seed = first; seed - first < seeds; ++seed) {
            run_peers(peers, seed);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
}  // namespace vesk
