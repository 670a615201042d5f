#include "vesk/history/version/version_vector.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vesk {
namespace {

using Spans = std::map<PeerID, CounterRange>;

TEST(VersionVector, DiffReportsWhatEachSideLacks) {
    VersionVector a({{1, 5}});
    VersionVector b({{1, 3}, {2, 2}});
    auto d = a.diff(b);
    EXPECT_EQ(d.first, (Spans{{1, CounterRange{3, 5}}}));
    EXPECT_EQ(d.second, (Spans{{2, CounterRange{0, 2}}}));

    auto same = a.diff(a);
    EXPECT_TRUE(same.first.empty());
    EXPECT_TRUE(same.second.empty());

    // A peer absent from one side with counter 0 still gives an (empty) span.
    VersionVector zero({{7, 0}});
    auto z = zero.diff(VersionVector());
    EXPECT_EQ(z.first, (Spans{{7, CounterRange{0, 0}}}));
}

TEST(VersionVector, RaiseToAndIncludes) {
    VersionVector v;
    v.raise_to(3, 0);
    EXPECT_TRUE(v.empty());
    v.raise_to(3, 4);
    v.raise_to(3, 2);
    EXPECT_EQ(v.get(3), 4);
    EXPECT_TRUE(v.includes(ID{3, 3}));
    EXPECT_FALSE(v.includes(ID{3, 4}));
    // An absent peer includes nothing of its own, but a negative counter lies below 0.
    EXPECT_FALSE(v.includes(ID{9, 0}));
    EXPECT_TRUE(v.includes(ID{9, -1}));
    v.extend(IdSpan{5, CounterRange{2, 9}});
    EXPECT_EQ(v.get(5), 9);
    EXPECT_EQ(v.sum(), 13);
}

TEST(VersionVector, LookupsMatchAMapAtEverySize) {
    // Sizes on both sides of the switch from a scan to a binary search, peers written
    // in a scattered order; every read and every entry against an ordered map.
    for (std::size_t n : {0u, 1u, 3u, 8u, 9u, 17u}) {
        VersionVector v;
        std::map<PeerID, Counter> model;
        for (std::size_t i = 0; i < n; ++i) {
            const PeerID p = (i * 7 + 3) % 23 * 10;
            v.set(p, static_cast<Counter>(i + 1));
            model[p] = static_cast<Counter>(i + 1);
            v.raise_to(p + 5, static_cast<Counter>(i + 2));
            model[p + 5] = std::max(model[p + 5], static_cast<Counter>(i + 2));
            v.raise_to(p, 1);
        }
        for (PeerID p = 0; p < 240; ++p) {
            auto it = model.find(p);
            EXPECT_EQ(v.get(p), it == model.end() ? 0 : it->second) << n << " peer " << p;
        }
        EXPECT_EQ(v.entries(), (VersionVector::Map(model.begin(), model.end()))) << n;
    }
}

TEST(VersionVector, CompareReadsAbsentPeersAsZero) {
    VersionVector a({{1, 2}});
    VersionVector b({{1, 2}, {2, 0}});
    EXPECT_EQ(a.compare(b), VersionOrdering::Equal);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.compare(VersionVector({{1, 3}})), VersionOrdering::Less);
    EXPECT_EQ(VersionVector({{1, 3}}).compare(a), VersionOrdering::Greater);
    EXPECT_EQ(a.compare(VersionVector({{2, 1}})), VersionOrdering::Concurrent);
}

std::set<std::tuple<PeerID, Counter, Counter>> collect(MissingSpans spans) {
    std::set<std::tuple<PeerID, Counter, Counter>> out;
    while (auto s = spans.next()) out.emplace(s->peer, s->counter.start, s->counter.end);
    // Asked again after the end, it keeps reporting the end.
    EXPECT_FALSE(spans.next().has_value());
    EXPECT_FALSE(spans.next().has_value());
    return out;
}

TEST(VersionVector, MissingSpansYieldWhatBLacks) {
    VersionVector a({{1, 5}, {2, 3}});
    VersionVector b({{1, 2}, {3, 9}});
    EXPECT_EQ(collect(a.missing_spans(b)), (std::set<std::tuple<PeerID, Counter, Counter>>{{1, 2, 5}, {2, 0, 3}}));
    EXPECT_TRUE(collect(VersionVector().missing_spans(b)).empty());
    VersionVector with_zero({{1, 4}, {2, 0}});
    EXPECT_EQ(collect(with_zero.missing_spans(VersionVector())),
              (std::set<std::tuple<PeerID, Counter, Counter>>{{1, 0, 4}}));
    EXPECT_TRUE(collect(a.missing_spans(a)).empty());
    EXPECT_TRUE(collect(a.missing_spans(VersionVector({{1, 9}, {2, 9}, {4, 1}}))).empty());
}

