/*
 * Exercises the JSON value type by parsing text, changing objects and arrays in place, and writing
 * the result back. Two tests drive Object and Array with seeded random steps, apply the same steps
 * to a standard container acting as oracle, and compare the two after each round. Two more move
 * parts out of large parsed documents, let the documents go, and check the parts before freeing
 * them, with threads doing some of the reading or freeing. The rest pin fixed cases: number kinds,
 * key order, accessors, round trips and the position in a parse error.
 */
#include "ve_core/invariant.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/json/writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <span>
#include <stdexcept>
#include <mutex>
#include <thread>
#include <vector>

namespace ve_core::json {
namespace {

TEST(FreeValue, RepeatedKeyKeepsTheLaterValueAndKeysAreWrittenSorted) {
    auto v = parse_value(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v.has_value());
    // Three members are read but two remain: the second "b" replaces the value 1 with 3 instead of
    // adding an entry.
    EXPECT_EQ(v->as_object().size(), 2u);
    EXPECT_EQ(write_compact(*v), R"({"a":2,"b":3})");
}

// Objects keep their members in one sorted vector: every map operation is
// checked against an ordered map on seeded random keys (short, long, repeated,
// non-ASCII), with the parsed text of the same members in random order.
TEST(FreeValue, ObjectBehavesLikeAnOrderedMapOfItsMembers) {
    // A fixed seed makes the engine give the same sequence on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(20261216);
    // With 12 keys and 30 steps a round, repeats are certain, so calls often meet a key that is
    // already there. The two long keys share their first 40 bytes and differ in length alone, and
    // "a\x01" needs an escape once it is written as text.
    const std::vector<std::string> pool = {"", "a", "b", "ab", "B", "\xC3\xA9", "zz", "a\x01",
                                           std::string(40, 'k'), std::string(40, 'k') + "x", "m", "\x7F"};
    for (int round = 0; round < 200; ++round) {
        Object obj;
        std::map<std::string, int, std::less<>> oracle;
        std::string text = "{";
        for (int op = 0; op < 30; ++op) {
            const std::string& key = pool[rng() % pool.size()];
            int value = static_cast<int>(rng() % 1000);
            // The calls differ on a key that is present: emplace, insert and try_emplace leave the
            // old value, while insert_or_assign and operator[] overwrite it. Comparing the
            // returned flag catches a wrong answer at once, and the walk below catches a wrong
            // value.
            switch (rng() % 6) {
                case 0: EXPECT_EQ(obj.emplace(key, value).second, oracle.emplace(key, value).second); break;
                case 1: EXPECT_EQ(obj.insert_or_assign(key, value).second, oracle.insert_or_assign(key, value).second); break;
                case 2: obj[key] = value; oracle[key] = value; break;
                case 3: EXPECT_EQ(obj.erase(key), oracle.erase(key)); break;
                case 4: EXPECT_EQ(obj.insert({key, Value(value)}).second, oracle.insert({key, value}).second); break;
                default: EXPECT_EQ(obj.try_emplace(key, value).second, oracle.try_emplace(key, value).second); break;
            }
        }
        // This has to stop the test on a mismatch, because the loop below advances the object's
        // iterator once per oracle entry and would run past the end of a shorter object.
        ASSERT_EQ(obj.size(), oracle.size());
        auto it = obj.begin();
        for (const auto& [k, v] : oracle) {
            EXPECT_EQ(it->first, k);
            // Adding both accessors avoids depending on which integer kind holds the number. It
            // works as long as the accessor for the other kind gives 0: a stored 7 must come out
            // as 7 + 0 or 0 + 7.
            EXPECT_EQ(it->second.as_number().i64() + static_cast<std::int64_t>(it->second.as_number().u64()), v);
            // Comparing addresses shows that lookup by key and iteration reach the same stored
            // value, not an equal copy.
            EXPECT_EQ(&obj.at(k), &it->second);
            ++it;
        }
        for (const auto& key : pool) EXPECT_EQ(obj.contains(key), oracle.contains(key)) << key;
        if (!oracle.contains("zz")) {
            EXPECT_THROW((void)obj.at("zz"), std::out_of_range);
        }

        // The same members as text, shuffled and with repeats whose earlier
        // values must lose, read back equal.
        std::vector<std::pair<std::string, int>> members(oracle.begin(), oracle.end());
        std::shuffle(members.begin(), members.end(), rng);
        bool first = true;
        for (const auto& [k, v] : members) {
            // Members are written twice in a row, first with 1000 added. For a=5 and m=7 the text
            // is {"a":1005,"a":5,"m":1007,"m":7}, so a parser that kept the first value would be
            // off by 1000. Keys go through write_compact so that the control byte is escaped.
            text += (first ? "" : ",") + write_compact(Value(k)) + ":" + std::to_string(v + 1000) + ",";
            text += write_compact(Value(k)) + ":" + std::to_string(v);
            first = false;
        }
        text += "}";
        auto parsed = parse_value(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(parsed->as_object(), obj) << text;
    }
}

// Arrays keep their elements in one block with the calls of a std::vector:
// every call is checked against a std::vector on seeded random steps, with
// elements that own texts and containers of their own.
TEST(FreeValue, ArrayBehavesLikeAVectorOfItsElements) {
    std::mt19937 rng(20261217);
    // The remainder of i picks the kind, so i=5 gives a string of 25 letters 'f'. Each call builds
    // a new value, which lets the array and the oracle receive equal elements that share nothing
    // through this helper.
    auto element = [&](int i) -> Value {
        switch (i % 4) {
            case 0: return Value(i);
            case 1: return Value(std::string(20 + i % 30, static_cast<char>('a' + i % 26)));
            case 2: return Value(Array{i, "x"});
            default: return Value(Object{{"k", i}});
        }
    };
    for (int round = 0; round < 200; ++round) {
        Array a;
        std::vector<Value> oracle;
        for (int op = 0; op < 40; ++op) {
            const int i = static_cast<int>(rng() % 1000);
            // The position may equal the size, which is valid for insert as the end position.
            // Erase needs a real element and therefore checks at < size first.
            const std::size_t at = oracle.empty() ? 0 : rng() % (oracle.size() + 1);
            switch (rng() % 9) {
                case 0: a.push_back(element(i)); oracle.push_back(element(i)); break;
                case 1: a.emplace_back(element(i)); oracle.emplace_back(element(i)); break;
                case 2:
                    a.insert(a.begin() + static_cast<std::ptrdiff_t>(at), element(i));
                    oracle.insert(oracle.begin() + static_cast<std::ptrdiff_t>(at), element(i));
                    break;
                case 3:
                    if (at < oracle.size()) {
                        a.erase(a.begin() + static_cast<std::ptrdiff_t>(at));
                        oracle.erase(oracle.begin() + static_cast<std::ptrdiff_t>(at));
                    }
                    break;
                case 4:
                    if (!oracle.empty()) {
                        // An element of the array itself, while the array grows.
                        a.push_back(a.front());
                        oracle.push_back(oracle.front());
                    }
                    break;
                // Since at is at most the current size, this shrinks the array or leaves it as it
                // is, and does not test growth.
                case 5: a.resize(at); oracle.resize(at); break;
                case 6:
                    if (!oracle.empty()) {
                        a.pop_back();
                        oracle.pop_back();
                    }
                    break;
                // Copying and then move-assigning the copy back must leave equal contents, so the
                // oracle has no matching step. The same goes for reserve below, which may change
                // capacity but not elements.
                case 7: {
                    Array copy(a);
                    a = std::move(copy);
                    break;
                }
                default: a.reserve(at * 2); break;
            }
        }
        ASSERT_EQ(a.size(), oracle.size());
        EXPECT_EQ(a, Array(oracle));
        EXPECT_EQ(Value(a), Value(oracle));
        // The implicit conversion to a span is itself under test: the view must show the same
        // elements in the same order as at().
        const std::span<const Value> view = a;
        for (std::size_t k = 0; k < oracle.size(); ++k) {
            EXPECT_EQ(view[k], oracle[k]);
            EXPECT_EQ(a.at(k), oracle[k]);
        }
        EXPECT_THROW((void)a.at(oracle.size()), std::out_of_range);
    }
}

// The blocks of a parsed document are cut from shared slabs: parts moved out
// of it stay whole after the document goes, wherever they are dropped.
TEST(FreeValue, PartsOfAParsedDocumentOutliveItOnAnyThread) {
    std::string text = "[";
    for (int i = 0; i < 5000; ++i) {
        if (i > 0) text += ",";
        text += R"({"id":"clip-)" + std::to_string(i) + R"(-with-a-long-identifier","n":)" + std::to_string(i) +
                R"(,"tags":["a longer tag that is not inline )" + std::to_string(i) + R"("]})";
    }
    text += "]";
    std::vector<Value> kept;
    std::vector<Value> copies;
    {
        // The inner scope destroys the document before anything is checked, so the checks below
        // read parts whose parent is already gone.
        auto doc = parse_value(text);
        ASSERT_TRUE(doc.has_value());
        // Indexes 0, 7, 14 and so on are moved out and their right neighbours copied. With 5000
        // elements the last step is i=4998, whose neighbour 4999 still exists. A count of 4999
        // would make that i + 1 read past the end, so change the count and the stride together.
        for (std::size_t i = 0; i < doc->as_array().size(); i += 7) {
            kept.push_back(std::move(doc->as_array()[i]));
            copies.push_back(doc->as_array()[i + 1]);
        }
    }
    // An ASSERT inside the lambda returns from the lambda alone, so it guards the lookups that
    // follow it but does not end the test.
    auto expect_clip = [](const Value& v, int i) {
        ASSERT_TRUE(v.is_object());
        EXPECT_EQ(v.find("id")->as_string(), "clip-" + std::to_string(i) + "-with-a-long-identifier");
        EXPECT_EQ(v.find("n")->as_number().u64(), static_cast<std::uint64_t>(i));
        EXPECT_EQ(v.find("tags")->as_array()[0].as_string(), "a longer tag that is not inline " + std::to_string(i));
    };
    for (std::size_t k = 0; k < kept.size(); ++k) {
        expect_clip(kept[k], static_cast<int>(7 * k));
        expect_clip(copies[k], static_cast<int>(7 * k + 1));
    }
    // Of the 715 kept values, the first 357 stay here and the other 358 go to the second thread.
    // Neighbouring parts of one document are thus freed by two threads, possibly at the same time.
    std::vector<Value> elsewhere(std::make_move_iterator(kept.begin() + static_cast<std::ptrdiff_t>(kept.size() / 2)),
                                 std::make_move_iterator(kept.end()));
    kept.resize(kept.size() / 2);
    // The lambda is mutable because clear() changes its captured vector. The thread must be joined
    // before it goes out of scope, since destroying a joinable std::thread terminates the program.
    std::thread other([moved = std::move(elsewhere)]() mutable { moved.clear(); });
    kept.clear();
    other.join();
}

// Slabs freed by a thread serve its next reads: parts kept from earlier reads,
// which hold on to their slabs, stay whole while later documents are read and
// dropped around them, also once the threads that read them have ended.
TEST(FreeValue, PartsKeptFromRepeatedReadsStayWholeAcrossThreads) {
    std::string text = "[";
    for (int i = 0; i < 2000; ++i) {
        if (i > 0) text += ",";
        text += R"({"name":"a name longer than fifteen bytes )" + std::to_string(i) + R"(","n":)" + std::to_string(i) +
                "}";
    }
    text += "]";
    std::mutex mutex;
    std::vector<std::pair<int, Value>> kept;
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        // The loop variable t is captured by value because it changes while the threads run. The
        // other captures are references, which stay valid because the threads are joined before
        // those locals end.
        readers.emplace_back([&, t] {
            for (int round = 0; round < 10; ++round) {
                auto doc = parse_value(text);
                ASSERT_TRUE(doc.has_value());
                // The factor 37 spreads the picks over the document: t=1, round=2 gives 12 * 37 =
                // 444. The largest product is 39 * 37 = 1443, below 2000, so the 40 picks are all
                // different.
                const int i = (t * 10 + round) * 37 % 2000;
                // The lock is taken after parsing, so the reads can overlap. It is declared after
                // doc and so is released first, which leaves the rest of the document to be
                // dropped outside the lock.
                std::lock_guard lock(mutex);
                kept.emplace_back(i, std::move(doc->as_array()[static_cast<std::size_t>(i)]));
            }
        });
    }
    for (auto& r : readers) r.join();
    // A failed ASSERT in a reader ends just that thread's function, so this count also reveals a
    // reader that stopped early.
    ASSERT_EQ(kept.size(), 40u);
    for (const auto& [i, v] : kept) {
        EXPECT_EQ(v.find("name")->as_string(), "a name longer than fifteen bytes " + std::to_string(i));
        EXPECT_EQ(v.find("n")->as_number().u64(), static_cast<std::uint64_t>(i));
    }
    kept.clear();
    release_cached_slabs();
}

TEST(FreeValue, NumbersKeepTheirKind) {
    // The edge cases are 18446744073709551616, which is 2^64 and one too large for u64, and
    // -9223372036854775808, the smallest i64. Negative zero becomes a double because an integer
    // would lose its sign.
    auto v = parse_value("[1,-1,1.0,-0,18446744073709551616,-9223372036854775808]");
    ASSERT_TRUE(v.has_value());
    const auto& a = v->as_array();
    EXPECT_TRUE(a[0].as_number().is_u64());
    EXPECT_TRUE(a[1].as_number().is_i64());
    EXPECT_TRUE(a[2].as_number().is_f64());
    EXPECT_TRUE(a[3].as_number().is_f64());
    EXPECT_TRUE(a[4].as_number().is_f64());
    EXPECT_EQ(write_compact(*v), "[1,-1,1.0,-0.0,1.8446744073709552e+19,-9223372036854775808]");
}

TEST(FreeValue, KeysSortByteWise) {
    // The first bytes are 0x5A for Z, 0x61 for a and 0xC3 for the accented letter, with the empty
    // key before them. Comparing bytes as signed would make 0xC3 negative and move that key ahead
    // of Z.
    Value v(Object{{"\xC3\xA9", 1}, {"Z", 2}, {"a", 3}, {"", 4}});
    EXPECT_EQ(write_compact(v), "{\"\":4,\"Z\":2,\"a\":3,\"\xC3\xA9\":1}");
}

TEST(FreeValue, ConstructorsAndAccessors) {
    Object members;
    members.emplace("n", nullptr);
    members.emplace("b", true);
    members.emplace("i", -3);
    members.emplace("u", std::uint64_t{7});
    members.emplace("f", 0.5);
    // A string literal also converts to bool in C++, so this checks that the text is kept as a
    // string and not as true.
    members.emplace("s", "text");
    members.emplace("sv", std::string_view("view"));
    members.emplace("a", Array{1, "x"});
    Value v(std::move(members));
    EXPECT_TRUE(v.find("n")->is_null());
    EXPECT_TRUE(v.find("b")->as_bool());
    EXPECT_EQ(v.find("i")->as_number().i64(), -3);
    EXPECT_EQ(v.find("u")->as_number().u64(), 7u);
    EXPECT_EQ(v.find("s")->as_string(), "text");
    EXPECT_EQ(v.find("sv")->as_string(), "view");
    EXPECT_EQ(v.find("missing"), nullptr);
    // Both accessors return references into v, so the appended element must show up when v is
    // written.
    v.as_object()["a"].as_array().push_back(false);
    EXPECT_EQ(write_compact(v),
              R"({"a":[1,"x",false],"b":true,"f":0.5,"i":-3,"n":null,"s":"text","sv":"view","u":7})");
    // Asking for the wrong kind throws, in contrast to find, which reports a missing key with a
    // null pointer.
    EXPECT_THROW((void)v.find("s")->as_array(), ve_core::InvariantViolation);
}

TEST(FreeValue, RoundTripsThroughBothLayouts) {
    // The document is already in the compact writer's own form, with sorted keys, no spaces and
    // numbers spelled as the writer spells them. That is why the compact output can be compared
    // with it byte for byte.
    const char* doc = R"({"k":[{"x":"a\u0001\"","y":[]},{},true,null,-2.5e-7,1e+300]})";
    auto v = parse_value(doc);
    ASSERT_TRUE(v.has_value());
    auto compact = write_compact(*v);
    auto pretty = write_pretty(*v);
    EXPECT_EQ(parse_value(compact).value(), *v);
    EXPECT_EQ(parse_value(pretty).value(), *v);
    EXPECT_EQ(compact, R"({"k":[{"x":"a\u0001\"","y":[]},{},true,null,-2.5e-7,1e+300]})");
}

TEST(FreeValue, ErrorDisplaysTheMessageWithItsPosition) {
    auto v = parse_value("{\"a\":1,\n\"b\":}");
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message(), "expected value");
    EXPECT_EQ(v.error().line(), 2u);
    EXPECT_EQ(v.error().column(), 5u);
    EXPECT_EQ(v.error().text(), "expected value at line 2 column 5");
}

}  // namespace
}  // namespace ve_core::json
