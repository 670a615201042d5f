/*
 * Tests ListRun, a block of list values with consecutive ids, where the id of a value follows from
 * the first id and its offset. The tests cover when one run continues another, joining and cutting
 * at either end, ownership on copy and move, and the misuses that stop with FatalError. The
 * helpers label values "v0", "v1" and so on by position, so a lost, doubled or misplaced value
 * shows up in a comparison of names.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "vesk/containers/list/list_run.hpp"
#include "vesk/primitives/fatal.hpp"

namespace vesk {
namespace {

constexpr PeerID P = 7;

VeskValueList numbers(int from, int count) {
    VeskValueList out;
    for (int i = 0; i < count; ++i) out.push_back(VeskValue::string("v" + std::to_string(from + i)));
    return out;
}

// The values live in a local list and the run receives a span over it, so the run must hold values
// of its own by the time this returns.
ListRun run_of(int from, int count, IdFull id) {
    VeskValueList values = numbers(from, count);
    return ListRun(std::span<VeskValue>(values), id);
}

// Works for runs of strings; a number in the run has no string to dereference.
std::vector<std::string> texts(const ListRun& r) {
    std::vector<std::string> out;
    for (const VeskValue& v : r.values()) out.push_back(*v.as_string()->data);
    return out;
}

std::vector<std::string> names(int from, int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("v" + std::to_string(from + i));
    return out;
}

TEST(ListRun, ElementsCarryConsecutiveIds) {
    const ListRun r = run_of(0, 5, IdFull{P, 100, 10});
    ASSERT_EQ(r.len(), 5u);
    EXPECT_EQ(r.id_at(0), (IdFull{P, 100, 10}));
    // The offset is added to lamport and counter alike: 4 past (100, 10) is (104, 14).
    EXPECT_EQ(r.id_at(4), (IdFull{P, 104, 14}));
    EXPECT_EQ(r.element(3).id, (IdFull{P, 103, 13}));
    EXPECT_EQ(*r.element(3).value.as_string()->data, "v3");
    EXPECT_FALSE(r.holds_child());
    // A container reference is held as a run of one value.
    EXPECT_TRUE(ListRun(VeskValue(ContainerID::normal(1, 2, ContainerType::Map)), IdFull{}).holds_child());
}

TEST(ListRun, ContinuationNeedsTheNextIdsOfOnePeerAndPlainValues) {
    // Holds lamports 50 to 52 and counters 10 to 12, so the sole start that continues it is
    // lamport 53, counter 13, of the same peer.
    const ListRun a = run_of(0, 3, IdFull{P, 50, 10});
    const VeskValue map(ContainerID::normal(1, 2, ContainerType::Map));
    const Counter top = std::numeric_limits<Counter>::max();
    struct Case {
        const char* what;
        ListRun left;
        ListRun right;
        bool joins;
    };
    // The refused cases each break one condition. The gap cases move one clock while the other is
    // right, and the child cases have matching ids but are refused for the child itself. At the
    // size limit, kMaxLen - 1 values accept one more, and kMaxLen values accept none.
    const std::vector<Case> cases = {
        {"next ids", a, run_of(3, 2, IdFull{P, 53, 13}), true},
        {"other peer", a, run_of(3, 2, IdFull{P + 1, 53, 13}), false},
        {"counter gap", a, run_of(3, 2, IdFull{P, 53, 14}), false},
        {"lamport gap", a, run_of(3, 2, IdFull{P, 54, 13}), false},
        {"before, not after", a, run_of(3, 2, IdFull{P, 47, 7}), false},
        {"child on the right", a, ListRun(map, IdFull{P, 53, 13}), false},
        {"child on the left", ListRun(map, IdFull{P, 49, 9}), run_of(3, 1, IdFull{P, 50, 10}), false},
        {"fills the longest run", run_of(0, ListRun::kMaxLen - 1, IdFull{P, 0, 0}),
         ListRun(VeskValue(1), IdFull{P, ListRun::kMaxLen - 1, ListRun::kMaxLen - 1}), true},
        {"past the longest run", run_of(0, ListRun::kMaxLen, IdFull{P, 0, 0}),
         ListRun(VeskValue(1), IdFull{P, ListRun::kMaxLen, ListRun::kMaxLen}), false},
        {"up to the last counter", ListRun(VeskValue(1), IdFull{P, 5, top - 1}), ListRun(VeskValue(2), IdFull{P, 6, top}),
         true},
        // The lamport clock wraps like an id's increment does.
        {"lamport wraps", ListRun(VeskValue(1), IdFull{P, 0xFFFFFFFFu, 4}), ListRun(VeskValue(2), IdFull{P, 0, 5}), true},
    };
    for (const Case& c : cases) EXPECT_EQ(c.left.continued_by(c.right), c.joins) << c.what;
    // The counter never wraps inside a run, whatever the id's increment would give.
    EXPECT_FALSE(ListRun::ids_continue(IdFull{P, 0, top}, 1, IdFull{P, 1, std::numeric_limits<Counter>::min()}, 1));
}

TEST(ListRun, JoiningAndCuttingKeepValuesAndIds) {
    // Appended one at a time (the block grows), then put in front of a later run.
    ListRun a(VeskValue::string("v0"), IdFull{P, 10, 0});
    // Value i needs lamport 10 + i and counter i, since append refuses a run that does not
    // continue the ids.
    for (int i = 1; i < 40; ++i) a.append(run_of(i, 1, IdFull{P, static_cast<Lamport>(10 + i), i}));
    // The front run holds 40 values, so this one has to start at lamport 10 + 40 and counter 40.
    ListRun tail = run_of(40, 10, IdFull{P, 50, 40});
    // The run now starts with the values of a, so its first id becomes that of a.
    tail.prepend(std::move(a));
    EXPECT_EQ(texts(tail), names(0, 50));
    EXPECT_EQ(tail.id(), (IdFull{P, 10, 0}));

    // The first 30 values stay and the rest is returned with its own first id: lamport 10 + 30,
    // counter 0 + 30.
    ListRun right = tail.split(30);
    EXPECT_EQ(texts(tail), names(0, 30));
    EXPECT_EQ(texts(right), names(30, 20));
    EXPECT_EQ(right.id(), (IdFull{P, 40, 30}));

    right.erase_at_end(0, 5);  // the front: the run's first id moves on
    EXPECT_EQ(texts(right), names(35, 15));
    EXPECT_EQ(right.id(), (IdFull{P, 45, 35}));
    right.erase_at_end(10, 15);  // the back
    EXPECT_EQ(texts(right), names(35, 10));
    // After five values were taken from the front, the run starts at (45, 35). Taking from the
    // back leaves that alone, so offset 9 gives (54, 44).
    EXPECT_EQ(right.id_at(9), (IdFull{P, 54, 44}));

    // Cut down to one value, the run still continues by id.
    tail.erase_at_end(1, 30);
    EXPECT_EQ(texts(tail), names(0, 1));
    EXPECT_TRUE(tail.continued_by(run_of(1, 1, IdFull{P, 11, 1})));
}

TEST(ListRun, CopiesAndMovesOwnTheirValues) {
    ListRun many = run_of(0, 6, IdFull{P, 0, 0});
    const ListRun copy = many;
    ListRun moved = std::move(many);
    EXPECT_EQ(texts(copy), names(0, 6));
    EXPECT_EQ(texts(moved), names(0, 6));
    // Cutting the moved run must not reach the copy, which still reads six values afterwards.
    moved.erase_at_end(2, 6);
    EXPECT_EQ(texts(copy), names(0, 6));

    ListRun one(VeskValue::string("solo"), IdFull{P, 9, 9});
    // The target starts with several values, takes a single one, and then takes several again, so
    // assignment has to release and replace both forms.
    ListRun target = run_of(0, 3, IdFull{});
    target = one;
    EXPECT_EQ(texts(target), std::vector<std::string>{"solo"});
    target = std::move(moved);
    EXPECT_EQ(texts(target), names(0, 2));
    target = target;  // NOLINT: self-assignment leaves the run as it was
    EXPECT_EQ(texts(target), names(0, 2));
    // A std::vector moves its elements on growth only if the move cannot throw; otherwise it
    // copies copyable ones.
    static_assert(std::is_nothrow_move_constructible_v<ListRun> && std::is_nothrow_move_assignable_v<ListRun>);
}

TEST(ListRun, MisuseIsAFatalStop) {
    VeskValueList empty;
    EXPECT_THROW(ListRun(std::span<VeskValue>(empty), IdFull{}), FatalError);
    VeskValueList with_child{VeskValue(1), VeskValue(ContainerID::normal(1, 2, ContainerType::List))};
    EXPECT_THROW(ListRun(std::span<VeskValue>(with_child), IdFull{}), FatalError);
    ListRun r = run_of(0, 4, IdFull{P, 0, 0});
    // A split must leave values on both sides, so the offsets 0 and 4 of a run of 4 are both
    // refused.
    EXPECT_THROW(r.split(0), FatalError);
    EXPECT_THROW(r.split(4), FatalError);
    EXPECT_THROW(r.erase_at_end(1, 3), FatalError);  // the middle
    EXPECT_THROW(r.erase_at_end(0, 4), FatalError);  // everything
    EXPECT_THROW(r.append(run_of(9, 1, IdFull{P, 9, 9})), FatalError);
    // The refused calls stopped before changing anything, so the four values are still there.
    EXPECT_EQ(texts(r), names(0, 4));
}

}  // namespace
}  // namespace vesk
