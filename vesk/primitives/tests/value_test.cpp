/*
 * Checks a variant value type that holds either a plain scalar or a counted reference to a string,
 * binary, list or map, and also container ids. Equality is tested first, then container ids in
 * both of their storage forms, then copy, move and assignment across every pair of kinds. The
 * reference counts show the ownership rules: a copy shares the payload, a move hands it over, and
 * taking the contents out reuses the buffer only when nobody else holds it. Default values and the
 * debug text come last.
 */
#include "vesk/primitives/value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equality needs the same kind first: the integer 1 differs from the double 1.0, and the string
// "1" differs from the binary byte 0x31 although the bytes match. Within doubles the IEEE rules
// hold, so NaN differs from itself and 0.0 equals -0.0.
TEST(VeskValueEq, ScalarsAndCrossVariant) {
    EXPECT_NE(VeskValue(kNaN), VeskValue(kNaN));
    EXPECT_EQ(VeskValue(0.0), VeskValue(-0.0));
    EXPECT_NE(VeskValue(std::int64_t{1}), VeskValue(1.0));
    EXPECT_NE(VeskValue::string("1"), VeskValue::binary({0x31}));
    EXPECT_EQ(VeskValue(), VeskValue(VeskValue::Null{}));
    EXPECT_NE(VeskValue(true), VeskValue(false));
    EXPECT_NE(VeskValue(), VeskValue(false));
    EXPECT_EQ(VeskValue::string("abc"), VeskValue::string("abc"));
    EXPECT_EQ(VeskValue::binary({1, 2}), VeskValue::binary({1, 2}));
    EXPECT_NE(VeskValue::binary({1, 2}), VeskValue::binary({1, 2, 3}));
}

TEST(VeskValueEq, MapsAndLists) {
    VeskValueMap ab;
    ab.emplace("a", VeskValue(1));
    ab.emplace("b", VeskValue(2));
    VeskValueMap ba;
    ba.emplace("b", VeskValue(2));
    ba.emplace("a", VeskValue(1));
    EXPECT_EQ(VeskValue::map(ab), VeskValue::map(ba));
    VeskValueMap a_only;
    a_only.emplace("a", VeskValue(1));
    EXPECT_NE(VeskValue::map(a_only), VeskValue::map(ab));
    // Both maps have one entry whose value is null, so neither their sizes nor their values tell
    // them apart. A comparison that took a missing key for null would wrongly call them equal.
    VeskValueMap a_null, b_null;
    a_null.emplace("a", VeskValue());
    b_null.emplace("b", VeskValue());
    EXPECT_NE(VeskValue::map(a_null), VeskValue::map(b_null));

    // The list holds a NaN, so comparing element by element would say unequal. The copy is equal
    // because it shares the allocation, while a separately built list with the same content is
    // not.
    VeskValue nan_list = VeskValue::list({VeskValue(kNaN)});
    VeskValue copy = nan_list;
    EXPECT_EQ(nan_list, copy);  // one shared allocation
    EXPECT_NE(nan_list, VeskValue::list({VeskValue(kNaN)}));
    EXPECT_NE(VeskValue::list({VeskValue(1)}), VeskValue::list({VeskValue(1), VeskValue(2)}));
    EXPECT_EQ(VeskValue::list({VeskValue(1), VeskValue::string("x")}),
              VeskValue::list({VeskValue(1), VeskValue::string("x")}));
}

TEST(VeskValueEq, Containers) {
    VeskValue map_root = ContainerID::root("a", ContainerType::Map);
    VeskValue list_root = ContainerID::root("a", ContainerType::List);
    EXPECT_NE(map_root, list_root);
    EXPECT_EQ(map_root, VeskValue(ContainerID::root("a", ContainerType::Map)));
    EXPECT_EQ(VeskValue(ContainerID::normal(1, 2, ContainerType::unknown(9))),
              VeskValue(ContainerID::normal(1, 2, ContainerType::unknown(9))));
    // The number carried by an unknown type takes part in equality, so 9 and 10 are different ids
    // even with the same peer and counter.
    EXPECT_NE(VeskValue(ContainerID::normal(1, 2, ContainerType::unknown(9))),
              VeskValue(ContainerID::normal(1, 2, ContainerType::unknown(10))));
}

