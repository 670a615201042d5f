/*
 * Drives the image segmentation tools by name against a fake HTTP server and compares request
 * bodies and rendered results as exact text. Most tests script a reply on the workflow route, call
 * a tool and pass the outcome to shown(), which folds success and failure into one string. Class
 * matching, the choice of the primary object and the JSON form of a detection are also checked by
 * calling the ve_brain functions directly, without HTTP. A reply has to be scripted before the
 * call that consumes it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "../support/executor_harness.hpp"
#include "ve_brain/providers/roboflow/roboflow_client.hpp"
#include "ve_brain/tools/segmentation_tools.hpp"

namespace {

using namespace ve_brain_test;
namespace roboflow = ve_brain::providers::roboflow;
using ve_test_http::ScriptedReply;
namespace json = ve_core::json;

// An absent file reads as an empty string, so the check reports a wrong name here instead of
// letting it surface later as an odd reply. EXPECT does not stop the test, so the empty text is
// still returned.
std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KESTROVA_TEST_DATA_DIR) + "/roboflow/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    EXPECT_FALSE(out.str().empty()) << name;
    return out.str();
}

// A failed result without error text falls back to its compact JSON, so a mismatch still prints
// something useful.
std::string shown(const ve_brain::AiToolResult& r) {
    if (r.success) return compact(r.result);
    const auto e = r.result.error_text();
    return "error: " + (e ? *e : compact(r.result));
}

// The configured values turn up in the requests: "K" is sent as api_key, while "w" and "f" form
// the path /w/workflows/f that reply() scripts. The base harness is constructed before this body
// runs, so the address of the fake server is already available.
struct Segmentation : ExecutorHarness {
    Segmentation() {
        brain.provider_clients.roboflow = roboflow::RoboflowConfig{"K", "w", "f", {}, fake.base_url()};
    }
    void reply(std::string body) { fake.script("POST", "/w/workflows/f", ScriptedReply::json(200, std::move(body))); }
};

// Class, position and confidence keep their defaults, because the primary-object cases vary only
// the two sides and the id.
roboflow::Prediction sized(std::string id, float width, float height) {
    roboflow::Prediction p;
    p.detection_id = std::move(id);
    p.width = width;
    p.height = height;
    return p;
}

TEST(SegmentationTools, NotConfiguredAsTheAssistantIsMade) {
    ExecutorHarness h;
    for (const auto* tool : {"segment_image", "find_object", "get_primary_object"}) {
        // The arguments hold what all three tools ask for, so the absent client configuration is
        // the only thing left to refuse.
        EXPECT_EQ(shown(h.call(tool, R"({"image_url":"u","object_class":"c"})")), "error: Roboflow SAM not configured");
    }
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(SegmentationTools, WhatSegmentImageSends) {
    {
        Segmentation h;
        h.reply("{}");
        // Both sources are given and the address wins. A reply without predictions counts as zero
        // objects, not as an error.
        EXPECT_EQ(shown(h.call("segment_image", R"({"image_url":"https://i/a.png","image_base64":"Zm9v"})")),
                  R"({"object_count":0,"objects":[]})");
        EXPECT_EQ(h.last_body(), R"({"api_key":"K","inputs":{"image":{"type":"url","value":"https://i/a.png"}}})");
    }
    {
        Segmentation h;
        h.reply("{}");
        // A number in image_url counts as absent, so the call falls through to the base64 source.
        EXPECT_TRUE(h.call("segment_image", R"({"image_url":5,"image_base64":"Zm9v"})").success);
        EXPECT_EQ(h.last_body(), R"({"api_key":"K","inputs":{"image":{"type":"base64","value":"Zm9v"}}})");
    }
}

TEST(SegmentationTools, MissingArguments) {
    Segmentation h;
    struct Case {
        std::string tool;
        std::string arguments;
        std::string error;
    };
    // An explicit null and an argument value that is an array both read as a missing field, not as
    // a separate kind of error.
    const std::vector<Case> cases = {
        {"segment_image", "{}", "Missing image_url or image_base64"},
        {"segment_image", R"({"image_base64":null})", "Missing image_url or image_base64"},
        {"find_object", R"({"object_class":"car"})", "Missing image_url"},
        {"find_object", R"({"image_url":"u"})", "Missing object_class"},
        {"get_primary_object", "[]", "Missing image_url"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(h.call(c.tool, c.arguments)), "error: " + c.error) << c.tool;
    EXPECT_EQ(h.fake.request_count(), 0u);
}

TEST(SegmentationTools, FindObjectMatchesPartOfTheClassInAnyCase) {
    struct Case {
        std::string object_class;
        std::vector<std::string> ids;
    };
    // "CAR" finds two of the detections in the fixture; "bus" finds none, and that is still a
    // success with a count of zero.
    const std::vector<Case> cases = {{"CAR", {"a", "b"}}, {"", {"a", "b", "c"}}, {"bus", {}}};
    for (const auto& c : cases) {
        Segmentation h;
        h.reply(fixture("three_classes.json"));
        const auto r = h.call("find_object", R"({"image_url":"u","object_class":")" + c.object_class + "\"}");
        ASSERT_TRUE(r.success) << shown(r);
        const json::Value result = r.result.tree();
        EXPECT_EQ(result.find("searched_class")->as_string(), c.object_class);
        EXPECT_EQ(result.find("object_count")->as_number().u64(), c.ids.size());
        std::vector<std::string> ids;
        for (const auto& o : result.find("objects")->as_array()) ids.push_back(o.find("detection_id")->as_string().str());
        EXPECT_EQ(ids, c.ids) << c.object_class;
    }
    // Full lower-casing: "İ" lowers to "i" and a combining dot.
    std::vector<roboflow::Prediction> unicode(2);
    unicode[0].class_name = "STRASSE";
    unicode[1].class_name = "İstanbul tram";
    // The explicit copy keeps the list whole for the second call.
    EXPECT_EQ(ve_brain::matching_detections(std::vector(unicode), "strasse").size(), 1u);
    EXPECT_EQ(ve_brain::matching_detections(std::vector(unicode), "İSTANBUL").size(), 1u);
}

TEST(SegmentationTools, ClassMatchingKeepsOrderAcrossAsciiAndOtherTexts) {
    // ASCII classes are compared in place; the wanted text is always lowered in
    // full, so a non-ASCII letter that lowers to ASCII still finds them.
    struct Case {
        std::string wanted;
        std::vector<std::string> classes;
        std::vector<std::string> kept;
    };
    // A match may start anywhere but must be unbroken: "CAR" keeps "sidecar" and drops "ca r".
    // "ab" in "aab" is only found by trying again from the second "a". "e" keeps just "E", because
    // "É" lowers to "é", which is a different character.
    const std::vector<Case> cases = {
        {"CAR", {"Car", "truck", "sidecar", "CARt", "ca r"}, {"Car", "sidecar", "CARt"}},
        {"ab", {"aab", "a", "ba", "xAB"}, {"aab", "xAB"}},
        {"abc", {"ab", "abc", "ABCD"}, {"abc", "ABCD"}},
        {"\u212a", {"Kelvin", "kilo", "cm"}, {"Kelvin", "kilo"}},  // KELVIN SIGN lowers to "k"
        {"école", {"ÉCOLE bus", "ecole", "Une école"}, {"ÉCOLE bus", "Une école"}},
        {"e", {"É", "E", "é"}, {"E"}},
        {"tram", {"İstanbul TRAM", "tr am", "Tram"}, {"İstanbul TRAM", "Tram"}},
    };
    for (const auto& c : cases) {
        std::vector<roboflow::Prediction> all(c.classes.size());
        for (std::size_t i = 0; i < all.size(); ++i) {
            all[i].class_name = c.classes[i];
            all[i].detection_id = "d" + std::to_string(i);
        }
        std::vector<std::string> kept;
        // The names are collected in the order returned, so a reordering fails the comparison as
        // well as a wrong selection.
        for (const auto& d : ve_brain::matching_detections(std::move(all), c.wanted)) kept.push_back(d.class_name);
        EXPECT_EQ(kept, c.kept) << c.wanted;
    }
}

TEST(SegmentationTools, DetectionObjectText) {
    Segmentation h;
    h.reply(R"({"predictions":[{"class":"car","x":1,"y":1.5,"width":3,"height":2,"confidence":0.5,"detection_id":"d1"}]})");
    EXPECT_EQ(shown(h.call("segment_image", R"({"image_url":"u"})")),
              R"({"object_count":1,"objects":[{"bbox":{"height":2.0,"width":3.0,"x":1.0,"y":1.5},"class":"car","confidence":0.5,"detection_id":"d1","mask_points":[]}]})");
    roboflow::Prediction p;
    // JSON has no infinity, so this confidence is written as null. The fields left alone show the
    // defaults: zero sizes and empty strings.
    p.confidence = std::numeric_limits<float>::infinity();
    roboflow::Point point;
    point.x = 0.5f;
    point.y = 0.25f;
    p.points = {point};
    EXPECT_EQ(compact(ve_brain::detection_object(p)),
              R"({"bbox":{"height":0.0,"width":0.0,"x":0.0,"y":0.0},"class":"","confidence":null,"detection_id":"","mask_points":[{"x":0.5,"y":0.25}]})");
}

TEST(SegmentationTools, PrimaryObjectIsTheLargest) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::vector<roboflow::Prediction> detections;
        std::optional<std::size_t> primary;
    };
    // The largest area wins and a tie goes to the later entry: 2 * 3 and 3 * 2 are both 6, so
    // index 1 is chosen. inf * 0 is NaN, which does not displace 1 * 1 although it comes later.
    // inf * 1 is a true infinity and wins.
    const std::vector<Case> cases = {
        {{sized("a", 2, 3), sized("b", 3, 2)}, 1},
        {{sized("a", 4, 4), sized("b", 3, 2)}, 0},
        {{}, std::nullopt},
        {{sized("a", 1, 1), sized("nan", inf, 0)}, 0},
        {{sized("nan", inf, 0), sized("a", 0, 0)}, 1},
        {{sized("nan", inf, 0), sized("nan2", 0, inf)}, 1},
        {{sized("a", 1, 1), sized("inf", inf, 1)}, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ve_brain::primary_detection(cases[i].detections), cases[i].primary) << i;
    }

    Segmentation h;
    // The same tie as in the first case, now through the tool: both areas are 6, so the later "b"
    // is expected.
    h.reply(R"({"predictions":[{"detection_id":"a","width":2,"height":3},{"detection_id":"b","width":3,"height":2}]})");
    const auto r = h.call("get_primary_object", R"({"image_url":"u"})");
    ASSERT_TRUE(r.success) << shown(r);
    const json::Value result = r.result.tree();
    EXPECT_EQ(result.find("found")->as_bool(), true);
    EXPECT_EQ(result.find("object")->find("detection_id")->as_string(), "b");
    h.reply("{}");
    // Finding nothing is a success with a null object, so callers must look at found before using
    // object.
    EXPECT_EQ(shown(h.call("get_primary_object", R"({"image_url":"u"})")), R"({"found":false,"object":null})");
}

TEST(SegmentationTools, ServiceErrorsPassThrough) {
    Segmentation h;
    // The failed result joins the service name, the status with its phrase and the reply body;
    // shown() supplies only the leading "error: ".
    h.fake.script("POST", "/w/workflows/f", ScriptedReply::text(500, "x"));
    EXPECT_EQ(shown(h.call("find_object", R"({"image_url":"u","object_class":"c"})")),
              "error: Roboflow API error 500 Internal Server Error: x");
}

}  // namespace
