#include "ve_core/json/reader.hpp"
#include "ve_core/json/value.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

namespace ve_core::json {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Nesting, ReadsOneHundredTwentySevenLevelsAndRefusesTheNext) {
    EXPECT_TRUE(parse_value(nested_arrays(127)).has_value());
    auto deep = parse_value(nested_arrays(128));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().text(), "recursion limit exceeded at line 1 column 128");

    std::string objects;
    for (int i = 0; i < 128; ++i) objects += "{\"k\":";
    objects += "1" + std::string(128, '}');
    EXPECT_EQ(parse_value(objects).error().text(), "recursion limit exceeded at line 1 column 636");
}

TEST(Nesting, BudgetCountsDepthNotContainers) {
    std::string wide = "[";
    for (int i = 0; i < 1000; ++i) wide += nested_arrays(100) + ",";
    wide += "1]";
    EXPECT_TRUE(parse_value(wide).has_value());
}

// Runs `work` on a thread with a 64 KiB stack.
void on_small_stack(const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 64 * 1024);
    pthread_t thread;
    auto* fn = new std::function<void()>(work);
    ASSERT_EQ(pthread_create(
                  &thread, &attr,
                  [](void* arg) -> void* {
                      auto* f = static_cast<std::function<void()>*>(arg);
                      (*f)();
                      delete f;
                      return nullptr;
                  },
                  fn),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

Result<void> skip_whole(std::string_view text) {
    return read_document(text, [](Reader& r) { return r.skip_value(); });
}

TEST(Skip, DeepValuesAreSkippedWithoutGrowingTheStack) {
    std::string two_hundred = "{\"x\":" + nested_arrays(199) + "}";
    std::string hundred_thousand;
    for (int i = 0; i < 50'000; ++i) hundred_thousand += "[{\"k\":";
    hundred_thousand += "null";
    for (int i = 0; i < 50'000; ++i) hundred_thousand += "}]";
    bool ok200 = false;
    bool ok100k = false;
    on_small_stack([&] {
        ok200 = skip_whole(two_hundred).has_value();
        ok100k = skip_whole(hundred_thousand).has_value();
    });
    EXPECT_TRUE(ok200);
    EXPECT_TRUE(ok100k);
}

TEST(Skip, ChecksSyntaxButNotUtf8) {
    EXPECT_TRUE(skip_whole("\"a\xFF\"").has_value());
    EXPECT_TRUE(skip_whole("[\"\\uDC00\", 1e999, {\"a\":[true,false,null]}]").has_value());
    const std::pair<const char*, const char*> failures[] = {
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[[[", "EOF while parsing a list at line 1 column 3"},
        {"{\"a\":{", "EOF while parsing an object at line 1 column 6"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"[01]", "invalid number at line 1 column 3"},
        {"[nul]", "expected ident at line 1 column 5"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"[] []", "trailing characters at line 1 column 4"},
    };
    for (const auto& [in, text] : failures) {
        auto r = skip_whole(in);
        ASSERT_FALSE(r.has_value()) << in;
        EXPECT_EQ(r.error().text(), text) << in;
    }
}

TEST(Skip, LeavesTheReaderJustAfterTheValue) {
    Reader r(R"([{"a":[1,{"b":"}"}]}, 7])");
    ASSERT_TRUE(r.begin_array("a sequence").has_value());
    bool first = true;
    ASSERT_TRUE(r.next_element(first).value());
    ASSERT_TRUE(r.skip_value().has_value());
    ASSERT_TRUE(r.next_element(first).value());
    EXPECT_EQ(r.read_u8().value(), 7);
    EXPECT_FALSE(r.next_element(first).value());
    EXPECT_TRUE(r.end_array().has_value());
    EXPECT_TRUE(r.finish().has_value());
}

}  // namespace
}  // namespace ve_core::json