// Normal ids are held inside the value and roots behind a count; neither form may
// change what the id reads back as or what it equals.
TEST(VeskValueContainer, IdsReadBackAsMadeInEitherForm) {
    // The ids must stay pairwise distinct, because the loop below expects equality exactly when
    // the indexes match. The rows include both ends of the counter range and the largest peer, so
    // a storage form that dropped or sign-extended bits would read back a different id.
    const std::vector<ContainerID> ids{
        ContainerID::normal(0, 0, ContainerType::Map),
        ContainerID::normal(7, 12, ContainerType::List),
        // The next three each differ from the one above in one field.
        ContainerID::normal(7, 12, ContainerType::Map),
        ContainerID::normal(7, 13, ContainerType::List),
        ContainerID::normal(8, 12, ContainerType::List),
        ContainerID::normal(std::numeric_limits<PeerID>::max(), std::numeric_limits<Counter>::max(), ContainerType::Text),
        ContainerID::normal(1, std::numeric_limits<Counter>::min(), ContainerType::Counter),
        ContainerID::normal(ID{3, -1}, ContainerType::MovableList),
        ContainerID::normal(5, 2, ContainerType::Tree),
        ContainerID::normal(1, 2, ContainerType::unknown(9)),
        ContainerID::root("a", ContainerType::Map),
        ContainerID::root("a", ContainerType::List),
        ContainerID::root("b", ContainerType::Map),
        ContainerID::root("", ContainerType::Text),
        ContainerID::root("a much longer root name than fits in a word", ContainerType::unknown(6)),
    };
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(debug_string(ids[i]));
        const VeskValue v(ids[i]);
        EXPECT_EQ(v.kind(), ValueKind::Container);
        EXPECT_TRUE(v.is_container());
        ASSERT_TRUE(v.as_container().has_value());
        EXPECT_EQ(*v.as_container(), ids[i]);
        EXPECT_EQ(v.as_container()->is_root(), ids[i].is_root());
        EXPECT_EQ(debug_string(v), "Container(" + debug_string(ids[i]) + ")");
        EXPECT_EQ(v.as_double(), nullptr);
        EXPECT_EQ(v.as_map(), nullptr);
        for (std::size_t j = 0; j < ids.size(); ++j) {
            EXPECT_EQ(v == VeskValue(ids[j]), i == j) << debug_string(ids[j]);
        }
        const VeskValue copy = v;
        EXPECT_EQ(copy, v);
        // The move is made from a copy because v is const and is still needed for the comparisons
        // that follow.
        VeskValue moved_from = v;
        const VeskValue moved(std::move(moved_from));
        EXPECT_EQ(moved, v);
        EXPECT_EQ(*moved.as_container(), ids[i]);
    }
    EXPECT_EQ(VeskValue(ContainerID::normal(ID{4, 9}, ContainerType::List)),
              VeskValue(ContainerID::normal(4, 9, ContainerType::List)));
    // An id never equals a plain value with the same bits.
    EXPECT_NE(VeskValue(ContainerID::normal(0, 0, ContainerType::Map)), VeskValue(std::int64_t{0}));
    EXPECT_NE(VeskValue(ContainerID::normal(0, 0, ContainerType::Map)), VeskValue());
    EXPECT_FALSE(VeskValue(std::int64_t{0}).as_container().has_value());
    EXPECT_FALSE(VeskValue().is_container());
}

// One value of each kind, so that copies, moves and assignments cross every pair.
std::vector<VeskValue> one_of_each_kind() {
    VeskValueMap m;
    m.emplace("k", VeskValue::string("in a map"));
    return {VeskValue(),
            VeskValue(true),
            VeskValue(-0.0),
            VeskValue(std::int64_t{-5}),
            VeskValue::binary({1, 2, 3}),
            VeskValue::string("a text long enough to live on the heap"),
            VeskValue::list({VeskValue(1), VeskValue::string("x")}),
            VeskValue::map(std::move(m)),
            VeskValue(ContainerID::normal(9, 4, ContainerType::List)),
            VeskValue(ContainerID::root("project", ContainerType::Map))};
}

