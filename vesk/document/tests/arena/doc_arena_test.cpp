/*
 * Exercises DocArena, which hands out dense indexes for container ids, stores values and text in
 * append-only position ranges, and can be cut back to an earlier checkpoint. Each test builds its
 * own arenas, so no state passes between tests and their order does not matter. The usual path is
 * to register or allocate, read back through the returned index, range or slice, then check that a
 * refused or rolled-back call left nothing behind. Two kinds of failure are kept apart: bad
 * references come back as corruption errors, a full table as an Unknown error, while misuse by the
 * caller throws FatalError.
 */
#include "vesk/document/arena/doc_arena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

// Roots are identified by name and type, so they need no peer or counter; the type defaults to
// Map.
ContainerID root(const char* name, ContainerType t = ContainerType::Map) { return ContainerID::root(InternalString(name), t); }
// The peer is fixed at 7, so two calls with the same counter and type build equal ids, which the
// lookups below depend on.
ContainerID normal(Counter c, ContainerType t = ContainerType::List) { return ContainerID::normal(7, c, t); }

// Tells an error about bad references or input from the Unknown kind that a full table returns;
// the tests below check for one or the other.
bool is_corruption(const VeskError& e) { return e.kind() == VeskError::Kind::DecodeDataCorruptionError; }

TEST(DocArenaContainers, RegisteringTwiceGivesOneIndex) {
    DocArena arena;
    auto a = arena.id_to_idx(normal(1));
    auto b = arena.id_to_idx(normal(1));
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(arena.container_count(), 1u);
    // find_idx is a pure lookup: asking for an id that was not registered yields nothing and does
    // not add it, so the count is still 1 afterwards.
    EXPECT_EQ(arena.find_idx(normal(1)), *a);
    EXPECT_FALSE(arena.find_idx(normal(2)).has_value());
    EXPECT_EQ(arena.container_count(), 1u);
}

TEST(DocArenaContainers, RootsChildrenAndDepths) {
    DocArena arena;
    ContainerIdx r = *arena.id_to_idx(root("project"));
    EXPECT_EQ(r.to_index(), 0u);
    // Depth counts from 1 at a root, which leaves 0 free to mean that the depth is not known.
    EXPECT_EQ(arena.get_depth(r), 1);
    // The result has two layers: the outer one says whether the parent could be determined, the
    // inner one is empty for a root. "No parent" is therefore a successful answer, not an error.
    EXPECT_EQ(*arena.get_parent(r), std::nullopt);
    EXPECT_EQ(arena.root_containers(), std::vector<ContainerIdx>{r});

    ContainerIdx child = *arena.id_to_idx(normal(3));
    // A normal container gets no parent from registration alone, so its depth is 0 until
    // set_parent links it.
    EXPECT_EQ(arena.get_depth(child), 0);
    arena.set_parent(child, r);
    EXPECT_EQ(arena.get_depth(child), 2);
    EXPECT_EQ(*arena.get_parent(child), r);

    // A parent of unknown depth leaves the child unknown.
    ContainerIdx orphan = *arena.id_to_idx(normal(4));
    ContainerIdx under = *arena.id_to_idx(normal(5));
    arena.set_parent(under, orphan);
    EXPECT_EQ(arena.get_depth(under), 0);
    // Once the chain reaches a root, every depth follows.
    arena.set_parent(orphan, child);
    // The chain is now project (1), child (2), orphan (3), under (4). The depth of under was
    // already asked for while unknown, so that earlier 0 must not stick as a final answer.
    EXPECT_EQ(arena.get_depth(under), 4);
    EXPECT_EQ(arena.root_containers().size(), 1u);
}

// A root has no parent by definition, so the arena must answer from the id itself; the counter
// proves that the callback is not run even though one is installed.
TEST(DocArenaContainers, RootParentNeverAsksTheResolver) {
    DocArena arena;
    int asked = 0;
    arena.set_parent_resolver([&](const ContainerID&) {
        ++asked;
        return std::optional<ContainerID>{};
    });
    ContainerIdx r = *arena.id_to_idx(root("doc"));
    EXPECT_EQ(*arena.get_parent(r), std::nullopt);
    EXPECT_EQ(asked, 0);
}

