/*
 * A movable list loaded from a snapshot can answer reads from its encoded record and builds its
 * editable state when it is first written to. The first test shows this through handlers: it loads
 * a randomly edited list, reads it, checks that no state appeared, then edits both documents
 * alike. The others work on ContainerWrapper directly and compare two wrappers over one record,
 * one decoded in full and one viewed. Both ways must agree on values, on errors and on what they
 * charge to the decode budget.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "handler_fixture.hpp"
#include "vesk/containers/movable_list/snapshot.hpp"
#include "vesk/containers/record/record_payload.hpp"
#include "vesk/document/handler/map.hpp"
#include "vesk/document/handler/movable_list.hpp"
#include "vesk/document/store/wrapper.hpp"

namespace vesk {
namespace {

using namespace vesk::testing;

// Turns each outcome of a read, whether error, nothing there, plain value or child, into a text,
// so that whole lists of reads can be compared with one equality. A child is shown by its id, not
// its content.
std::string shown_item(const Result<std::optional<HandlerOrValue>>& r) {
    if (!r.has_value()) return "error: " + r.error().display();
    if (!r->has_value()) return "none";
    if (const auto* v = std::get_if<VeskValue>(&**r)) return debug_string(*v);
    return "child " + to_string(std::get<Handler>(**r).id());
}

// Everything a reader sees of the list: its length and each position, one past the end
// included.
std::vector<std::string> read_all(const MovableListHandler& list) {
    std::vector<std::string> out;
    auto n = list.len();
    if (!n.has_value()) return {"error: " + n.error().display()};
    out.push_back("len " + std::to_string(*n));
    // The bound includes n on purpose. A list of two items gives four strings: the length, items 0
    // and 1, and the read past the end.
    for (std::uint64_t i = 0; i <= *n; ++i) out.push_back(shown_item(list.get(i)));
    return out;
}

bool has_state(VeskDoc& doc, const MovableListHandler& list) {
    // Asks the store's wrapper under the state lock and does not read through the handler, so the
    // question itself should not build the state. The arena must already know the list's id.
    auto state = doc.inner().state->lock();
    auto idx = doc.inner().arena->id_to_idx(list.id());
    ContainerWrapper* w = state->store().inner().get_wrapper(*idx);
    // A missing wrapper counts as having no state.
    return w != nullptr && w->has_state();
}

// A seeded list of values and child maps, with moves, sets and deletes.
void edit_randomly(MovableListHandler& list, std::uint32_t seed, int ops) {
    std::mt19937 rng(seed);
    for (int i = 0; i < ops; ++i) {
        const std::uint64_t n = *list.len();
        const std::uint32_t pick = rng() % 10;
        // An empty list must be inserted into, since the other branches take a remainder by n.
        // Otherwise four picks in ten insert, and two each delete, move and set.
        if (n == 0 || pick < 4) {
            // n + 1 choices, so that appending at the end is possible.
            const std::uint64_t at = rng() % (n + 1);
            if (pick % 2 == 0) {
                MapHandler clip = MapHandler::new_detached_state();
                ASSERT_TRUE(clip.insert("n", VeskValue(std::int64_t{i})).has_value());
                ASSERT_TRUE(list.insert_container(at, clip.to_handler()).has_value());
            } else {
                ASSERT_TRUE(list.insert(at, VeskValue(std::int64_t{i})).has_value());
            }
        } else if (pick < 6) {
            ASSERT_TRUE(list.delete_(rng() % n, 1).has_value());
        } else if (pick < 8) {
            ASSERT_TRUE(list.mov(rng() % n, rng() % n).has_value());
        } else {
            ASSERT_TRUE(list.set(rng() % n, VeskValue::string("s" + std::to_string(i))).has_value());
        }
    }
}

TEST(MovableListView, ALoadedListReadsFromItsRecordUntilAWrite) {
    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        HandlerDoc src;
        MovableListHandler clips = src.movable("clips");
        edit_randomly(clips, seed, 400);
        src.doc.commit();
        const std::vector<std::string> expected = read_all(clips);
        const ByteVec saved = *src.doc.export_(ExportMode::snapshot());

        HandlerDoc dst;
        ASSERT_TRUE(dst.doc.import(saved).has_value());
        MovableListHandler loaded = dst.movable("clips");
        EXPECT_EQ(read_all(loaded), expected);
        // Reading built nothing, and the untouched record is saved as it was read.
        EXPECT_FALSE(has_state(dst.doc, loaded));
        // Exporting after the reads gives back the very bytes that were imported.
        EXPECT_EQ(*dst.doc.export_(ExportMode::snapshot()), saved);
        // A child read through the list is the document's own container.
        for (std::uint64_t i = 0; i < *loaded.len(); ++i) {
            auto item = loaded.get(i);
            if (const auto* h = std::get_if<Handler>(&**item)) {
                EXPECT_EQ(shown(h->get_value()), shown(std::get<Handler>(**clips.get(i)).get_value()));
                // One child is enough, so the loop stops at the first it meets.
                break;
            }
        }

        // The first write builds the state; both documents take the same edits.
        for (MovableListHandler* l : {&clips, &loaded}) {
            ASSERT_TRUE(l->insert(1, VeskValue::string("new")).has_value());
            // Moves the first item to the last position. Neither edit makes a child container, so
            // no ids tied to one document enter the texts compared below.
            ASSERT_TRUE(l->mov(0, *l->len() - 1).has_value());
        }
        src.doc.commit();
        dst.doc.commit();
        EXPECT_TRUE(has_state(dst.doc, loaded));
        EXPECT_EQ(read_all(loaded), read_all(clips));
        EXPECT_EQ(shown(loaded.get_value()), shown(clips.get_value()));
    }
}

// A movable list record of `values` appended values.
SharedBytes list_record(int values) {
    MovableListState st(ContainerIdx::from_index_and_type(0, ContainerType::MovableList));
    for (int i = 0; i < values; ++i) {
        // Value i is appended at position i with its own lamport and counter, so the record holds
        // separate items in the order 0, 1, 2 and so on.
        st.apply_local_op(RawOpContent(RawListInsert{VeskValueList{VeskValue(std::int64_t{i})}, static_cast<std::uint64_t>(i)}),
                          IdFull{7, static_cast<Lamport>(i), i});
    }
    ContainerState state(std::move(st));
    return encode_record(ContainerType::MovableList, 1, std::nullopt, state);
}

TEST(MovableListView, ChargesTheBudgetOnceAndAsBuildingWould) {
    const ContainerIdx idx = ContainerIdx::from_index_and_type(0, ContainerType::MovableList);
    const SharedBytes record = list_record(50);
    // Building charges one per item: 50 in all.
    for (std::uint64_t size : {std::uint64_t{80}, std::uint64_t{50}, std::uint64_t{49}, std::uint64_t{10}}) {
        SCOPED_TRACE(size);
        // Separate budgets of equal size, so what one way spends cannot affect the other.
        compact::DecodeBudget built_budget(size);
        compact::DecodeBudget viewed_budget(size);
        StateContext built_ctx;
        built_ctx.budget = &built_budget;
        StateContext viewed_ctx;
        viewed_ctx.budget = &viewed_budget;
        ContainerWrapper built = *ContainerWrapper::new_from_bytes(record);
        ContainerWrapper viewed = *ContainerWrapper::new_from_bytes(record);
        auto b = built.decode_state(idx, built_ctx);
        auto v = viewed.movable_list_view(idx, viewed_ctx);
        // With 80 both succeed and leave 30; with 50 both succeed and leave 0; with 49 or 10 both
        // must fail, with the same amount left and the same message.
        ASSERT_EQ(b.has_value(), v.has_value());
        EXPECT_EQ(built_budget.remaining(), viewed_budget.remaining());
        if (!b.has_value()) {
            EXPECT_EQ(b.error().display(), v.error().display());
            continue;
        }
        ASSERT_NE(*v, nullptr);
        EXPECT_EQ((*v)->user_len(), 50u);
        // Building after the view charges nothing more.
        auto m = viewed.get_state_mut(idx, viewed_ctx);
        ASSERT_TRUE(m.has_value()) << m.error().display();
        EXPECT_EQ(viewed_budget.remaining(), size - 50);
        EXPECT_EQ((*m)->get_value(), built.state()->get_value());
    }
}

TEST(MovableListView, ARecordTheDecoderRefusesGivesItsErrorToEveryRead) {
    // Two items under one id: the value part reads, the state part does not.
    const ContainerIdx idx = ContainerIdx::from_index_and_type(0, ContainerType::MovableList);
    MovableListState st(idx);
    // Both items are pushed under the same id, the first with its element and the second with
    // none.
    st.push_decoded_item(IdFull{7, 0, 0}, std::pair<CompactIdLp, Element>(CompactIdLp(7, 0), Element{VeskValue(1), IdLp{7, 0}, IdLp{7, 0}}));
    st.push_decoded_item(IdFull{7, 0, 0}, std::nullopt);
    ContainerState state(std::move(st));
    const SharedBytes record = encode_record(ContainerType::MovableList, 1, std::nullopt, state);

    ContainerWrapper built = *ContainerWrapper::new_from_bytes(record);
    // The full decode supplies the reference error that the view has to repeat.
    auto expected = built.decode_state(idx, StateContext{});
    ASSERT_FALSE(expected.has_value());
    ContainerWrapper viewed = *ContainerWrapper::new_from_bytes(record);
    // The second round shows that a failed view is not remembered as a success or as an empty
    // result.
    for (int round = 0; round < 2; ++round) {
        auto v = viewed.movable_list_view(idx, StateContext{});
        ASSERT_FALSE(v.has_value());
        EXPECT_EQ(v.error().display(), expected.error().display());
        EXPECT_EQ(v.error().kind(), VeskError::Kind::DecodeError);
    }
    EXPECT_FALSE(viewed.has_state());
    // The failure leaves the record as it was: encoding the wrapper returns the original bytes.
    EXPECT_EQ(viewed.encode(), record);
}

}  // namespace
}  // namespace vesk