TEST(VeskValueCopy, EveryKindAssignsOverEveryKind) {
    // Ten samples give a hundred ordered pairs, among them each kind over itself. Assignment has
    // to release the old payload and take the new one whether either side is plain or counted.
    const std::vector<VeskValue> samples = one_of_each_kind();
    for (const VeskValue& from : samples) {
        for (const VeskValue& to : samples) {
            SCOPED_TRACE(debug_string(from) + " over " + debug_string(to));
            VeskValue copied = to;
            copied = from;
            // Compares the debug text because == would accept 0.0 where the sample is -0.0.
            EXPECT_EQ(debug_string(copied), debug_string(from));
            VeskValue moved = to;
            VeskValue source = from;
            moved = std::move(source);
            EXPECT_EQ(debug_string(moved), debug_string(from));
        }
    }
    // Growing a vector moves every element; each must arrive intact.
    std::vector<VeskValue> grown;
    // Twenty rounds of ten samples give 200 elements, so the vector reallocates several times, and
    // element i must still match sample i modulo 10.
    for (int round = 0; round < 20; ++round) {
        for (const VeskValue& v : samples) grown.push_back(v);
    }
    for (std::size_t i = 0; i < grown.size(); ++i) {
        EXPECT_EQ(debug_string(grown[i]), debug_string(samples[i % samples.size()])) << i;
    }
}

TEST(VeskValueCopy, SelfAndNestedAssignmentKeepTheValue) {
    for (VeskValue v : one_of_each_kind()) {
        const std::string before = debug_string(v);
        const VeskValue& same = v;
        // Assigning through a reference to the same object must not release the payload before
        // taking it again, or the value would be lost.
        v = same;
        EXPECT_EQ(debug_string(v), before);
        VeskValue& alias = v;
        v = std::move(alias);  // a self-move must leave the value as it was
        EXPECT_EQ(debug_string(v), before);
    }
    // The assigned value lives inside the payload the assignment releases.
    VeskValue holder = VeskValue::list({VeskValue::string("the only reference is the list's")});
    // The list holds the only reference to the string, and the assignment drops the list. The
    // string's reference has to be secured before the old payload is released, otherwise the
    // source would be destroyed in the middle of the copy.
    holder = (*holder.as_list()->data)[0];
    EXPECT_EQ(holder, VeskValue::string("the only reference is the list's"));
    VeskValueMap m;
    m.emplace("root", VeskValue(ContainerID::root("r", ContainerType::Text)));
    VeskValue map_holder = VeskValue::map(std::move(m));
    // The same hazard through a map: the root id being assigned lives in a map entry that goes
    // away with the old payload.
    map_holder = map_holder.as_map()->data->at("root");
    EXPECT_EQ(*map_holder.as_container(), ContainerID::root("r", ContainerType::Text));
}

TEST(VeskValueCopy, MovesTakeTheReferenceAndLeaveNull) {
    VeskValue text = VeskValue::string("shared once");
    // watch is a reference of its own, so the count starts at 2: the value and watch. The copy
    // raises it to 3 until its scope ends, the move leaves it at 2, and overwriting taken with a
    // double brings it down to 1.
    const Rc<std::string> watch = text.as_string()->data;
    EXPECT_EQ(watch.use_count(), 2u);
    {
        const VeskValue copy = text;
        EXPECT_EQ(watch.use_count(), 3u);
    }
    EXPECT_EQ(watch.use_count(), 2u);
    VeskValue taken(std::move(text));
    EXPECT_EQ(watch.use_count(), 2u);
    EXPECT_TRUE(text.is_null());  // NOLINT: the moved-from state is part of the contract
    taken = VeskValue(1.5);
    EXPECT_EQ(watch.use_count(), 1u);

    // A plain payload is copied by a move, so the source still reads.
    VeskValue number(2.5);
    const VeskValue moved(std::move(number));
    ASSERT_NE(number.as_double(), nullptr);  // NOLINT
    EXPECT_EQ(*number.as_double(), 2.5);
    EXPECT_EQ(*moved.as_double(), 2.5);
    // std::vector moves its elements when it grows only if the move cannot throw; for a copyable
    // type like this one it would otherwise copy them, touching every reference count.
    static_assert(std::is_nothrow_move_constructible_v<VeskValue>);
    static_assert(std::is_nothrow_move_assignable_v<VeskValue>);
}