TEST(DocArenaContainers, ResolverFillsParentsAndDepths) {
    DocArena arena;
    // Describes the chain normal(2) under normal(1) under the root "doc"; an empty result would
    // mean that the resolver does not know the parent.
    arena.set_parent_resolver([](const ContainerID& id) -> std::optional<ContainerID> {
        if (id == normal(2)) return normal(1);
        if (id == normal(1)) return root("doc");
        return std::nullopt;
    });
    ContainerIdx c2 = *arena.id_to_idx(normal(2));
    // Only normal(2) was registered by hand. Asking for its depth walks up through the resolver,
    // giving 1 for the root, 2 for normal(1) and 3 here.
    EXPECT_EQ(arena.get_depth(c2), 3);
    auto parent = arena.get_parent(c2);
    ASSERT_TRUE(parent.has_value());
    // The parent is returned as an index that maps back to normal(1), so ancestors found through
    // the resolver are registered along the way.
    EXPECT_EQ(arena.idx_to_id(**parent), normal(1));
}

// With no resolver, and with one that finds nothing, get_parent returns an error instead of an
// empty parent, because an empty parent would claim that the container is a root. get_depth has no
// error channel and reports 0.
TEST(DocArenaContainers, UnresolvableParentIsAnErrorValue) {
    DocArena arena;
    ContainerIdx c = *arena.id_to_idx(normal(9));
    auto p = arena.get_parent(c);
    ASSERT_FALSE(p.has_value());
    EXPECT_TRUE(is_corruption(p.error()));
    EXPECT_EQ(arena.get_depth(c), 0);
    arena.set_parent_resolver([](const ContainerID&) { return std::optional<ContainerID>{}; });
    EXPECT_FALSE(arena.get_parent(c).has_value());
}

// Two containers naming each other never reach a root, so the walk has to notice the loop and
// stop; the depth stays 0 whichever end it starts from.
TEST(DocArenaContainers, ParentCyclesEndWithoutADepth) {
    DocArena arena;
    ContainerIdx a = *arena.id_to_idx(normal(1));
    ContainerIdx b = *arena.id_to_idx(normal(2));
    arena.set_parent(a, b);
    arena.set_parent(b, a);
    EXPECT_EQ(arena.get_depth(a), 0);
    EXPECT_EQ(arena.get_depth(b), 0);
}

TEST(DocArenaContainers, IndexCarriesTheKind) {
    DocArena arena;
    ContainerIdx u9 = *arena.id_to_idx(ContainerID::normal(1, 0, ContainerType::unknown(9)));
    // The top bit marks a kind the program does not know, and the four bits from bit 27 up carry
    // the kind number.
    EXPECT_NE(u9.raw() & 0x80000000u, 0u);
    EXPECT_EQ((u9.raw() >> 27) & 0xF, 9u);
    ContainerIdx u20 = *arena.id_to_idx(ContainerID::normal(1, 1, ContainerType::unknown(20)));
    // Four bits cannot hold 20: 20 & 0xF is 4. The index alone is therefore not enough to recover
    // such a kind, and the full type has to be read from the stored id, as the next check does.
    EXPECT_EQ((u20.raw() >> 27) & 0xF, 4u);
    EXPECT_EQ(arena.idx_to_id(u20)->get_type(), ContainerType::unknown(20));
    ContainerIdx text = *arena.id_to_idx(root("t", ContainerType::Text));
    EXPECT_EQ(text.get_type(), ContainerType::Text);
    // Only three containers exist, so a well-formed index of 99 must give an empty result instead
    // of reading past the table.
    EXPECT_FALSE(arena.idx_to_id(ContainerIdx::from_index_and_type(99, ContainerType::Map)).has_value());
}

TEST(DocArenaContainers, RegistrationStopsAtTheContainerLimit) {
    DocArena arena;
    // Shifts the numbering so that the limit is reached with a handful of ids. The next three take
    // kMaxContainers - 3, - 2 and - 1, the last usable index, and the fourth has none left.
    arena.set_index_base_for_test(DocArena::kMaxContainers - 3, 0);
    const std::vector<ContainerID> ids = {normal(1, ContainerType::Text), normal(2, ContainerType::unknown(13)),
                                          normal(3, ContainerType::Counter)};
    std::vector<ContainerIdx> idxs;
    for (const ContainerID& id : ids) idxs.push_back(*arena.id_to_idx(id));
    EXPECT_EQ(idxs.back().to_index(), DocArena::kMaxContainers - 1);
    auto refused = arena.id_to_idx(normal(4, ContainerType::Map));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), VeskError::Kind::Unknown);
    EXPECT_EQ(refused.error().display(), "Unknown Error (too many containers in one document)");
    // The count covers real entries and not the shifted base. A refused id must leave no trace,
    // neither in the count nor in the lookup.
    EXPECT_EQ(arena.container_count(), 3u);
    EXPECT_FALSE(arena.find_idx(normal(4, ContainerType::Map)).has_value());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // Lookups must subtract the base again, and indexes this close to the limit must not spill
        // into the kind bits.
        EXPECT_EQ(arena.idx_to_id(idxs[i]), ids[i]);
        EXPECT_EQ(idxs[i].get_type().kind(), ids[i].get_type().kind());
    }
}

