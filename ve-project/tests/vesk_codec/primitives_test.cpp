/*
 * Exercises the small read and write helpers that the project mapping is built from, on fresh
 * in-memory documents. Strict readers must name what is wrong, lenient ones answer absent, and the
 * set, ensure and id-list writers must leave the history alone when the content already matches.
 * That last point is tested by comparing the version from committed() before and after a call, so
 * pending writes have to be committed first to give a baseline. The remaining tests cover engine
 * error texts, text positions and movable lists.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "doc_fixture.hpp"
#include "ve_project/vesk_codec/messages.hpp"

namespace ve_project::vesk_codec {
namespace {

using testing::failure_of;
using testing::ok;
using testing::ProjectDoc;

VeskValue str(const char* s) { return VeskValue::string(s); }

// The map puts each kind of content under its own key.
struct Kinds : ProjectDoc {
    // The integer and the double are both 5, so a reader can tell them apart only by stored type.
    // Nothing is committed here, so the tests also show that reads see pending writes. The text
    // container takes no key argument and lands under "text".
    Kinds() {
        ok(insert_i64(root, "int", 5));
        ok(insert_f64(root, "dbl", 5.0));
        ok(insert_string(root, "str", "text"));
        ok(insert_bool(root, "flag", true));
        ok(insert_sub_list(root, "list"));
        ok(insert_sub_map(root, "map"));
        ok(insert_sub_movable_list(root, "mlist"));
        ok(insert_text_container(root));
    }
};

TEST(StrictReaders, EachKindOfContentGivesItsOwnText) {
    Kinds d;
    struct Row {
        const char* key;
        std::string f64, i64, str, boolean, sub_map, sub_list;
    };
    // The text depends on which side is wrong. A scalar reader names the type it wanted when it
    // meets another scalar, but says "not a value" for a container. A container reader says "not a
    // container" for a scalar and names the wanted kind for another container. Integers are not
    // converted to doubles, and a movable list does not pass as a list.
    const Row rows[] = {
        {"int", "int: not a double", "ok", "int: not a string", "int: not a bool", "int: not a container",
         "int: not a container"},
        {"dbl", "ok", "dbl: not an i64", "dbl: not a string", "dbl: not a bool", "dbl: not a container",
         "dbl: not a container"},
        {"str", "str: not a double", "str: not an i64", "ok", "str: not a bool", "str: not a container",
         "str: not a container"},
        {"flag", "flag: not a double", "flag: not an i64", "flag: not a string", "ok", "flag: not a container",
         "flag: not a container"},
        {"list", "list: not a value", "list: not a value", "list: not a value", "list: not a value",
         "list: not a map", "ok"},
        {"map", "map: not a value", "map: not a value", "map: not a value", "map: not a value", "ok",
         "map: not a list"},
        {"mlist", "mlist: not a value", "mlist: not a value", "mlist: not a value", "mlist: not a value",
         "mlist: not a map", "mlist: not a list"},
        {"text", "text: not a value", "text: not a value", "text: not a value", "text: not a value",
         "text: not a map", "text: not a list"},
        {"k", "missing key k", "missing key k", "missing key k", "missing key k", "missing sub-map k",
         "missing sub-list k"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        EXPECT_EQ(failure_of(get_f64(d.root, r.key)), r.f64);
        EXPECT_EQ(failure_of(get_i64(d.root, r.key)), r.i64);
        EXPECT_EQ(failure_of(get_string(d.root, r.key)), r.str);
        EXPECT_EQ(failure_of(get_bool(d.root, r.key)), r.boolean);
        EXPECT_EQ(failure_of(get_sub_map(d.root, r.key)), r.sub_map);
        EXPECT_EQ(failure_of(get_sub_list(d.root, r.key)), r.sub_list);
    }
    EXPECT_EQ(*get_i64(d.root, "int"), 5);
    EXPECT_EQ(*get_f64(d.root, "dbl"), 5.0);
    EXPECT_EQ(*get_string(d.root, "str"), "text");
    EXPECT_TRUE(*get_bool(d.root, "flag"));
}

TEST(StrictReaders, AStringListStopsAtItsFirstBadElementAndKeepsNothing) {
    ProjectDoc d;
    ListHandler ids = ok(insert_sub_list(d.root, "ids"));
    ASSERT_TRUE(list_insert_value(ids, 0, str("a")).has_value());
    // The bad element sits between two good ones, so the result must be the error for index 1 and
    // not a shortened list such as {"a"}.
    ASSERT_TRUE(list_insert_value(ids, 1, VeskValue(7)).has_value());
    ASSERT_TRUE(list_insert_value(ids, 2, str("c")).has_value());
    auto r = get_string_list(d.root, "ids");
    EXPECT_EQ(failure_of(r), "ids[1] not string");

    ListHandler inner = ok(insert_sub_list(d.root, "nested"));
    ASSERT_TRUE(list_insert_value(inner, 0, str("a")).has_value());
    // A container inside the list gets the text "not value", unlike the number above, which is a
    // value of the wrong type.
    ok(list_insert_map(inner, 1));
    EXPECT_EQ(failure_of(get_string_list(d.root, "nested")), "nested[1] not value");

    ListHandler good = ok(insert_sub_list(d.root, "good"));
    // The current length is the insert position, so the strings are appended at 0, 1 and 2. The
    // empty string must survive as an element.
    for (const char* s : {"x", "é", ""}) ASSERT_TRUE(list_insert_value(good, *good.len(), str(s)).has_value());
    EXPECT_EQ(ok(get_string_list(d.root, "good")), (std::vector<std::string>{"x", "é", ""}));
    EXPECT_EQ(failure_of(get_string_list(d.root, "none")), "missing sub-list none");
}

TEST(LenientReaders, AnswerAbsentForEveryOtherContent) {
    Kinds d;
    for (const char* k : {"int", "dbl", "flag", "list", "map", "text", "k"}) {
        SCOPED_TRACE(k);
        // ok() would throw on an error, so this demands a successful result that holds an empty
        // optional, for a wrong kind as well as for the missing key "k".
        EXPECT_FALSE(ok(get_string_opt(d.root, k)).has_value());
    }
    for (const char* k : {"int", "dbl", "str", "list", "k"}) EXPECT_FALSE(ok(get_bool_opt(d.root, k)).has_value());
    for (const char* k : {"dbl", "str", "flag", "map", "k"}) EXPECT_FALSE(ok(get_i64_opt(d.root, k)).has_value());
    for (const char* k : {"int", "str", "list", "mlist", "text", "k"}) {
        EXPECT_FALSE(ok(get_sub_map_opt(d.root, k)).has_value());
    }
    EXPECT_EQ(ok(get_string_opt(d.root, "str")), "text");
    EXPECT_EQ(ok(get_bool_opt(d.root, "flag")), true);
    EXPECT_EQ(ok(get_i64_opt(d.root, "int")), 5);
    EXPECT_TRUE(ok(get_sub_map_opt(d.root, "map")).has_value());
}

TEST(SkipEqualWriters, RecordAnOperationOnlyWhenTheStoredValueDiffers) {
    ProjectDoc d;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ok(insert_f64(d.root, "zero", 0.0));
    ok(insert_f64(d.root, "nan", nan));
    ok(insert_bool(d.root, "yes", true));
    ok(insert_i64(d.root, "one", 1));
    ok(insert_string(d.root, "s", "same"));
    auto before = d.committed();

    // Negative zero compares equal to 0.0, so no operation is recorded and the sign of the stored
    // zero does not change.
    ok(set_f64(d.root, "zero", -0.0));
    ok(set_bool(d.root, "yes", true));
    ok(set_string(d.root, "s", "same"));
    ok(set_opt_string(d.root, "absent", std::nullopt));
    EXPECT_EQ(d.committed(), before);

    // NaN is unequal to itself, so each write of it counts as a change. The second round shows
    // that this also holds when the previous write was the same NaN.
    for (int round = 0; round < 2; ++round) {
        ok(set_f64(d.root, "nan", nan));
        auto after = d.committed();
        EXPECT_NE(after, before) << "round " << round;
        before = after;
    }

    // The stored integer 1 is not taken as true; a different kind counts as different, so the
    // boolean replaces it.
    ok(set_bool(d.root, "one", true));
    EXPECT_NE(d.committed(), before);
    EXPECT_EQ(ok(get_bool(d.root, "one")), true);

    // An absent optional deletes a stored string, whereas for the missing key "absent" above it
    // recorded nothing.
    ok(set_opt_string(d.root, "s", std::nullopt));
    EXPECT_FALSE(ok(map_get(d.root, "s")).value.has_value());
    ok(set_opt_string(d.root, "s", "back"));
    EXPECT_EQ(ok(get_string(d.root, "s")), "back");
    // Absent leaves a value of another kind alone.
    ok(set_opt_string(d.root, "one", std::nullopt));
    EXPECT_TRUE(ok(get_bool(d.root, "one")));
}

TEST(Containers, EnsureKeepsAMatchingContainerAndReplacesAnythingElse) {
    ProjectDoc d;
    ok(insert_string(d.root, "k", "text"));
    // The string under "k" gives way to a new empty map, after which reading it as a string finds
    // a container.
    MapHandler made = ok(ensure_sub_map(d.root, "k"));
    EXPECT_EQ(ok(map_keys(made)).size(), 0u);
    EXPECT_EQ(failure_of(get_string(d.root, "k")), "k: not a value");
    ok(insert_f64(made, "x", 1.0));
    auto before = d.committed();
    MapHandler again = ok(ensure_sub_map(d.root, "k"));
    // The same id and an unchanged version show that the existing map was returned, with its
    // content, rather than a new one put in its place.
    EXPECT_EQ(again.id(), made.id());
    EXPECT_EQ(d.committed(), before);

    // Each kind replaces the one before it: the map becomes a list, the list a movable list. The
    // repeated call then finds a match and keeps the id.
    ListHandler list = ok(ensure_sub_list(d.root, "k"));
    EXPECT_EQ(ok(list_len(list, "k")), 0u);
    MovableListHandler mlist = ok(ensure_sub_movable_list(d.root, "k"));
    EXPECT_EQ(ok(movable_list_len(mlist, "k")), 0u);
    EXPECT_EQ(ok(ensure_sub_movable_list(d.root, "k")).id(), mlist.id());
    EXPECT_EQ(failure_of(get_sub_list(d.root, "k")), "k: not a list");
}

// Reads the elements one by one instead of through get_string_list, which would fail at the first
// element that is not a string. Such elements appear in debug form here, for example "I64(9)".
std::vector<std::string> stored(const MapHandler& root) {
    auto list = ok(get_sub_list(root, "ids"));
    std::vector<std::string> out;
    const auto n = ok(list_len(list, "ids"));
    for (std::uint64_t i = 0; i < n; ++i) {
        auto item = ok(list_get(list, "ids", i));
        const auto* s = item.value.has_value() ? item.value->as_string() : nullptr;
        out.push_back(s != nullptr ? *s->data : debug_string(*item.value));
    }
    return out;
}

TEST(WriteIdList, KeepsEqualIdsReplacesChangedOnesAndTrimsTheRest) {
    using Ids = std::vector<std::string>;
    struct Row {
        Ids before, ids, after;
    };
    // In the second row "a" stays, "c" is replaced by "b" and "d" is trimmed. The other rows cover
    // emptying a list, growing it and filling an empty one.
    const Row rows[] = {
        {{"a", "b"}, {}, {}},
        {{"a", "c", "d"}, {"a", "b"}, {"a", "b"}},
        {{"a"}, {"a", "b"}, {"a", "b"}},
        {{}, {"x"}, {"x"}},
    };
    for (const Row& r : rows) {
        ProjectDoc d;
        // The first write also has to create the list, even when there are no ids to put in it,
        // because stored() fails on a missing one.
        ok(write_id_list(d.root, "ids", r.before));
        EXPECT_EQ(stored(d.root), r.before);
        ok(write_id_list(d.root, "ids", r.ids));
        EXPECT_EQ(stored(d.root), r.after);
        const auto before = d.committed();
        // Writing the same ids again must leave the version alone, so an unchanged list adds no
        // history.
        ok(write_id_list(d.root, "ids", r.ids));
        EXPECT_EQ(d.committed(), before);
    }
}

TEST(WriteIdList, AnElementOfAnotherKindMovesBehindTheIds) {
    ProjectDoc d;
    ListHandler list = ok(insert_sub_list(d.root, "ids"));
    ASSERT_TRUE(list_insert_value(list, 0, str("a")).has_value());
    ASSERT_TRUE(list_insert_value(list, 1, VeskValue(9)).has_value());
    const std::string ids[] = {"a", "b"};
    // "a" matches and stays. At index 1 the number 9 is not an id, so "b" goes in front of it and
    // 9 ends up at index 2, where it is not trimmed away.
    ok(write_id_list(d.root, "ids", ids));
    EXPECT_EQ(stored(d.root), (std::vector<std::string>{"a", "b", "I64(9)"}));
}

TEST(MapKeys, LiveKeysInByteOrder) {
    ProjectDoc d;
    for (const char* k : {"b", "a", "B", "gone"}) ok(insert_bool(d.root, k, true));
    ASSERT_TRUE(map_delete(d.root, "gone").has_value());
    // Byte order puts "B" (0x42) before "a" (0x61), whatever the insertion order. The deleted key
    // must not be listed, and the answer has to be the same before and after the commit.
    EXPECT_EQ(ok(map_keys(d.root)), (std::vector<std::string>{"B", "a", "b"}));
    d.doc.commit();
    EXPECT_EQ(ok(map_keys(d.root)), (std::vector<std::string>{"B", "a", "b"}));
}

TEST(EngineErrors, AnInsertPastTheEndCarriesTheEnginesBoundError) {
    ProjectDoc d;
    ListHandler list = ok(insert_sub_list(d.root, "markers"));
    ok(list_insert_map(list, 0));
    ok(list_insert_map(list, 1));
    // With two elements the valid insert positions are 0 to 2, so 3 is the first one refused.
    auto r = list_insert_map(list, 3);
    ASSERT_FALSE(r.has_value());
    const std::string text = mapping_error(msg::new_list_item, 3, inner_text(r.error())).message;
    // rfind with start position 0 works as a starts-with test. The "info" part belongs to the
    // engine, so it is not compared beyond the closing brace.
    EXPECT_EQ(text.rfind("new list item 3: OutOfBound { pos: 3, len: 2, info: \"", 0), 0u) << text;
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(ok(list_len(list, "markers")), 2u);
    // Inserting at the current length appends, which also shows that the refused insert left the
    // list usable.
    MapHandler appended = ok(list_insert_map(list, 2));
    ok(insert_f64(appended, "time", 1.0));
    EXPECT_EQ(ok(list_len(list, "markers")), 3u);
    EXPECT_EQ(ok(list_get(list, "list", 2)).discriminant, held::map);
    // Reading past the end is not an error, unlike inserting there: the answer is a success marked
    // absent.
    EXPECT_EQ(ok(list_get(list, "list", 3)).discriminant, held::absent);
}

TEST(EngineErrors, AWriteToADocumentThatCannotEditFailsWithItsKindAlone) {
    ProjectDoc d;  // no transaction open yet
    // The flag is set directly, before the first write, so that each writer below meets a document
    // that refuses edits. The expected texts hold the action, the key and the bare error kind.
    d.doc.inner().detached.store(true);
    ASSERT_FALSE(d.doc.can_edit());
    EXPECT_EQ(failure_of(insert_i64(d.root, "track_index", 1)), "insert i64 track_index: AutoCommitNotStarted");
    EXPECT_EQ(failure_of(set_f64(d.root, "speed", 1.0)), "insert f64 speed: AutoCommitNotStarted");
    EXPECT_EQ(failure_of(insert_sub_map(d.root, "transform")), "insert sub-map transform: AutoCommitNotStarted");
    d.doc.inner().detached.store(false);
}

TEST(EngineErrors, NamedValuesPrintInTheirDiagnosticForm) {
    EXPECT_EQ(mapping_error(msg::clear_text, inner_text(vesk::VeskError::end_index_less_than_start_index(5, 2))),
              MappingError{"clear text: EndIndexLessThanStartIndex { start: 5, end: 2 }"});
    // Quotes inside an engine error are escaped because its text is printed in diagnostic form,
    // while the key "k" goes in as it is.
    EXPECT_EQ(mapping_error(msg::read_key, "k", inner_text(vesk::VeskError::decode_error("bad \"x\""))).message,
              "read k: DecodeError(\"bad \\\"x\\\"\")");
    EXPECT_EQ(mapping_error(msg::vesk_snapshot_export, inner_text(vesk::VeskEncodeError::internal("oops"))).message,
              "vesk snapshot export: InternalError(\"oops\")");
}

TEST(Texts, TextsAreEditedInUnicodeScalarValues) {
    ProjectDoc d;
    TextHandler text = ok(insert_text_container(d.root));
    ASSERT_TRUE(text_insert(text, 0, "Héllo").has_value());
    // Positions count Unicode scalar values, not bytes. The "é" takes two bytes in UTF-8 but one
    // position, so deleting one unit at 1 removes it whole and the "e" fits in its place.
    ASSERT_TRUE(text_delete(text, 1, 1).has_value());
    ASSERT_TRUE(text_insert(text, 1, "e").has_value());
    EXPECT_EQ(ok(text_to_string(text)), "Hello");
    EXPECT_EQ(ok(map_get(d.root, "text")).discriminant, held::text);
}

TEST(MovableLists, ElementsReadWriteAndDeleteByPosition) {
    ProjectDoc d;
    MovableListHandler clips = ok(insert_sub_movable_list(d.root, "video_clips"));
    for (std::uint64_t i = 0; i < 3; ++i) {
        MapHandler item = ok(movable_list_insert_map(clips, i));
        // Each element stores its original index as its speed, so it can be recognised after
        // positions shift.
        ok(insert_f64(item, "speed", static_cast<double>(i)));
    }
    ASSERT_TRUE(movable_list_delete(clips, 0, 1).has_value());
    EXPECT_EQ(ok(movable_list_len(clips, "mlist")), 2u);
    auto first = ok(movable_list_get(clips, "mlist", 0));
    ASSERT_EQ(first.discriminant, held::map);
    // Deleting position 0 moves the others down by one, so the element now first is the one
    // created with speed 1.0. Two are left, and position 2 reads as absent.
    EXPECT_EQ(ok(get_f64(*first.container->as<MapHandler>(), "speed")), 1.0);
    EXPECT_EQ(ok(movable_list_get(clips, "mlist", 2)).discriminant, held::absent);
}

}  // namespace
}  // namespace ve_project::vesk_codec
