// Arguments read straight from the parsed value (name first) and through
// buffered content (arguments first) give the same tool or the same text,
// apart from the surplus-element texts and an enumeration given an empty
// object, which only the buffered path accepts.
#include <random>

#include <gtest/gtest.h>

#include "params_test_support.hpp"
#include "ve_tools/tool_call.hpp"

namespace ve_tools {
namespace {

namespace json = ve_core::json;

// Collects the parameter keys of each tool, at the position the tool has in the VE_TOOLS_TOOLS
// list. The test looks them up by tool index, so list order and index order have to agree.
std::vector<std::vector<std::string_view>> keys_by_tool() {
    std::vector<std::vector<std::string_view>> all;
#define VE_TOOLS_RECORD_KEYS(Variant, Record, snake)                                   \
    {                                                                                  \
        std::vector<std::string_view> keys;                                            \
        for (const auto& f : params_description<Record>().fields) keys.push_back(f.key); \
        all.push_back(std::move(keys));                                                \
    }
// A tool without parameters still adds an empty entry; without it, the keys of all later tools
// would shift by one.
#define VE_TOOLS_UNIT_KEYS(Variant) all.emplace_back();
    VE_TOOLS_TOOLS(VE_TOOLS_RECORD_KEYS, VE_TOOLS_UNIT_KEYS)
#undef VE_TOOLS_RECORD_KEYS
#undef VE_TOOLS_UNIT_KEYS
    return all;
}

// Draws a null, boolean, number or word without regard to the field it will fill, so that wrong
// types are as much a part of the test as right ones. Two of the seven rolls reach the default
// case, which makes words twice as likely as any other kind.
json::Value random_scalar(std::mt19937_64& rng) {
    static const char* words[] = {"video", "audio", "start", "end", "forward", "linear", "red", "h264", "aac",
                                  "png",   "scale", "c1",    "",    "Video"};
    switch (rng() % 7) {
        case 0: return json::Value();
        case 1: return json::Value(rng() % 2 == 0);
        case 2: return json::Value(static_cast<unsigned long long>(rng() % 5));
        case 3: return json::Value(-1);
        // Quarters are exact in binary, so these numbers carry no rounding into the comparison.
        case 4: return json::Value(static_cast<double>(rng() % 100) / 4.0);
        default: return json::Value(words[rng() % std::size(words)]);
    }
}

// Gives an array or a one-key object one time in ten each, and a scalar otherwise. At depth 2 only
// scalars are left, which ends the recursion: called with depth 1, an array holds scalars only.
json::Value random_field_value(std::mt19937_64& rng, int depth) {
    const unsigned roll = static_cast<unsigned>(rng() % 10);
    if (depth < 2 && roll == 0) {
        json::Array items;
        for (std::size_t n = rng() % 4; n > 0; --n) items.push_back(random_field_value(rng, depth + 1));
        return json::Value(std::move(items));
    }
    if (depth < 2 && roll == 1) {
        json::Object o;
        static const char* words[] = {"video", "audio", "w", "radius"};
        // A key with null is the map form of an enumeration value, such as {"video":null}. A key
        // with an empty object is the form on which the two paths may differ.
        o.emplace(words[rng() % 4], rng() % 2 ? json::Value() : json::Value(json::Object{}));
        return json::Value(std::move(o));
    }
    return random_scalar(rng);
}

// About one value in ten is a bare scalar, three in ten are arrays with fields by position, and
// the rest are objects with fields by key.
json::Value random_params(std::mt19937_64& rng, const std::vector<std::string_view>& keys) {
    const unsigned roll = static_cast<unsigned>(rng() % 10);
    if (roll == 0) return random_scalar(rng);
    if (roll < 4) {
        json::Array items;
        // The length runs from zero to one more than the number of keys, so with two keys it is 0
        // to 3. That covers missing, exact and surplus elements.
        for (std::size_t n = rng() % (keys.size() + 2); n > 0; --n) items.push_back(random_field_value(rng, 1));
        return json::Value(std::move(items));
    }
    json::Object o;
    for (auto key : keys) {
        // Each key is left out one time in five, which exercises missing fields and defaults.
        if (rng() % 5 != 0) o.insert_or_assign(std::string(key), random_field_value(rng, 1));
    }
    if (rng() % 4 == 0) o.insert_or_assign("extra", random_scalar(rng));
    return json::Value(std::move(o));
}

ParamsResult<Tool> read(std::vector<ToolCallMember> members) { return deserialize_tool_from_members(std::move(members)); }

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

TEST(ToolCallPaths, NameFirstAndArgumentsFirstAgree) {
    const auto keys = keys_by_tool();
    // The fixed seed makes the generator give the same numbers on every run, so a failure can be
    // repeated.
    std::mt19937_64 rng(81);
    int successes = 0;
    for (std::size_t tool = 0; tool < tool_count; ++tool) {
        const json::Value name(std::string(tool_variant_name(tool)));
        for (int round = 0; round < 150; ++round) {
            const json::Value params = random_params(rng, keys[tool]);
            // The two calls differ in member order alone. With the name first, the tool is known
            // when the arguments are met; with the arguments first, they have to be held until the
            // name arrives.
            auto direct = read({{"name", name}, {"params", params}});
            auto buffered = read({{"params", params}, {"name", name}});
            const std::string shown = json::write_compact(params);
            if (direct.has_value() && buffered.has_value()) {
                EXPECT_EQ(*direct, *buffered) << tool << " " << shown;
                ++successes;
                continue;
            }
            if (!direct.has_value() && buffered.has_value()) {
                // Only an enumeration given an empty object reads on the buffered path.
                EXPECT_EQ(direct.error().text(), "invalid type: map, expected unit") << tool << " " << shown;
                continue;
            }
            // What remains here is either two failures or a direct success with a buffered
            // failure, and this line rejects the latter. Past it both results hold an error, so
            // both texts can be read.
            ASSERT_FALSE(direct.has_value()) << tool << " " << shown << " " << buffered.error().text();
            const std::string a = direct.error().text();
            const std::string b = buffered.error().text();
            // An empty object for an enumeration: the buffered path reads on and may fail later.
            if (a == "invalid type: map, expected unit") continue;
            // For one surplus element the direct text may be "invalid length 2, expected fewer
            // elements in array" and the buffered one "invalid length 2, expected 1 element in
            // sequence". Just the endings are compared.
            if (ends_with(a, "expected fewer elements in array")) {
                EXPECT_TRUE(ends_with(b, " in sequence")) << a << " / " << b;
                continue;
            }
            EXPECT_EQ(a, b) << tool << " " << shown;
        }
    }
    // Agreement on failures alone would prove little, so enough of the random parameters have to
    // be read successfully on both paths.
    EXPECT_GT(successes, 100);
}

}  // namespace
}  // namespace ve_tools