// Enough ids to grow the id index several times, with roots and normal ids of every
// kind mixed; registered one by one and in bulk (with repeats), then rolled back
// half way: every id is found at its own index before, and only the earlier half after.
TEST(DocArenaContainers, ManyIdsOneByOneAndInBulkThenRollback) {
    DocArena arena;
    const ContainerType kinds[] = {ContainerType::Map, ContainerType::List, ContainerType::Text,
                                   ContainerType::MovableList, ContainerType::Counter};
    std::vector<ContainerID> ids;
    // The counter or name contains i, so all 3000 ids differ. Since 7 and 5 share no factor, every
    // seventh id being a root still gives roots of all five kinds.
    for (int i = 0; i < 3000; ++i) {
        const ContainerType t = kinds[i % 5];
        ids.push_back(i % 7 == 0 ? ContainerID::root(InternalString("r" + std::to_string(i)), t)
                                 : ContainerID::normal(static_cast<PeerID>(i % 3), i, t));
    }
    std::vector<ContainerIdx> got;
    for (int i = 0; i < 1000; ++i) got.push_back(*arena.id_to_idx(ids[i]));
    const ArenaCheckpoint cp = arena.checkpoint();
    // The bulk call repeats the first 500 ids and adds the next 2000.
    std::vector<ContainerIdx> bulk;
    // The span starts at ids[500], so bulk[i] answers for ids[500 + i]: ids 500 to 999 are already
    // registered and must return their old indexes, while 1000 to 2999 are new. Results come back
    // in input order.
    ASSERT_TRUE(arena.ids_to_idxs(std::span<const ContainerID>(ids.data() + 500, 2500), bulk).has_value());
    ASSERT_EQ(bulk.size(), 2500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(bulk[i], got[500 + i]);
    for (int i = 500; i < 2500; ++i) got.push_back(bulk[i]);
    EXPECT_EQ(arena.container_count(), 3000u);
    for (int i = 0; i < 3000; ++i) {
        // Indexes follow first registration, without gaps, so the repeats in the bulk call must
        // not use any up.
        EXPECT_EQ(got[i].to_index(), static_cast<std::uint32_t>(i));
        EXPECT_EQ(got[i].get_type(), ids[i].get_type());
        EXPECT_EQ(arena.find_idx(ids[i]), got[i]);
        EXPECT_EQ(arena.idx_to_id(got[i]), ids[i]);
    }
    arena.rollback(cp);
    // The checkpoint was taken at 1000 containers. The id lookup has to forget the later 2000 as
    // well, otherwise find_idx would return indexes past the end of the table.
    for (int i = 0; i < 3000; ++i) EXPECT_EQ(arena.find_idx(ids[i]).has_value(), i < 1000) << i;
    // Registered again after the rollback, an id takes the next free index.
    EXPECT_EQ(arena.id_to_idx(ids[2999])->to_index(), 1000u);
}

TEST(DocArenaContainers, DepthsInOneCallMatchOneByOne) {
    DocArena arena;
    ContainerIdx r = *arena.id_to_idx(root("project"));
    ContainerIdx child = *arena.register_child(r, normal(1));
    ContainerIdx grandchild = *arena.register_child(child, normal(2, ContainerType::Text));
    ContainerIdx orphan = *arena.id_to_idx(normal(3));
    // The order is deliberately not parent before child, with one index repeated and one of
    // unknown depth, so each slot has to be filled independently of its neighbours.
    const std::vector<ContainerIdx> idxs{grandchild, orphan, r, child, grandchild};
    std::vector<std::uint16_t> depths(idxs.size());
    arena.get_depths(idxs, depths);
    EXPECT_EQ(depths, (std::vector<std::uint16_t>{3, 0, 1, 2, 3}));
    std::vector<std::uint16_t> wrong(2);
    // The output must have one slot for each input; 2 slots for 5 indexes is a caller error and
    // throws instead of filling part of it.
    EXPECT_THROW(arena.get_depths(idxs, wrong), FatalError);
}

TEST(DocArenaValues, AllocateAndReadBack) {
    DocArena arena;
    auto r = arena.alloc_values(VeskValueList{VeskValue(1), VeskValue::string("a")});
    ASSERT_TRUE(r.has_value());
    // Ranges are half open: two values occupy positions 0 and 1, so the next allocation starts at
    // 2.
    EXPECT_EQ(*r, (SliceRange{0, 2}));
    EXPECT_EQ(*arena.alloc_values(VeskValueList{VeskValue(true)}), (SliceRange{2, 3}));
    EXPECT_EQ(arena.get_value(1), VeskValue::string("a"));
    EXPECT_FALSE(arena.get_value(3).has_value());
    auto vs = arena.get_values(1, 3);
    ASSERT_TRUE(vs.has_value());
    EXPECT_EQ(vs->size(), 2u);
    // With three values stored, these are a range that ends past the table, a reversed one, and
    // one that lies wholly outside it.
    for (auto [s, e] : {std::pair{2u, 4u}, std::pair{3u, 1u}, std::pair{4u, 9u}}) {
        auto bad = arena.get_values(s, e);
        ASSERT_FALSE(bad.has_value());
        EXPECT_TRUE(is_corruption(bad.error()));
    }
}

TEST(DocArenaValues, TableNeverReachesTheUnknownMarker) {
    DocArena arena;
    // The first value sits at UNKNOWN_START - 2 and its range ends at UNKNOWN_START - 1. A second
    // would end exactly at UNKNOWN_START, making a real range look like the unknown marker, so it
    // is refused.
    arena.set_index_base_for_test(0, UNKNOWN_START - 2);
    EXPECT_EQ(*arena.alloc_values(VeskValueList{VeskValue(1)}), (SliceRange{UNKNOWN_START - 2, UNKNOWN_START - 1}));
    auto refused = arena.alloc_values(VeskValueList{VeskValue(2)});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), VeskError::Kind::Unknown);
    EXPECT_EQ(arena.value_count(), 1u);
}