TEST(VersionVector, EncodingIsSortedAndDecodingKeepsTheLaterPeer) {
    VersionVector a;
    a.set(2, 1);
    a.set(1, 7);
    VersionVector b;
    b.set(1, 7);
    b.set(2, 1);
    EXPECT_EQ(a.encode(), b.encode());
    EXPECT_EQ(a.encode(), (ByteVec{0x02, 0x01, 0x0E, 0x02, 0x02}));

    auto back = VersionVector::decode(a.encode());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, a);

    ByteVec repeated{0x02, 0x01, 0x02, 0x01, 0x08};
    auto r = VersionVector::decode(repeated);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->get(1), 4);

    EXPECT_FALSE(VersionVector::decode(ByteVec{0x03, 0x01}).has_value());
    EXPECT_FALSE(VersionVector::decode(ByteVec{}).has_value());
}

TEST(SharedVersionVector, CopiesNeverSeeLaterUpdates) {
    VersionVector base;
    for (PeerID p = 0; p < 200; ++p) base.set(p * 0x9E3779B97F4A7C15ull, static_cast<Counter>(p));
    auto shared = SharedVersionVector::from(base);
    EXPECT_EQ(shared.size(), 200u);
    EXPECT_EQ(shared.to_version_vector(), base);

    SharedVersionVector copy = shared;
    VersionVector bump({{0, 50}, {12345, 3}});
    shared.merge(bump);
    EXPECT_EQ(shared.get(0), 50);
    EXPECT_EQ(shared.get(12345), 3);
    EXPECT_EQ(copy.get(0), 0);
    EXPECT_EQ(copy.get(12345), 0);
    EXPECT_EQ(copy.to_version_vector(), base);

    // Merging the shared form into a plain vector.
    VersionVector plain = base;
    plain.merge(shared);
    EXPECT_EQ(plain.get(12345), 3);

    copy.raise_to(777, 0);
    EXPECT_EQ(copy.size(), 200u);
}

// Raising many entries at once copies each shared trie node once; it must read as
// raising them one by one, over empty, small and deep tries, with new peers, peers
// raised, peers left (a lower or zero counter) and peers whose hashes share chunks.
TEST(SharedVersionVector, RaisingManyAtOnceEqualsOneByOne) {
    for (const PeerID base_n : {0u, 1u, 3u, 40u, 600u}) {
        for (const PeerID add_n : {1u, 2u, 5u, 9u, 64u, 700u}) {
            VersionVector base;
            for (PeerID p = 0; p < base_n; ++p) base.set(p * 0x9E3779B97F4A7C15ull + 1, static_cast<Counter>(p % 13 + 1));
            const auto shared = SharedVersionVector::from(base);
            std::vector<std::pair<PeerID, Counter>> raises;
            for (PeerID p = 0; p < add_n; ++p) {
                // Every other one a held peer (raised, lowered or kept), the rest new.
                const PeerID peer = p % 2 == 0 && p / 2 < base_n ? (p / 2) * 0x9E3779B97F4A7C15ull + 1 : p * 7919 + 5;
                raises.emplace_back(peer, static_cast<Counter>((p * 37) % 15));
            }
            SharedVersionVector batched = shared;
            batched.raise_all(raises);
            SharedVersionVector single = shared;
            for (const auto& [peer, c] : raises) single.raise_to(peer, c);
            EXPECT_EQ(batched.to_version_vector(), single.to_version_vector()) << base_n << " + " << add_n;
            EXPECT_EQ(batched.size(), single.size()) << base_n << " + " << add_n;
            std::set<PeerID> seen;
            batched.for_each([&](PeerID p, Counter) { EXPECT_TRUE(seen.insert(p).second) << "a peer held twice"; });
            EXPECT_EQ(seen.size(), batched.size());
            for (const auto& [peer, c] : raises) EXPECT_EQ(batched.get(peer), single.get(peer));
            EXPECT_EQ(shared.to_version_vector(), base) << "the raise showed through a copy";
        }
    }
}

}  // namespace
}  // namespace vesk