TEST(VeskValueCopy, SharesThePayload) {
    VeskValue list = VeskValue::list({VeskValue(1), VeskValue(2)});
    VeskValue copy = list;
    EXPECT_EQ(list.as_list()->data.use_count(), 2u);
    EXPECT_EQ(list.as_list()->data.get(), copy.as_list()->data.get());
    // Cloning the slice makes a separate vector whose elements equal the originals.
    auto cloned = vesk_value_slice_clone(*list.as_list()->data);
    ASSERT_EQ(cloned.size(), 2u);
    EXPECT_EQ(cloned[1], VeskValue(2));
}

TEST(VeskValueTake, MovesWhenUniqueCopiesWhenShared) {
    VeskValueList items{VeskValue(1), VeskValue::string("two"), VeskValue(3.0)};
    VeskListValue once{Rc<VeskValueList>::make(std::move(items))};
    // The buffer address is noted before the take, so that finding it again afterwards proves the
    // elements were moved out and not copied.
    const VeskValue* buffer = once.data->data();
    VeskValueList taken = vesk_list_value_take(std::move(once));
    EXPECT_EQ(taken.data(), buffer);
    EXPECT_EQ(taken.size(), 3u);

    VeskValue held = VeskValue::list({VeskValue(1), VeskValue(2)});
    // This second handle raises the count to 2, so the take has to copy. It also gives up the
    // handle's reference, which is why held is back at 1, and growing the copy to three elements
    // leaves held with two.
    VeskListValue twice = *held.as_list();
    const VeskValue* shared_buffer = held.as_list()->data->data();
    VeskValueList copy = vesk_list_value_take(std::move(twice));
    EXPECT_NE(copy.data(), shared_buffer);
    EXPECT_EQ(held.as_list()->data.use_count(), 1u);
    EXPECT_EQ(held, VeskValue::list({VeskValue(1), VeskValue(2)}));
    copy.push_back(VeskValue(9));
    EXPECT_EQ(held.as_list()->data->size(), 2u);

    // A hundred characters exceed the small buffer that common std::string implementations keep
    // inside the object. A short text would live there, and its address would change even on a
    // move.
    VeskStringValue s{Rc<std::string>::make(std::string(100, 's'))};
    const char* chars = s.data->data();
    std::string text = vesk_string_value_take(std::move(s));
    EXPECT_EQ(text.data(), chars);
}

// MovableList and Tree share the empty list with List, and a counter starts as the double 0.0, not
// as an integer. An unknown type has no default and raises FatalError.
TEST(ContainerTypeDefaultValue, EachKnownKind) {
    EXPECT_EQ(container_type_default_value(ContainerType::Text), VeskValue::string(""));
    EXPECT_EQ(container_type_default_value(ContainerType::Map), VeskValue::map({}));
    EXPECT_EQ(container_type_default_value(ContainerType::List), VeskValue::list({}));
    EXPECT_EQ(container_type_default_value(ContainerType::MovableList), VeskValue::list({}));
    EXPECT_EQ(container_type_default_value(ContainerType::Tree), VeskValue::list({}));
    VeskValue counter = container_type_default_value(ContainerType::Counter);
    ASSERT_NE(counter.as_double(), nullptr);
    EXPECT_EQ(*counter.as_double(), 0.0);
    EXPECT_THROW(container_type_default_value(ContainerType::unknown(6)), FatalError);
}

TEST(VeskValueDebug, MapsPrintInKeyByteOrder) {
    VeskValueMap m;
    m.emplace("b", VeskValue::list({VeskValue(), VeskValue(true), VeskValue(1.5), VeskValue(2.0)}));
    m.emplace("a", VeskValue::binary({1, 255}));
    m.emplace("c\n", VeskValue(ContainerID::root("r", ContainerType::Map)));
    // The keys went in as b, a, c and come out sorted, which makes the text independent of how the
    // map stores them. Whole doubles keep their ".0", so 2.0 cannot be mistaken for an integer,
    // and a newline in a key is escaped.
    EXPECT_EQ(debug_string(VeskValue::map(std::move(m))),
              "Map({\"a\": Binary([1, 255]), \"b\": List([Null, Bool(true), Double(1.5), Double(2.0)]), "
              "\"c\\n\": Container(Root(\"r\" Map))})");
    EXPECT_EQ(debug_string(VeskValue(kNaN)), "Double(NaN)");
    EXPECT_EQ(debug_string(VeskValue(std::int64_t{-3})), "I64(-3)");
    EXPECT_EQ(debug_string(VeskValue::string("q\"")), "String(\"q\\\"\")");
}

}  // namespace
}  // namespace vesk