TEST(StrArenaIndex, ChunksOfAsciiText) {
    DocArena arena;
    auto stored = arena.alloc_str(std::string(300, 'x'));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->unicode_start, 0u);
    EXPECT_EQ(stored->unicode_end, 300u);
    using E = StrArena::PosEntry;
    // Within one text an entry is made every 129 characters of ASCII, where all three counts
    // agree. The 42 characters after 258 are too few for another.
    EXPECT_EQ(arena.str_arena()->lock()->index(), (std::vector<E>{{0, 0, 0}, {129, 129, 129}, {258, 258, 258}}));

    DocArena more;
    ASSERT_TRUE(more.alloc_str(std::string(300, 'x')).has_value());
    ASSERT_TRUE(more.alloc_str(std::string(100, 'y')).has_value());
    // The distance is measured from the last entry, across allocations: 400 - 258 = 142 is enough.
    // The new entry falls at the end of the added text, not at 387.
    EXPECT_EQ(more.str_arena()->lock()->index().back(), (E{400, 400, 400}));

    DocArena less;
    ASSERT_TRUE(less.alloc_str(std::string(300, 'x')).has_value());
    ASSERT_TRUE(less.alloc_str(std::string(50, 'y')).has_value());
    // Here 350 - 258 = 92 is below the step, so the second text adds no entry and lookups in it
    // start from the one at 258.
    EXPECT_EQ(less.str_arena()->lock()->index().size(), 3u);
}

TEST(StrArenaIndex, SliceByUnicodeOnMixedText) {
    DocArena arena;
    std::string text;
    std::u32string expect;
    // Cycles through characters of 1, 2, 3 and 4 bytes, so character i takes i % 4 + 1 bytes and
    // byte, UTF-16 and character positions drift apart.
    for (int i = 0; i < 200; ++i) text += (i % 4 == 0) ? "a" : (i % 4 == 1) ? "\xC3\xA9" : (i % 4 == 2) ? "\xE2\x82\xAC" : "\xF0\x9F\x98\x80";
    auto stored = arena.alloc_str(text);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->unicode_end, 200u);
    {
        auto s = arena.str_arena()->lock();
        // Only the four-byte characters need two UTF-16 units: 50 groups of 1 + 1 + 1 + 2 make
        // 250. The block ends the lock before the arena is called again below.
        EXPECT_EQ(s->utf16_total(), 250u);
    }
    // Each character's bytes, at every position, against a plain walk.
    std::vector<std::size_t> offsets{0};
    for (int i = 0; i < 200; ++i) offsets.push_back(offsets.back() + std::size_t(i % 4) + 1);
    // Neither 7 nor 13 shares a factor with 4, so slice starts and ends fall on characters of
    // every width.
    for (std::uint32_t a = 0; a <= 200; a += 7) {
        for (std::uint32_t b = a; b <= 200; b += 13) {
            auto slice = arena.slice_by_unicode(a, b);
            ASSERT_TRUE(slice.has_value());
            EXPECT_EQ(slice->text(), std::string_view(text).substr(offsets[a], offsets[b] - offsets[a]));
        }
    }
    auto beyond = arena.slice_by_unicode(5, 201);
    ASSERT_FALSE(beyond.has_value());
    EXPECT_TRUE(is_corruption(beyond.error()));
    // A reversed range is refused even though both ends lie inside the text.
    EXPECT_FALSE(arena.slice_by_unicode(6, 5).has_value());
}

TEST(StrArenaIndex, SliceByUnicodeOnAsciiRunsBetweenWideCharacters) {
    // Runs of ASCII of every length around eight, between characters of two to four
    // bytes, so that slices start and end inside, at and across the runs.
    const char* wide[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    DocArena arena;
    std::string text;
    // offsets[i] is the byte where character i starts, with a final entry for the end of the text,
    // hence one more entry than there are characters.
    std::vector<std::size_t> offsets{0};
    for (int run = 0; run < 40; ++run) {
        // Run lengths go from 0 to 18, so some wide characters stand side by side and some runs
        // span more than two groups of eight bytes.
        for (int k = 0; k < run % 19; ++k) {
            text += static_cast<char>('a' + k);
            offsets.push_back(text.size());
        }
        text += wide[run % 3];
        offsets.push_back(text.size());
    }
    ASSERT_TRUE(arena.alloc_str(text).has_value());
    const auto chars = static_cast<std::uint32_t>(offsets.size() - 1);
    for (std::uint32_t a = 0; a <= chars; a += 3) {
        for (std::uint32_t b = a; b <= chars; b += 5) {
            auto slice = arena.slice_by_unicode(a, b);
            ASSERT_TRUE(slice.has_value());
            EXPECT_EQ(slice->text(), std::string_view(text).substr(offsets[a], offsets[b] - offsets[a]))
                << a << ".." << b;
        }
    }
    EXPECT_FALSE(arena.slice_by_unicode(0, chars + 1).has_value());
}

TEST(StrArenaIndex, EmptyArenaAndBadText) {
    DocArena arena;
    auto empty = arena.slice_by_unicode(0, 0);
    // An empty range at 0 is valid even with nothing stored, while text that is not UTF-8 is
    // refused before any of it is kept.
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->start(), 0u);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_TRUE(arena.is_empty());
    EXPECT_FALSE(arena.alloc_str("\xFF").has_value());
    EXPECT_TRUE(arena.is_empty());
}

TEST(StrArenaIndex, TextPastFourGibibytesIsRefused) {
    DocArena arena;
    // Pretends that the arena is nearly full without allocating gigabytes. Two more bytes would
    // bring the total to 0x100000000, which no longer fits in 32 bits.
    arena.str_arena()->lock()->set_totals_for_test(0xFFFFFFFEu, 0xFFFFFFFEu, 0xFFFFFFFEu);
    const ArenaCheckpoint before = arena.checkpoint();
    auto refused = arena.alloc_str("ab");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), VeskError::Kind::Unknown);
    EXPECT_EQ(arena.checkpoint(), before);
}

// Scalars and UTF-16 units of UTF-8 text, walked by lead bytes.
std::pair<std::uint64_t, std::uint64_t> text_counts(std::string_view s) {
    std::uint64_t scalars = 0;
    std::uint64_t utf16 = 0;
    for (unsigned char c : s) {
        // Bytes of the form 10xxxxxx continue a character whose lead byte has already been
        // counted.
        if ((c & 0xC0u) == 0x80u) continue;
        ++scalars;
        // A lead byte of F0 or more starts a four-byte character, which lies above U+FFFF and
        // takes a surrogate pair in UTF-16.
        utf16 += c >= 0xF0u ? 2 : 1;
    }
    return {scalars, utf16};
}

// alloc_counted_str takes the caller's counts on trust where alloc_valid_str counts for itself.
// Feeding both the same pieces and comparing ranges, totals and index entries shows that the
// shortcut is indistinguishable from the full walk.
TEST(StrArenaIndex, CountedTextLandsAsTextTheArenaCounts) {
    // Typing-sized pieces of one to six characters, wide characters of every length,
    // an empty piece and pieces longer than an index step, one after another.
    const char* wide[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::vector<std::string> texts;
    for (int i = 0; i < 600; ++i) {
        std::string t(static_cast<std::size_t>(i % 6), static_cast<char>('a' + i % 26));
        if (i % 5 == 0) t += wide[i % 3];
        // At least 140 characters, more than the 129 step, so entries have to be placed inside a
        // piece and not only at its end.
        if (i % 97 == 0) t += std::string(140 + i % 11, 'z');
        texts.push_back(i == 300 ? std::string() : t);
    }
    texts.insert(texts.begin(), "x");  // the first piece starts the index
    DocArena counted;
    DocArena walked;
    for (const std::string& t : texts) {
        const auto [scalars, utf16] = text_counts(t);
        auto c = counted.alloc_counted_str(t, scalars, utf16);
        auto w = walked.alloc_valid_str(t);
        ASSERT_TRUE(c.has_value());
        ASSERT_TRUE(w.has_value());
        EXPECT_EQ(c->slice.text(), t);
        EXPECT_EQ(c->slice.start(), w->slice.start());
        EXPECT_EQ(c->unicode_start, w->unicode_start);
        EXPECT_EQ(c->unicode_end, w->unicode_end);
    }
    // Both guards live until the end of the test, so the slices below are taken through them and
    // not through the arenas.
    auto c = counted.str_arena()->lock();
    auto w = walked.str_arena()->lock();
    EXPECT_EQ(c->index(), w->index());
    // Keeps the index comparison meaningful: two short or empty indexes would match too easily.
    EXPECT_GT(c->index().size(), 10u);
    EXPECT_EQ(c->utf8_total(), w->utf8_total());
    EXPECT_EQ(c->utf16_total(), w->utf16_total());
    EXPECT_EQ(c->unicode_total(), w->unicode_total());
    for (std::uint32_t a = 0; a <= c->unicode_total(); a += 37) {
        // Slices of 45 characters at steps of 37 overlap and cross piece boundaries; the minimum
        // keeps the last one inside the text.
        const std::uint32_t b = std::min(c->unicode_total(), a + 45);
        auto from_c = c->slice_by_unicode(a, b);
        auto from_w = w->slice_by_unicode(a, b);
        ASSERT_TRUE(from_c.has_value());
        ASSERT_TRUE(from_w.has_value());
        EXPECT_EQ(from_c->text(), from_w->text());
    }
}

TEST(StrArenaIndex, CountedTextPastFourGibibytesIsRefused) {
    // Each total at its limit in turn: the same refusal as for text the arena counts,
    // with nothing stored.
    struct Case {
        std::uint32_t utf8, utf16, unicode;
        const char* text;
    };
    // Each text overflows just one total: "ab" adds 2 bytes, the four-byte character adds 2 UTF-16
    // units but only 1 scalar, and "abc" adds 3 scalars.
    const Case cases[] = {
        {0xFFFFFFFEu, 10, 10, "ab"},
        {10, 0xFFFFFFFEu, 10, "\xF0\x9F\x98\x80"},
        {10, 10, 0xFFFFFFFEu, "abc"},
    };
    for (const Case& k : cases) {
        DocArena arena;
        // Something is stored first so that the refusal is tested on an append to existing text,
        // not on the very first piece.
        ASSERT_TRUE(arena.alloc_str("x").has_value());
        arena.str_arena()->lock()->set_totals_for_test(k.utf8, k.utf16, k.unicode);
        // Taken after the totals are overwritten, so the later comparison shows only what the
        // refused call itself changed.
        const ArenaCheckpoint before = arena.checkpoint();
        const auto [scalars, utf16] = text_counts(k.text);
        auto refused = arena.alloc_counted_str(k.text, scalars, utf16);
        ASSERT_FALSE(refused.has_value()) << k.text;
        EXPECT_EQ(refused.error().kind(), VeskError::Kind::Unknown);
        EXPECT_EQ(arena.checkpoint(), before);
        auto walked = arena.alloc_valid_str(k.text);
        ASSERT_FALSE(walked.has_value());
        EXPECT_EQ(walked.error().display(), refused.error().display());
    }
}

TEST(DocArenaRollback, BackToAnEmptyArena) {
    DocArena arena;
    const ArenaCheckpoint empty = arena.checkpoint();
    ContainerIdx r = *arena.id_to_idx(root("doc"));
    ContainerIdx c = *arena.register_child(r, normal(1));
    ASSERT_TRUE(arena.alloc_values(VeskValueList{VeskValue(1)}).has_value());
    auto stored = arena.alloc_str(std::string(200, 'z'));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(arena.get_depth(c), 2);
    EXPECT_FALSE(arena.is_empty());

    arena.rollback(empty);
    EXPECT_EQ(arena.checkpoint(), empty);
    EXPECT_EQ(arena.container_count(), 0u);
    EXPECT_TRUE(arena.root_containers().empty());
    EXPECT_FALSE(arena.find_idx(root("doc")).has_value());
    EXPECT_TRUE(arena.is_empty());
    // The position index has to be emptied with the text, because leftover entries would send
    // later lookups to positions that no longer exist.
    EXPECT_TRUE(arena.str_arena()->lock()->index().empty());
    // Slices taken before still read their bytes.
    EXPECT_EQ(stored->slice.text(), std::string(200, 'z'));
    // And the arena is usable again from position 0.
    EXPECT_EQ(arena.id_to_idx(normal(5))->to_index(), 0u);
    EXPECT_EQ(arena.alloc_str("q")->unicode_start, 0u);
}

TEST(DocArenaRollback, PartialRollbackKeepsEarlierEntries) {
    DocArena arena;
    ContainerIdx r = *arena.id_to_idx(root("doc"));
    ASSERT_TRUE(arena.alloc_str(std::string(150, 'a')).has_value());
    ASSERT_TRUE(arena.alloc_values(VeskValueList{VeskValue(1)}).has_value());
    const ArenaCheckpoint cp = arena.checkpoint();
    auto before = arena.slice_by_unicode(0, 150);
    ContainerIdx c = *arena.register_child(r, normal(1));
    ASSERT_TRUE(arena.alloc_str(std::string(300, 'b')).has_value());
    ASSERT_TRUE(arena.alloc_values(VeskValueList{VeskValue(2)}).has_value());
    arena.rollback(cp);
    EXPECT_EQ(arena.checkpoint(), cp);
    // The index value is still held by the caller but no longer names anything, so the lookup must
    // come back empty.
    EXPECT_FALSE(arena.idx_to_id(c).has_value());
    EXPECT_EQ(arena.get_depth(r), 1);
    EXPECT_EQ(arena.slice_by_unicode(0, 150)->text(), std::string(150, 'a'));
    EXPECT_EQ(before->text(), std::string(150, 'a'));
    // New text continues at 150, right after the text that was kept, as if the 300 characters in
    // between had never been added.
    EXPECT_EQ(arena.alloc_str("c")->unicode_start, 150u);
    ArenaCheckpoint bigger = cp;
    // The arena holds one container at this point. A checkpoint claiming 9 lies ahead of it, and a
    // rollback can only shorten, so this is a caller error.
    bigger.container_count = 9;
    EXPECT_THROW(arena.rollback(bigger), FatalError);
}

// Parents recorded after a checkpoint go with it: those of containers rolled back, and
// those naming a rolled-back parent; parents recorded before stay, and a container
// registered again at a freed position starts with none.
TEST(DocArenaRollback, ParentsRecordedAfterTheCheckpointGoWithIt) {
    DocArena arena;
    const ContainerIdx r = *arena.id_to_idx(root("doc"));
    const ContainerIdx kept = *arena.register_child(r, normal(1));
    const ContainerIdx loose = *arena.id_to_idx(normal(2));
    const ArenaCheckpoint cp = arena.checkpoint();
    const ContainerIdx late = *arena.register_child(r, normal(3));
    (void)*arena.register_child(late, normal(4));
    // loose is older than the checkpoint but this link is newer. Cutting the tables to their old
    // length would not undo it, so rollback has to clear such links separately.
    arena.set_parent(loose, late);
    ASSERT_EQ(*arena.get_parent(loose), late);

    arena.rollback(cp);
    EXPECT_EQ(*arena.get_parent(r), std::nullopt);
    EXPECT_EQ(*arena.get_parent(kept), r);
    EXPECT_EQ(arena.get_depth(kept), 2);
    // With its link gone and no resolver set, loose is back to an undetermined parent, which is an
    // error and not an empty result.
    auto lost = arena.get_parent(loose);
    ASSERT_FALSE(lost.has_value());
    EXPECT_TRUE(is_corruption(lost.error()));

    const ContainerIdx again = *arena.id_to_idx(normal(9));
    // The freed position 3 is reused. If the old link of late survived there, normal(9) would
    // appear as a child of the root with depth 2.
    EXPECT_EQ(again.to_index(), late.to_index());
    auto none = arena.get_parent(again);
    ASSERT_FALSE(none.has_value());
    EXPECT_TRUE(is_corruption(none.error()));
    EXPECT_EQ(arena.get_depth(again), 0);
}

TEST(DocArenaOps, PrepareStoresValuesAndText) {
    DocArena arena;
    auto list = arena.prepare_op_content(RawListInsert{VeskValueList{VeskValue(1), VeskValue(2)}, 3});
    ASSERT_TRUE(list.has_value());
    const auto* ins = list->as_list()->get_if<ListOp::Insert>();
    // The slice says where the values lie in the arena, while pos is the place in the list and
    // passes through unchanged.
    EXPECT_EQ(ins->slice, (SliceRange{0, 2}));
    EXPECT_EQ(ins->pos, 3u);
    auto text = arena.prepare_op_content(RawTextInsert{"h\xC3\xA9llo", 9});
    ASSERT_TRUE(text.has_value());
    const auto* t = text->as_list()->get_if<ListOp::InsertText>();
    EXPECT_EQ(t->slice.text(), "h\xC3\xA9llo");
    // Six bytes but five characters: the length is counted in Unicode scalars.
    EXPECT_EQ(t->unicode_len, 5u);
    EXPECT_EQ(t->pos, 9u);
    OpContent set = MapKeySet{InternalString("k"), VeskValue(1)};
    // A map set carries its value inline, so there is nothing to move into the arena and the
    // content comes out equal.
    EXPECT_EQ(*arena.prepare_op_content(RawOpContent(set)), set);
}

TEST(DocArenaOps, CreatedContainersOfEachKind) {
    DocArena arena;
    const ContainerID child = ContainerID::normal(3, 4, ContainerType::Text);
    auto range = arena.alloc_values(VeskValueList{VeskValue(1), VeskValue(child), VeskValue::string("x")});
    std::vector<ContainerID> seen;
    auto collect = [&](const ContainerID& id) { seen.push_back(id); };
    // A list insert holds only a range, so the values are read from the arena; of the three, just
    // the one that is a container id is reported.
    for_each_created_container(ListOp::Insert{*range, 0}, arena, collect);
    EXPECT_EQ(seen, std::vector<ContainerID>{child});
    seen.clear();
    for_each_created_container(ListOp::Set{IdLp{1, 1}, VeskValue(child)}, arena, collect);
    for_each_created_container(MapKeySet{InternalString("k"), VeskValue(child)}, arena, collect);
    // A key set without a value creates nothing, so three calls report two ids.
    for_each_created_container(MapKeySet{InternalString("k"), std::nullopt}, arena, collect);
    EXPECT_EQ(seen.size(), 2u);
    seen.clear();
    for_each_created_container(TreeNodeOp{Rc<TreeOp>::make(TreeOp::create(TreeID{5, 6}, TreeParent::root(),
                                                                           FractionalIndex::default_key()))},
                               arena, collect);
    // Creating a tree node also creates a Map container, whose id reuses the peer and counter of
    // the TreeID.
    EXPECT_EQ(seen, std::vector<ContainerID>{ContainerID::normal(5, 6, ContainerType::Map)});
    seen.clear();
    // An unknown range has no values behind it in the arena, so it must be skipped, not looked up.
    // Deletions and counter changes create no containers either.
    for_each_created_container(ListOp::Insert{SliceRange::unknown(3), 0}, arena, collect);
    for_each_created_container(DeleteSpanWithId{ID{1, 1}, DeleteSpan{0, 1}}, arena, collect);
    for_each_created_container(CounterAdd{1}, arena, collect);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace vesk
